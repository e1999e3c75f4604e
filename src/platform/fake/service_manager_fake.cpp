/*
 * Holds a map from service names to states and moves them directly to their outcome on start and
 * stop. Both operations share change, which differs only in the failure queue and the final state
 * it is given. The program's calls are recorded, while the test's own install, uninstall and
 * state_of leave no trace in the list.
 */
#include "platform/fake/service_manager_fake.h"

namespace kestrova::platform {

namespace {

ServiceStatus not_installed() {
  return std::unexpected(ServiceError{ServiceErrorKind::NotInstalled, "the service is not installed"});
}

}  // namespace

void FakeServiceManager::install(std::string name, ServiceState state) {
  std::lock_guard lock(mutex_);
  // Erasing keeps NotInstalled out of the map, so a missing entry is the one form of "not
  // installed" and change can rely on the lookup alone.
  if (state == ServiceState::NotInstalled) services_.erase(name);
  else services_[std::move(name)] = state;
}

void FakeServiceManager::uninstall(const std::string& name) {
  std::lock_guard lock(mutex_);
  services_.erase(name);
}

void FakeServiceManager::fail_next_start(ServiceError error) {
  std::lock_guard lock(mutex_);
  start_failures_.push_back(std::move(error));
}

void FakeServiceManager::fail_next_stop(ServiceError error) {
  std::lock_guard lock(mutex_);
  stop_failures_.push_back(std::move(error));
}

ServiceState FakeServiceManager::state_of(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(name);
  return it == services_.end() ? ServiceState::NotInstalled : it->second;
}

std::vector<std::string> FakeServiceManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

ServiceState FakeServiceManager::query_state(std::string_view service) {
  std::lock_guard lock(mutex_);
  calls_.push_back("query " + std::string(service));
  auto it = services_.find(service);
  return it == services_.end() ? ServiceState::NotInstalled : it->second;
}

ServiceStatus FakeServiceManager::start(std::string_view service) {
  return change("start", service, start_failures_, ServiceState::Running);
}

ServiceStatus FakeServiceManager::stop(std::string_view service) {
  return change("stop", service, stop_failures_, ServiceState::Stopped);
}

ServiceStatus FakeServiceManager::change(std::string_view call, std::string_view service,
                                         std::deque<ServiceError>& failures, ServiceState outcome) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string(call) + " " + std::string(service));
  // A scripted failure is used up before the service is looked up, so it answers even for an
  // unregistered name. Failures leave in the order they were queued, one per call.
  if (!failures.empty()) {
    auto error = std::move(failures.front());
    failures.pop_front();
    return std::unexpected(std::move(error));
  }
  auto it = services_.find(service);
  if (it == services_.end()) return not_installed();
  // The state is overwritten whatever it was, so starting a running service succeeds as well.
  it->second = outcome;
  return {};
}

}  // namespace kestrova::platform
