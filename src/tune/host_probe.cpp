/*
 * Puts the guided test's questions about this machine to the platform seams and turns the answers
 * into readiness checks. Nothing is cached: a question asked twice reads the system twice. The
 * hardware-error questions meet in query_whea_events, which has the log render records and parses
 * each one; its errors travel upward until whea_log_readable reduces them to a bool.
 * readiness_checks sees only the HostProbe interface, so it works with any implementation of it.
 */
#include "tune/host_probe.h"

#include "text/ascii.h"

namespace kestrova::tune {

namespace {

class SystemHostProbe final : public HostProbe {
 public:
  // HostSeams holds references, so copying it copies no service; the seams must outlive this
  // probe.
  SystemHostProbe(HostSeams seams, std::string version) : seams_(seams), version_(std::move(version)) {}

  bool is_elevated() override {
    // A token that cannot be read counts as not elevated.
    auto own = seams_.tokens.own();
    return own && own->elevated;
  }

  bool on_ac_power() override { return seams_.power.on_ac_power(); }

  std::optional<std::string> fullscreen_app() override {
    auto window = seams_.desktop.foreground_window();
    // No window, process id 0 and this program's own window all mean that nothing is in the way.
    if (!window || window->process_id == 0 || window->process_id == seams_.own_pid) return std::nullopt;
    auto monitors = seams_.desktop.monitors();
    if (!platform::is_full_screen_app(*window, monitors)) return std::nullopt;
    // A program without a readable name is still reported, as "pid 4120" for process 4120, so that
    // it is not mistaken for a free screen.
    if (!window->process_name) return "pid " + std::to_string(window->process_id);
    const auto& name = *window->process_name;
    // The program's own web view is never a reason to wait.
    if (text::equal_ignoring_ascii_case(name, "msedgewebview2.exe")) {
      // Other programs embed a web view with the same file name, so only the path tells whose it
      // is. When the path is unknown or lacks "kestrova", the web view is reported like any other
      // program.
      auto path = process_path(window->process_id);
      if (path && text::ascii_lower(path->string()).find("kestrova") != std::string::npos) return std::nullopt;
    }
    return name;
  }

  std::vector<std::string> running_processes() override {
    std::vector<std::string> names;
    auto list = seams_.snapshots.snapshot();
    // A failed snapshot gives an empty list, which the caller cannot tell from a list without
    // entries.
    if (!list) return names;
    for (const auto& p : list->processes) names.push_back(p.image_name);
    return names;
  }

  Result<LoadHelperCommand> check_load_helper() override {
    return locate_load_helper(seams_.program_file, seams_.signers);
  }

  bool whea_log_readable() override {
    platform::HardwareErrorQuery q{.kind = platform::HardwareErrorQuery::Kind::After,
                                   .after = kWheaProbeRecordId,
                                   .max = kWheaNewEventsMax};
    // Only the success of the query counts; the events are dropped, and a log without matching
    // events is still readable.
    return query_whea_events(seams_.errors, q).has_value();
  }

  Result<WheaSummary> whea_summary() override { return whea_summary_7d(seams_.errors); }

  Result<std::vector<WheaEvent>> whea_events_after(std::uint64_t record_id) override {
    platform::HardwareErrorQuery q{.kind = platform::HardwareErrorQuery::Kind::After,
                                   .after = record_id,
                                   .max = kWheaNewEventsMax};
    return query_whea_events(seams_.errors, q);
  }

  std::string app_version() override { return version_; }

 private:
  std::optional<std::filesystem::path> process_path(std::uint32_t pid) {
    // Takes a fresh snapshot, so a process that has ended since its window was seen is not found.
    auto list = seams_.snapshots.snapshot();
    if (!list) return std::nullopt;
    for (const auto& p : list->processes)
      if (p.process_id == pid) return p.image_path;
    return std::nullopt;
  }

  HostSeams seams_;
  std::string version_;
};

}  // namespace

std::shared_ptr<HostProbe> make_host_probe(HostSeams seams, std::string version) {
  return std::make_shared<SystemHostProbe>(seams, std::move(version));
}

Result<std::vector<WheaEvent>> query_whea_events(platform::HardwareErrorLog& log, const platform::HardwareErrorQuery& q) {
  auto rendered = log.query(q);
  if (!rendered) return fail(rendered.error());
  std::vector<WheaEvent> events;
  events.reserve(rendered->size());
  for (const auto& xml : *rendered) {
    // The cap counts parsed events, not rendered records. With a max of 1 and an unreadable first
    // record, a second one would still be taken if the log returned it.
    if (events.size() >= q.max) break;
    if (auto event = whea_event_from_xml(xml)) events.push_back(*event);
  }
  return events;
}

Result<WheaSummary> whea_summary_7d(platform::HardwareErrorLog& log) {
  platform::HardwareErrorQuery week{.kind = platform::HardwareErrorQuery::Kind::Within,
                                    .within_ms = kWheaWeekMs,
                                    .max = kWheaWeekMax};
  auto events = query_whea_events(log, week);
  if (!events) return fail(events.error());
  // Asked separately because the newest record may be older than the week: after seven quiet days
  // the first list is empty, yet this query can still supply a record id. If either query fails,
  // there is no summary.
  platform::HardwareErrorQuery newest_q{.kind = platform::HardwareErrorQuery::Kind::Newest, .max = 1};
  auto newest = query_whea_events(log, newest_q);
  if (!newest) return fail(newest.error());
  return summarise_whea_week(*events, *newest);
}

std::vector<ReadinessCheck> readiness_checks(HostProbe& probe) {
  // The machine is asked everything first, one blocking call after another, and the list is built
  // from those answers afterwards.
  const bool elevated = probe.is_elevated();
  auto helper = probe.check_load_helper();
  const bool mains = probe.on_ac_power();
  auto fullscreen = probe.fullscreen_app();
  auto processes = probe.running_processes();
  auto blocking = find_blocking_app(processes);
  const bool whea = probe.whea_log_readable();

  std::vector<ReadinessCheck> checks;
  checks.push_back(make_readiness_check("notElevated", !elevated, "block",
                                        elevated ? "Kestrova runs as administrator; restart it normally" : "not elevated"));
  if (helper) {
    checks.push_back(make_readiness_check("helper", true, "block", helper->path.string()));
  } else {
    // The reason is given twice, in the readable text and alone under "why", where the interface
    // can match on it.
    checks.push_back(make_readiness_check("helper", false, "block", "load helper " + helper.error(),
                                          json::Object{{"why", helper.error()}}));
  }
  checks.push_back(make_readiness_check("acPower", mains, "block", mains ? "on mains power" : "running on battery"));
  // The "app" key is present whether or not a program was found, so readers need not test for it.
  checks.push_back(make_readiness_check("fullscreen", !fullscreen, "block",
                                        fullscreen ? *fullscreen + " is full screen" : "no full-screen app",
                                        json::Object{{"app", fullscreen ? json::Value(*fullscreen) : json::Value()}}));
  checks.push_back(make_readiness_check("blockingApp", !blocking, "block",
                                        blocking ? *blocking + " is running" : "no benchmark running",
                                        json::Object{{"app", blocking ? json::Value(*blocking) : json::Value()}}));
  // The only check graded "warn"; the other five are graded "block".
  checks.push_back(make_readiness_check("whea", whea, "warn",
                                        whea ? "System log readable"
                                             : "System log unreadable: the hardware error watch is off"));
  return checks;
}

}  // namespace kestrova::tune
