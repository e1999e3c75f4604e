/*
 * Plays the system's service manager for code that registers, configures, starts, stops and
 * deletes services. Control goes from connect to a connection, from there by open or create to a
 * handle, and the handle does the work on one service. Running states are kept in the
 * FakeServiceManager passed in, while registrations and settings are kept here. Connections and
 * handles refer back to this object and lock its mutex even when destroyed, so it must outlive
 * them.
 */
#include "platform/fake/service_control_fake.h"

#include <cstdio>

namespace kestrova::platform {

namespace {

std::string hex(std::uint32_t v) {
  char text[16];
  // The # flag adds the prefix, so 4 becomes "0x4", but zero is printed as plain "0". The longest
  // result, "0xffffffff", fits the buffer with its terminator.
  std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(v));
  return text;
}

SystemError no_such_service() {
  return SystemError{kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."};
}

}  // namespace

class FakeServiceControl::Handle final : public ServiceHandle {
 public:
  Handle(FakeServiceControl& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  // Closing is written straight to the call list instead of through enter, so it cannot be
  // scripted to fail.
  ~Handle() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.calls_.push_back("close service");
  }

  SystemResult<std::uint32_t> current_state() override {
    std::lock_guard lock(owner_.mutex_);
    if (auto e = owner_.enter("state", "state")) return std::unexpected(*e);
    // This comes before the stored state because send_stop leaves Other there, which the switch
    // below would report as start pending. With two pending reads, the first and second both
    // answer stop pending, the second also stores Stopped, and the third reads stopped.
    if (owner_.pending_reads_ > 0) {
      if (--owner_.pending_reads_ == 0) owner_.states_.install(name_, ServiceState::Stopped);
      return service_state_code::kStopPending;
    }
    switch (owner_.states_.state_of(name_)) {
      case ServiceState::NotInstalled:
        return std::unexpected(no_such_service());
      case ServiceState::Stopped:
        return service_state_code::kStopped;
      case ServiceState::Running:
        return service_state_code::kRunning;
      case ServiceState::Other:
        return service_state_code::kStartPending;
    }
    // Reached only if the state is none of the enumerators; the function still has to return a
    // value.
    return service_state_code::kStopped;
  }

  SystemStatus start() override {
    std::lock_guard lock(owner_.mutex_);
    if (auto e = owner_.enter("start", "start")) return std::unexpected(*e);
    owner_.states_.install(name_, ServiceState::Running);
    return {};
  }

  SystemStatus send_stop() override {
    std::lock_guard lock(owner_.mutex_);
    if (auto e = owner_.enter("stop", "stop")) return std::unexpected(*e);
    // With no reads scripted the service is stopped at once; otherwise it stays in Other until
    // current_state has counted the reads down.
    if (owner_.stop_reads_ > 0) {
      owner_.pending_reads_ = owner_.stop_reads_;
      owner_.states_.install(name_, ServiceState::Other);
    } else {
      owner_.states_.install(name_, ServiceState::Stopped);
    }
    return {};
  }

  SystemStatus remove() override {
    std::lock_guard lock(owner_.mutex_);
    if (auto e = owner_.enter("delete", "delete")) return std::unexpected(*e);
    // Both stores are cleared: the state, so that a later open finds no service, and the details,
    // so that service() returns nothing.
    owner_.states_.uninstall(name_);
    owner_.services_.erase(name_);
    return {};
  }

  SystemStatus set_description(std::string_view description) override {
    return change("description", [&](Service& s) { s.description = std::string(description); });
  }
  SystemStatus set_failure_actions(const FailureActions& actions) override {
    return change("actions", [&](Service& s) { s.failure_actions = actions; });
  }
  SystemStatus set_failure_actions_flag(bool on) override {
    return change("flag", [&](Service& s) { s.failure_actions_flag = on; });
  }
  SystemStatus clear_dependencies() override {
    return change("dependencies", [](Service& s) { s.dependencies_cleared = true; });
  }

  std::expected<std::string, DaclError> read_dacl() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.calls_.push_back("read_dacl");
    if (auto e = take_dacl_failure(true)) return std::unexpected(*e);
    // Indexing creates the entry when the test installed the service only in the state fake, so
    // the default access list is read then.
    return owner_.services_[name_].dacl;
  }

  std::expected<void, DaclError> write_dacl(std::string_view sddl) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.calls_.push_back("write_dacl");
    if (auto e = take_dacl_failure(false)) return std::unexpected(*e);
    owner_.services_[name_].dacl = std::string(sddl);
    return {};
  }

 private:
  // Shared path of the four setters. A scripted failure returns before apply runs, so the settings
  // stay as they were. apply runs with the mutex held and must not lock it again.
  template <class F>
  SystemStatus change(const std::string& call, F apply) {
    std::lock_guard lock(owner_.mutex_);
    if (auto e = owner_.enter(call, call)) return std::unexpected(*e);
    apply(owner_.services_[name_]);
    return {};
  }

  // Reading fails at ZeroSize, Query or ToText; writing at FromText or Apply.
  std::optional<DaclError> take_dacl_failure(bool reading) {
    auto& queue = owner_.dacl_failures_;
    if (queue.empty()) return std::nullopt;
    const bool read_step = queue.front().step == DaclStep::ZeroSize || queue.front().step == DaclStep::Query ||
                           queue.front().step == DaclStep::ToText;
    // Only the front failure is considered, and it waits for its own kind of call. With Apply
    // queued before Query, a read succeeds, the next write fails with Apply, and the read after
    // that fails with Query.
    if (read_step != reading) return std::nullopt;
    auto e = queue.front();
    queue.pop_front();
    return e;
  }

  FakeServiceControl& owner_;
  std::string name_;
};

class FakeServiceControl::Connection final : public ServiceManagerConnection {
 public:
  explicit Connection(FakeServiceControl& owner) : owner_(owner) {}
  ~Connection() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.calls_.push_back("close manager");
  }

  SystemResult<std::unique_ptr<ServiceHandle>> open(std::string_view name, std::uint32_t access) override {
    std::lock_guard lock(owner_.mutex_);
    // The scripted failure is taken before the lookup, so it answers even for a service that is
    // not installed.
    if (auto e = owner_.enter("open", "open " + std::string(name) + " " + hex(access))) return std::unexpected(*e);
    if (owner_.states_.state_of(std::string(name)) == ServiceState::NotInstalled)
      return std::unexpected(no_such_service());
    return std::make_unique<Handle>(owner_, std::string(name));
  }

  SystemResult<std::unique_ptr<ServiceHandle>> create(const ServiceRegistration& registration,
                                                     std::uint32_t access) override {
    std::lock_guard lock(owner_.mutex_);
    if (auto e = owner_.enter("create", "create " + registration.name + " " + hex(access))) return std::unexpected(*e);
    if (owner_.states_.state_of(registration.name) != ServiceState::NotInstalled)
      return std::unexpected(SystemError{1073, "The specified service already exists."});
    owner_.states_.install(registration.name, ServiceState::Stopped);
    Service fresh;
    fresh.registration = registration;
    // Assigning a fresh record drops details that set_service may have stored under this name
    // earlier, so a created service starts from the defaults.
    owner_.services_[registration.name] = fresh;
    return std::make_unique<Handle>(owner_, registration.name);
  }

 private:
  FakeServiceControl& owner_;
};

void FakeServiceControl::fail_next(std::string call, SystemError error) {
  std::lock_guard lock(mutex_);
  // Failures queue up per kind: two errors for "start" fail the next two starts in that order and
  // leave other kinds alone.
  failures_[std::move(call)].push_back(std::move(error));
}

void FakeServiceControl::fail_next_dacl(DaclError error) {
  std::lock_guard lock(mutex_);
  dacl_failures_.push_back(std::move(error));
}

void FakeServiceControl::stop_takes_reads(int reads) {
  std::lock_guard lock(mutex_);
  stop_reads_ = reads;
}

// Sets only the details. The service must also be installed in the FakeServiceManager, or open
// reports that it does not exist.
void FakeServiceControl::set_service(const std::string& name, Service service) {
  std::lock_guard lock(mutex_);
  services_[name] = std::move(service);
}

std::optional<FakeServiceControl::Service> FakeServiceControl::service(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(name);
  if (it == services_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeServiceControl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The caller must hold the mutex, which is not recursive, so this does not lock. The line is
// recorded before a failure is looked for, so failed calls show up in calls() too.
std::optional<SystemError> FakeServiceControl::enter(const std::string& call, const std::string& line) {
  calls_.push_back(line);
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  auto e = std::move(it->second.front());
  it->second.pop_front();
  return e;
}

SystemResult<std::unique_ptr<ServiceManagerConnection>> FakeServiceControl::connect(std::uint32_t access) {
  std::lock_guard lock(mutex_);
  if (auto e = enter("connect", "connect " + hex(access))) return std::unexpected(*e);
  return std::make_unique<Connection>(*this);
}

}  // namespace kestrova::platform
