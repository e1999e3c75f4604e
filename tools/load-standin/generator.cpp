/*
 * Turns a comma-separated list of words into switches, keeps a load's duty between 0 and 1, and
 * builds the hello message, whose fields those switches can alter or remove. For a power target,
 * set makes the first estimate from the nominal power, and measured then corrects it from
 * readings.
 */
#include "generator.h"

#include <algorithm>
#include <cmath>

namespace kestrova::loadgen {

Behaviour read_behaviour(std::string_view text) {
  Behaviour b;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto word = text.substr(0, comma);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (!word.empty()) b.words.insert(std::string(word));
    // Needed after the last word: npos + 1 wraps to 0, so text would never shrink.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return b;
}

void DutyControl::set(std::string_view mode, std::optional<double> target_w, std::optional<double> cap_w) {
  mode_ = std::string(mode);
  target_w_ = target_w;
  if (mode == "off") {
    duty_ = 0;
  } else if (mode == "target" && target_w) {
    double want = *target_w;
    if (cap_w) want = std::min(want, *cap_w);
    // With a nominal 200 W, a target of 150 and a cap of 100 give 0.5.
    duty_ = std::clamp(want / nominal_w_, 0.0, 1.0);
  } else {
    // "free": as much as allowed.
    duty_ = 1.0;
  }
}

void DutyControl::measured(std::optional<double> watts) {
  // Skipping readings up to 1 W also keeps the division below away from zero.
  if (mode_ != "target" || !target_w_ || !watts || !std::isfinite(*watts) || *watts <= 1.0) return;
  // Target 100 W, measured 200 W: the ratio is 0.5, so a duty of 0.8 becomes 0.6.
  const double ratio = std::clamp(*target_w_ / *watts, 0.5, 2.0);
  // Half of the correction each time: the measurement lags the load.
  duty_ = std::clamp(duty_ * (1.0 + (ratio - 1.0) * 0.5), 0.0, 1.0);
}

json::Object hello_line(const Identity& id, const Behaviour& behaviour, std::string_view nonce) {
  json::Object gpu{{"ok", false}, {"name", nullptr}, {"err", "the stand-in loads no graphics card"}};
  json::Object hello{{"ev", "hello"},
                     {"v", 1},
                     {"nonce", behaviour.has("wrongNonce") ? std::string("0000000000000000") : std::string(nonce)},
                     {"pid", id.pid},
                     {"isa", "scalar"},
                     {"isaMax", "scalar"},
                     {"workers", id.processors > 1 ? id.processors - 1 : 1},
                     {"gpu", gpu},
                     {"elevated", id.elevated || behaviour.has("elevated")},
                     {"inJob", id.in_job && !behaviour.has("notInJob")},
                     {"lab", behaviour.has("lab")}};
  // Erased, not set to false, so the reader meets a missing field.
  if (behaviour.has("noElevated")) hello.erase("elevated");
  if (behaviour.has("noInJob")) hello.erase("inJob");
  return hello;
}

}  // namespace kestrova::loadgen
