/*
 * Picks a profile from what is on the desktop, puts profiles in force and answers the profile
 * commands. The desktop readers feed match_profile_rule, and the commands that need them run them
 * on the blocking pool. switch_active_profile changes the state under the cell lock, then emits,
 * stores, saves and sends with the lock released, tying these steps together by one revision
 * number. The other commands copy what they need under the lock and build their JSON reply from
 * it.
 */
#include "sidecar/profiles.h"

#include <algorithm>

#include "json/errors.h"
#include "json/writer.h"
#include "pipe/link.h"
#include "settings/effective.h"
#include "sidecar/config_push.h"
#include "sidecar/text.h"
#include "text/ascii.h"

namespace kestrova::sidecar {

namespace {

// Both conditions must hold, and one that is not set always passes. A blank process counts as not
// set, so a rule with neither condition matches any foreground, even when there is no window. A
// rule that names a process fails if the foreground name is unknown.
bool passes(const schema::ProfileMatch& match, const ForegroundFacts& facts) {
  if (match.process && !pipe::trim_unicode_space(*match.process).empty()) {
    if (!facts.process_name || !text::equal_ignoring_ascii_case(*facts.process_name, *match.process)) return false;
  }
  return !match.fullscreen || *match.fullscreen == facts.full_screen;
}

// The simple lower-case mapping of the scripts program names are written in (Latin, Greek,
// Cyrillic, full-width Latin); other code points stay as they are.
char32_t lower_code_point(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Must come before the pair rule below, which would turn this even code point into 0x131, the
  // dotless i.
  if (c == 0x130) return U'i';
  if (c == 0x178) return 0xFF;
  // Here capitals and small letters alternate with the capital on the even code point: 0x100
  // becomes 0x101, and 0x101 stays.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
  // The same alternation, but with capitals on the odd code points: 0x139 becomes 0x13A.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  // 0x3A2 is an unassigned gap in the Greek capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// Writes the shortest UTF-8 form for the value. For example 0xE9 gives 0xC3 (0xC0 with the upper
// bits, 3) and 0xA9 (0x80 with the lower six bits, 0x29).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The lower-case form as UTF-8; a byte that does not start a well-formed sequence is kept as it is.
std::string lower_case_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length; 0 marks a byte that cannot start a sequence, such
    // as a stray continuation byte.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // The length test comes before the loop, so a sequence cut off at the end of the text is never
    // read past its end.
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      // Steps on by one byte only, so that the next byte can still start a sequence of its own.
      out += text[i++];
      continue;
    }
    // Keeps the lead byte's payload bits; each further byte adds six. 0xC3 0x89 gives 3, then 3 *
    // 64 + 9 = 0xC9, which is lowered to 0xE9.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    append_utf8(out, lower_code_point(c));
    i += len;
  }
  return out;
}

std::string string_json(std::string_view s) {
  std::string out;
  json::Writer w(out);
  w.string(s);
  return out;
}

std::string string_list_json(const std::vector<std::string>& list) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
  return out;
}

bool names_profile(const EngineState& state, const std::string& name) { return state.config.profiles.contains(name); }

}  // namespace

// The result is a view into the given path, which must outlive it. A path without a separator
// comes back whole, and one that ends in a separator gives an empty name, which the callers here
// treat as missing.
std::string_view process_file_name(std::string_view path) {
  auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

ForegroundFacts read_foreground_facts(platform::Desktop& desktop) {
  ForegroundFacts facts;
  auto window = desktop.foreground_window();
  if (!window) return facts;
  if (window->process_name) {
    auto name = process_file_name(*window->process_name);
    // An empty name counts as a missing one.
    if (!name.empty()) facts.process_name = std::string(name);
  }
  // Without bounds the window counts as not full screen, and the monitors are not asked for.
  if (window->bounds) {
    auto monitors = desktop.monitors();
    facts.full_screen = platform::is_full_screen(*window, monitors);
  }
  return facts;
}

std::optional<std::string> match_profile_rule(const std::vector<schema::ProfileRule>& rules,
                                              const ForegroundFacts& facts) {
  // Order decides: when several rules pass, the earliest wins, so a broad rule placed first hides
  // the ones after it.
  for (const auto& rule : rules)
    if (passes(rule.match, facts)) return rule.profile;
  return std::nullopt;
}

std::optional<std::string> match_foreground_profile_rule(platform::Desktop& desktop,
                                                         std::vector<schema::ProfileRule> rules) {
  // With no rules the desktop is not queried at all.
  if (rules.empty()) return std::nullopt;
  return match_profile_rule(rules, read_foreground_facts(desktop));
}

std::vector<std::string> visible_window_processes(platform::Desktop& desktop) {
  std::vector<std::string> names;
  for (const auto& window : desktop.visible_windows()) {
    if (!window.process_name) continue;
    auto name = process_file_name(*window.process_name);
    if (name.empty()) continue;
    if (std::ranges::any_of(names, [&](const std::string& n) { return text::equal_ignoring_ascii_case(n, name); })) continue;
    names.emplace_back(name);
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // The key is built once per name rather than at each comparison. Using n twice is fine:
  // std::move is only a cast, and lower_case_form has returned before the pair takes the string.
  for (auto& n : names) keyed.emplace_back(lower_case_form(n), std::move(n));
  // Two names can share a key, since the duplicate test above folds only ASCII letters: names
  // differing only in É and é both remain, in the order they were met.
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
  names.clear();
  for (auto& [key, n] : keyed) names.push_back(std::move(n));
  return names;
}

std::string profile_state_json(std::string_view name, bool automatic, const std::vector<std::string>& fields) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("name");
  w.string(name);
  w.key("auto");
  w.boolean(automatic);
  w.key("profileFields");
  w.begin_array();
  for (const auto& f : fields) w.string(f);
  w.end_array();
  w.end_object();
  return out;
}

rt::Async<Status> switch_active_profile(SupervisionContext& ctx, EngineStateCell& cell, std::string name,
                                        bool automatic) {
  auto lines = warning_lines(ctx);
  std::vector<std::string> fields;
  schema::KestrovaConfig effective;
  SettingsSave save;
  EngineShared shared;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    // Checked before anything is changed, so an unknown name leaves the state and the revision as
    // they were. The empty name skips the lookup because it stands for the base configuration.
    if (!name.empty() && !state.config.profiles.contains(name)) co_return fail("no profile named " + json::excerpt(name));
    fields = settings::profile_smart_fields(state.config, name);
    effective = settings::sorted_effective_config(state.config, name, lines);
    state.active_profile = name;
    state.profile_auto = automatic;
    // Raised under the same lock as the profile change, so each switch gets its own number; the
    // save, the pending slot and the push all carry it.
    ++state.save_revision;
    save.request.active_profile = name;
    save.request.revision = state.save_revision;
    save.read_only = state.settings_read_only;
    shared = state.supervisor.shared();
  }

  (void)ctx.emitter.emit(kProfileChangedEvent, profile_state_json(name, automatic, fields));
  if (automatic) ctx.log.app_log(text_of("profiles: auto-switched to ", name.empty() ? std::string("Base") : name));

  // Read out now because save is moved away before the push needs the number.
  const auto revision = save.request.revision;
  PendingConfig pending{.config = effective, .revision = revision};
  // Copied, like the configuration in the line above, because the push further down uses up the
  // originals.
  auto pending_shared = shared;
  auto storing = store_pending_config(std::move(pending_shared), std::move(pending));
  (void)co_await std::move(storing);

  auto persisting = persist_settings_async(ctx, std::move(save));
  // A failed save does not stop the push: its result is only kept, and returned if the push
  // succeeds.
  auto saved = co_await std::move(persisting);
  auto sending = send_config(ctx, std::move(shared), std::move(effective), revision);
  auto pushed = co_await std::move(sending);
  if (!pushed) co_return pushed;
  co_return saved;
}

rt::Async<CommandReply> apply_profile(SupervisionContext& ctx, EngineStateCell& cell, std::string name) {
  {
    auto locked = co_await cell.lock();
    // Tested before the reset, so a call refused during tuning leaves auto_switch.restore
    // untouched.
    if (is_tune_active(locked->supervisor.shared().tune)) co_return fail("tuning");
    locked->auto_switch.restore.reset();
  }
  auto switching = switch_active_profile(ctx, cell, std::move(name), false);
  CO_TRY(co_await std::move(switching));
  co_return std::string(kNullReply);
}

rt::Async<CommandReply> get_profiles(EngineStateCell& cell) {
  std::vector<std::string> names;
  {
    auto locked = co_await cell.lock();
    for (const auto& [name, profile] : locked->config.profiles) names.push_back(name);
  }
  co_return string_list_json(names);
}

// Tells which profile the rules would select for the current foreground. It neither switches to it
// nor looks at the stored active profile, and the name may be one that the configuration does not
// hold.
rt::Async<CommandReply> active_profile(SupervisionContext& ctx, EngineStateCell& cell, platform::Desktop& desktop) {
  std::vector<schema::ProfileRule> rules;
  {
    auto locked = co_await cell.lock();
    rules = locked->config.profile_rules;
  }
  // The rules move into the job, but the desktop is held by reference and must live until the job
  // is done.
  auto job = [&desktop, rules = std::move(rules)]() mutable {
    return match_foreground_profile_rule(desktop, std::move(rules));
  };
  auto running = ctx.runtime.blocking().run(std::move(job));
  auto matched = co_await std::move(running);
  // Two layers: the outer one is empty if the job failed, the inner one if no rule passed. Both
  // are answered with an empty string.
  std::string name = matched ? matched->value_or(std::string()) : std::string();
  co_return string_json(name);
}

rt::Async<CommandReply> get_active_profile(EngineStateCell& cell) {
  std::string name;
  {
    auto locked = co_await cell.lock();
    // The stored name can outlive its profile in the configuration; it is then reported as empty.
    if (names_profile(*locked, locked->active_profile)) name = locked->active_profile;
  }
  co_return string_json(name);
}

rt::Async<CommandReply> get_profile_state(EngineStateCell& cell) {
  std::string text;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    std::string name = names_profile(state, state.active_profile) ? state.active_profile : std::string();
    auto fields = settings::profile_smart_fields(state.config, name);
    // The automatic flag is reported only together with an existing profile, so an empty name
    // always goes with false.
    text = profile_state_json(name, state.profile_auto && !name.empty(), fields);
  }
  co_return text;
}

rt::Async<CommandReply> list_processes(SupervisionContext& ctx, platform::Desktop& desktop) {
  auto job = [&desktop] { return visible_window_processes(desktop); };
  auto running = ctx.runtime.blocking().run(std::move(job));
  auto listed = co_await std::move(running);
  // A failed job is answered with an empty list, not an error.
  co_return string_list_json(listed ? *listed : std::vector<std::string>());
}

}  // namespace kestrova::sidecar
