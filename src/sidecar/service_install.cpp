/*
 * Registers, configures, starts and removes the engine's Windows service, and logs the
 * registration steps. Installation first looks for an existing registration: if there is one, it
 * is only readjusted and started, otherwise the engine executable is located, checked against the
 * protected folders and registered. Both routes then widen the access list, set the recovery
 * options and ask for a start, in that order. Those later steps only log their failures, so a
 * successful install means the service is registered, not that each setting took or that it runs.
 * The path and SDDL helpers decide without calling the service manager.
 */
#include "sidecar/service_install.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/command_line.h"
#include "sidecar/service_state.h"

namespace kestrova::sidecar {

namespace {

namespace access = platform::service_access;
namespace codes = platform::service_state_code;

// The text is the same whatever went wrong, so the prefix alone tells one failed step from
// another; system_text is the variant that carries the system's own error.
std::string scm_text(std::string_view prefix) { return std::string(prefix) + std::string(kServiceManagerError); }

std::string system_text(std::string_view prefix, const platform::SystemError& error) {
  return std::string(prefix) + platform::system_error_text(error);
}

// Folds only A to Z and ignores the locale; other bytes must match exactly, so an accented letter
// in different case counts as a different name.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_component(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto x = a.string();
  const auto y = b.string();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (ascii_lower(x[i]) != ascii_lower(y[i])) return false;
  }
  return true;
}

std::string canonical_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  std::string text = ec ? path.string() : canonical.string();
  // Drops the four characters of the extended-length prefix, so "\\?\C:\Apps\x.exe" becomes
  // "C:\Apps\x.exe".
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

}  // namespace

platform::FailureActions engine_failure_actions() {
  return platform::FailureActions{.reset_period_s = 86400, .actions = {{1, 5000}, {1, 5000}, {1, 30000}}};
}

// Quoting matters because a service's image path is a command line: an unquoted "C:\Program
// Files\..." could be split at the space.
std::string engine_image_command_line(const std::filesystem::path& engine) {
  return platform::quote_command_argument(canonical_text(engine));
}

// Works on the text alone: "D:AI(A;;GA;;;SY)" becomes "D:AI", then the Users entry, then
// "(A;;GA;;;SY)". Flags such as AI have to stay directly behind "D:", which is why the insertion
// point is the first parenthesis.
std::optional<std::string> widened_dacl(std::string_view sddl) {
  // Keeps repeated installs from adding a second copy of the entry.
  if (sddl.find(kUsersServiceAce) != std::string_view::npos) return std::nullopt;
  const auto dacl = sddl.find("D:");
  if (dacl == std::string_view::npos) return std::nullopt;
  const auto first = sddl.find('(', dacl);
  if (first == std::string_view::npos) return std::nullopt;
  std::string out(sddl.substr(0, first));
  out += kUsersServiceAce;
  out += sddl.substr(first);
  return out;
}

// Compares component by component, so "C:\Program Files Extra\x.exe" is not inside "C:\Program
// Files" although the text begins the same way. Links are not resolved here; the caller passes an
// already resolved path. An empty folder list gives false.
bool is_inside_folder(const std::filesystem::path& file, const std::vector<std::filesystem::path>& folders) {
  const auto target = file.lexically_normal();
  for (const auto& folder : folders) {
    // A relative folder would have no fixed meaning, so it never matches. An empty one has no
    // components and would otherwise contain every path.
    if (folder.empty() || !folder.is_absolute()) continue;
    const auto base = folder.lexically_normal();
    auto t = target.begin();
    bool inside = true;
    for (auto b = base.begin(); b != base.end(); ++b) {
      if (b->empty()) continue;  // a trailing separator
      if (t == target.end() || !same_component(*t, *b)) {
        inside = false;
        break;
      }
      ++t;
    }
    // The file needs at least one component beyond the folder; the folder itself does not count as
    // inside.
    if (inside && t != target.end()) return true;
  }
  return false;
}

// Unset and empty variables are left out. Two variables may name the same folder, which does no
// harm because is_inside_folder stops at the first match.
std::vector<std::filesystem::path> program_files_folders(const platform::Environment& env) {
  std::vector<std::filesystem::path> out;
  for (std::string_view name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    auto value = env.get(name);
    if (value && !value->empty()) out.emplace_back(*value);
  }
  return out;
}

// The environment is kept by reference and the program log as a plain pointer, so both must
// outlive this object. A null log or an empty standard-error function just drops that destination.
InstallLog::InstallLog(const platform::Environment& env, AppLog* log,
                       std::function<void(std::string_view)> standard_error, std::function<std::int64_t()> unix_seconds)
    : env_(env), log_(log), standard_error_(std::move(standard_error)), unix_seconds_(std::move(unix_seconds)) {
  if (!unix_seconds_) unix_seconds_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

void InstallLog::step(std::string_view message) {
  if (standard_error_) standard_error_("[kestrova-service] " + std::string(message) + "\n");
  append(message);
  if (log_) log_->app_log("\tservice: " + std::string(message));
}

void InstallLog::append(std::string_view message) {
  // Covers the environment lookup, the path building and the clock function as well as the
  // writing, since any of them may throw.
  try {
    auto data = env_.get("ProgramData");
    if (!data || data->empty()) return;
    const auto folder = std::filesystem::path(*data) / "Kestrova";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Opened anew for each line in append mode, so earlier lines stay and no handle is held
    // between steps. Binary mode keeps the line end a single "\n".
    std::ofstream out(folder / std::string(kInstallLogFile), std::ios::binary | std::ios::app);
    if (!out) return;
    const auto seconds = unix_seconds_();
    // std::time reports failure as -1, which is written as 0.
    out << '[' << (seconds < 0 ? 0 : seconds) << "] " << message << '\n';
  } catch (...) {
    // The install log never makes a step fail.
  }
}

// Opens its own connection and handle because changing the access list needs WRITE_DAC and
// READ_CONTROL, which the callers' handles do not ask for. The service must already be registered.
Status widen_service_dacl(platform::ServiceControl& control) {
  auto manager = control.connect(access::kManagerConnect);
  if (!manager) return fail(system_text("OpenSCManager: ", manager.error()));
  auto service = (*manager)->open(kEngineServiceName, access::kWriteDac | access::kReadControl);
  if (!service) return fail(system_text("OpenService(WRITE_DAC): ", service.error()));
  auto current = (*service)->read_dacl();
  if (!current) {
    // The failed step picks the message; the zero-size case has a fixed text without a system
    // error.
    switch (current.error().step) {
      case platform::DaclStep::ZeroSize:
        return fail("QueryServiceObjectSecurity reported a 0-byte DACL");
      case platform::DaclStep::ToText:
        return fail(system_text("SD→SDDL: ", current.error().error));
      default:
        return fail(system_text("QueryServiceObjectSecurity: ", current.error().error));
    }
  }
  auto widened = widened_dacl(*current);
  // Nothing to insert counts as success, and the stored list is left unwritten.
  if (!widened) return {};
  auto written = (*service)->write_dacl(*widened);
  if (!written) {
    if (written.error().step == platform::DaclStep::FromText)
      return fail(system_text("SDDL→SD: ", written.error().error));
    return fail(system_text("SetServiceObjectSecurity: ", written.error().error));
  }
  return {};
}

// Returns nothing on purpose: each failure becomes a log line and the next setting is still tried,
// so recovery options cannot fail an installation.
void set_service_recovery(ServiceToolDeps& deps, platform::ServiceManagerConnection& manager) {
  {
    auto service = manager.open(kEngineServiceName, access::kQueryStatus | access::kChangeConfig);
    if (!service) {
      deps.log.step(scm_text("install: could not open the service to set its recovery: "));
    } else {
      if (auto set = (*service)->set_failure_actions(engine_failure_actions()); set)
        deps.log.step("install: failure actions set (restart 5 s / 5 s / 30 s, reset 1 day)");
      else
        deps.log.step(scm_text("install: could not set the failure actions: "));
      // With this flag off, Windows applies failure actions only when the process ends without
      // reporting itself stopped, so an orderly stop does not count as a crash.
      if (auto flag = (*service)->set_failure_actions_flag(false); !flag)
        deps.log.step(scm_text("install: could not set the failure-actions flag: "));
    }
  }
  // The start dependency goes through fresh handles of its own.
  auto cleared = [&]() -> Status {
    // Wrapped in a lambda so that connecting, opening and changing can each return early and still
    // end in the single log line below.
    auto fresh = deps.control.connect(access::kManagerConnect);
    if (!fresh) return fail(system_text("OpenSCManager: ", fresh.error()));
    auto service = (*fresh)->open(kEngineServiceName, access::kChangeConfig);
    if (!service) return fail(system_text("OpenService(CHANGE_CONFIG): ", service.error()));
    if (auto done = (*service)->clear_dependencies(); !done)
      return fail(system_text("ChangeServiceConfig: ", done.error()));
    return {};
  }();
  if (cleared)
    deps.log.step("install: no start dependency (the engine waits for a starting PawnIO itself)");
  else
    deps.log.step("install: could not clear the start dependency: " + cleared.error());
}

// True does not prove that the service runs: an accepted start request and a refusal for lack of
// rights both give true. Only the Other kind is logged here.
bool ensure_service_started(platform::ServiceManager& services, InstallLog& log) {
  auto started = start_engine_service(services);
  if (started) return true;
  switch (started.error().kind) {
    case platform::ServiceErrorKind::AccessDenied:
      return true;
    case platform::ServiceErrorKind::NotInstalled:
      return false;
    case platform::ServiceErrorKind::Other:
      log.step("ensure_started: " + service_error_text(started.error()));
      return false;
  }
  return false;
}

// Errors are both logged and returned up to the point where the service is registered; after that
// they are only logged. Creating a service needs elevation, so the first connection already asks
// for that right and fails early without it.
Status install_engine_service(ServiceToolDeps& deps) {
  deps.log.step("install: opening SCM (CREATE_SERVICE) …");
  auto manager = deps.control.connect(access::kManagerConnect | access::kManagerCreateService);
  if (!manager) {
    auto text = scm_text("open SCM failed (need elevation to create a service): ");
    deps.log.step(text);
    return fail(std::move(text));
  }
  if (auto existing = (*manager)->open(kEngineServiceName, access::kQueryStatus)) {
    // Closes the probe handle before the steps below open handles with the rights they need.
    existing->reset();
    deps.log.step("install: service already registered; re-widening DACL + ensuring started");
    if (auto widened = widen_service_dacl(deps.control); widened)
      deps.log.step("install: re-widened service DACL on existing service");
    else
      deps.log.step("install: could not re-widen DACL on existing service: " + widened.error());
    set_service_recovery(deps, **manager);
    if (!ensure_service_started(deps.services, deps.log))
      deps.log.step("install: existing service would not start (see start error above)");
    return {};
  }

  // Only reached when no service could be opened, so an existing registration keeps its stored
  // image path.
  auto engine = locate_engine_exe(deps.locations, deps.exists);
  if (!engine) {
    std::string text = "bundled sidecar exe (kestrova-engine.exe) not found next to the app — cannot register the service";
    deps.log.step(text);
    return fail(std::move(text));
  }
  // The service runs as the local system account: a program file that users can replace would
  // hand them that account.
  std::error_code ec;
  // Resolves links first, so the folder check judges where the executable really lies and not
  // where a link to it sits.
  auto resolved = std::filesystem::canonical(*engine, ec);
  if (ec) resolved = *engine;
  if (!is_inside_folder(resolved, deps.protected_folders)) {
    std::string text = "refused: kestrova-engine.exe must be installed under Program Files to run as a service (found at " +
                       resolved.string() + ")";
    deps.log.step(text);
    return fail(std::move(text));
  }
  platform::ServiceRegistration registration{
      .name = std::string(kEngineServiceName),
      .display_name = std::string(kServiceDisplayName),
      .command_line = engine_image_command_line(*engine),
  };
  deps.log.step("install: registering sidecar as service binary: " + registration.command_line);
  // The rights requested here serve the calls made later on this handle: changing the
  // configuration for the description and starting the service.
  auto service =
      (*manager)->create(registration, access::kStart | access::kQueryStatus | access::kChangeConfig);
  if (!service) {
    auto text = scm_text("create_service failed: ");
    deps.log.step(text);
    return fail(std::move(text));
  }
  deps.log.step("install: service registered OK");
  (void)(*service)->set_description(kServiceDescription);
  // Has to follow the creation, because it opens the service by name.
  if (auto widened = widen_service_dacl(deps.control); widened)
    deps.log.step("install: widened service DACL — Users may query/start/stop KestrovaEngine");
  else
    deps.log.step("install: could not widen service DACL (Users start/stop): " + widened.error());
  set_service_recovery(deps, **manager);
  // The start comes last, so the recovery options have been attempted before the engine's first
  // run.
  if (auto started = (*service)->start(); started)
    deps.log.step("install: service start requested OK");
  else
    deps.log.step(scm_text("install: registered but immediate start failed: "));
  return {};
}

// Stops the service if needed, waits for a limited time, then deletes it. A service that was never
// installed counts as removed, so calling this twice is fine.
Status uninstall_engine_service(ServiceToolDeps& deps) {
  auto manager = deps.control.connect(access::kManagerConnect);
  if (!manager) return fail(scm_text("open SCM: "));
  auto service = (*manager)->open(kEngineServiceName, access::kDelete | access::kStop | access::kQueryStatus);
  if (!service) {
    // Only a service that does not exist leaves nothing to remove; one that cannot be opened (no
    // right to delete it, a manager in trouble) is still there, and saying otherwise would hide it.
    if (service.error().code == platform::kErrorServiceDoesNotExist) return {};
    return fail(scm_text("open service: "));
  }
  auto state = (*service)->current_state();
  // If the state cannot be read, no stop is sent and the deletion is tried directly.
  if (state && *state != codes::kStopped) {
    (void)(*service)->send_stop();
    // Waits at most 20 times 100 ms, about 2 seconds. A state that cannot be read during the wait
    // counts as not stopped yet.
    for (int i = 0; i < 20; ++i) {
      if (deps.sleep) deps.sleep(std::chrono::milliseconds(100));
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto now = (*service)->current_state();
      if (now && *now == codes::kStopped) break;
    }
  }
  // Asked for even when the wait ran out; Windows then keeps the service marked for deletion until
  // it has stopped and its open handles are closed.
  if (auto removed = (*service)->remove(); !removed) return fail(scm_text("delete: "));
  return {};
}

}  // namespace kestrova::sidecar
