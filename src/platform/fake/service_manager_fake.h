#pragma once

// A service manager whose services the test registers. Starting a registered service makes it
// run, stopping it stops it, unless a scripted failure answers instead; every call is recorded.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace kestrova::platform {

class FakeServiceManager final : public ServiceManager {
 public:
  // Registers a service (or changes the state of a registered one).
  void install(std::string name, ServiceState state = ServiceState::Stopped);
  void uninstall(const std::string& name);
  // The next start (stop) of any service fails like this and changes nothing.
  void fail_next_start(ServiceError error);
  void fail_next_stop(ServiceError error);

  ServiceState state_of(const std::string& name) const;
  // One line per call: "query KestrovaEngine", "start KestrovaEngine", "stop KestrovaEngine".
  std::vector<std::string> calls() const;

  ServiceState query_state(std::string_view service) override;
  ServiceStatus start(std::string_view service) override;
  ServiceStatus stop(std::string_view service) override;

 private:
  ServiceStatus change(std::string_view call, std::string_view service, std::deque<ServiceError>& failures,
                       ServiceState outcome);

  mutable std::mutex mutex_;
  std::map<std::string, ServiceState, std::less<>> services_;
  std::deque<ServiceError> start_failures_;
  std::deque<ServiceError> stop_failures_;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::platform
