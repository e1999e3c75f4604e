#pragma once

// The stand-in load generator: waits for `start`, answers `hello` with the nonce, then loads the
// processor at the share the program asks for (`set`), corrected by the measured power it relays
// (`power`), reports a `status` every half second, acknowledges each `set`, and ends on `stop`,
// on its running limit, when the heartbeats stop, when its input closes or when the program that
// started it is gone.
//
// It takes no arguments. Test behaviours come from the inherited environment variable
// KESTROVA_LOAD_BEHAVIOUR, a comma-separated list of words:
//   wrongNonce   the hello answers another nonce
//   lab          the hello says it is a LAB build
//   elevated     the hello says the token is elevated
//   noElevated   the hello leaves `elevated` out
//   notInJob     the hello says it is outside its job
//   noInJob      the hello leaves `inJob` out
//   silent       no hello at all (it still loads nothing and waits)
//   still        everything as asked, but no worker spins: the browser suites share a small machine
//                with the page they look at
//   quitAfterHello  exits with code 9 right after its hello
//   errorOnSet   answers the first `set` with an `error` line (code "helperFault")
//   gpuRemoved   answers the first `set` with an `error` line (code "gpuDeviceRemoved")

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kestrova::loadgen {

struct Behaviour {
  std::set<std::string> words;
  bool has(std::string_view w) const { return words.contains(std::string(w)); }
};

Behaviour read_behaviour(std::string_view text);

// Exit codes.
inline constexpr int kExitStopped = 0;
inline constexpr int kExitProtocol = 2;
inline constexpr int kExitHeartbeat = 3;
inline constexpr int kExitParentGone = 4;
inline constexpr int kExitMaxRun = 5;
inline constexpr int kExitInputClosed = 6;
inline constexpr int kExitQuitAfterHello = 9;

// What the generator knows about itself when it says hello.
struct Identity {
  std::uint32_t pid = 0;
  bool elevated = false;
  bool in_job = false;
  unsigned processors = 1;
};

// The share of one processor each worker spins, from the request and the measured power.
class DutyControl {
 public:
  // `nominal_w`: the power the processor draws at full load, as first guess.
  explicit DutyControl(double nominal_w) : nominal_w_(nominal_w) {}
  void set(std::string_view mode, std::optional<double> target_w, std::optional<double> cap_w);
  // A measured power: the duty moves towards the target by the ratio, damped.
  void measured(std::optional<double> watts);
  double duty() const { return duty_; }
  const std::string& mode() const { return mode_; }
  std::optional<double> target_w() const { return target_w_; }

 private:
  double nominal_w_;
  std::string mode_ = "off";
  std::optional<double> target_w_;
  double duty_ = 0;
};

// The hello line for a start message, as this identity and behaviour answer it.
json::Object hello_line(const Identity& id, const Behaviour& behaviour, std::string_view nonce);

}  // namespace kestrova::loadgen
