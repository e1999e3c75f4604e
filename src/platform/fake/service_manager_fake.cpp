#include "platform/fake/service_manager_fake.h"

namespace kestrova::platform {

namespace {

ServiceStatus not_installed() {
  return std::unexpected(ServiceError{ServiceErrorKind::NotInstalled, "the service is not installed"});
}

}  // namespace

void FakeServiceManager::install(std::string name, ServiceState state) {
  std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  calls_.push_back("start " + std::string(service));
  if (!start_failures_.empty()) {
    auto error = std::move(start_failures_.front());
    start_failures_.pop_front();
    return std::unexpected(std::move(error));
  }
  auto it = services_.find(service);
  if (it == services_.end()) return not_installed();
  it->second = ServiceState::Running;
  return {};
}

ServiceStatus FakeServiceManager::stop(std::string_view service) {
  std::lock_guard lock(mutex_);
  calls_.push_back("stop " + std::string(service));
  if (!stop_failures_.empty()) {
    auto error = std::move(stop_failures_.front());
    stop_failures_.pop_front();
    return std::unexpected(std::move(error));
  }
  auto it = services_.find(service);
  if (it == services_.end()) return not_installed();
  it->second = ServiceState::Stopped;
  return {};
}

}  // namespace kestrova::platform
