#pragma once

// A service manager for the service tool's tests. The services' states live in a
// FakeServiceManager (what the unelevated program reads); this fake adds what registration
// writes: the registration itself, the description, the access list, the recovery settings. Every
// call is recorded, and the next call of a kind can be made to fail.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/service_manager_fake.h"
#include "platform/service_control.h"

namespace kestrova::platform {

class FakeServiceControl final : public ServiceControl {
 public:
  struct Service {
    ServiceRegistration registration;
    std::string description;
    std::string dacl = "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)";
    std::optional<FailureActions> failure_actions;
    std::optional<bool> failure_actions_flag;
    bool dependencies_cleared = false;
  };

  explicit FakeServiceControl(FakeServiceManager& states) : states_(states) {}

  // The next call of this kind fails with the error: "connect", "open", "create", "state",
  // "start", "stop", "delete", "description", "actions", "flag", "dependencies".
  void fail_next(std::string call, SystemError error);
  void fail_next_dacl(DaclError error);
  // Reads of the state after a stop report "stop pending" this many times before "stopped".
  void stop_takes_reads(int reads);
  // Details of a service the test registers directly.
  void set_service(const std::string& name, Service service);

  std::optional<Service> service(const std::string& name) const;
  // One line per call: "connect 0x3", "open KestrovaEngine 0x4", "create KestrovaEngine 0x16",
  // "state", "start", "stop", "delete", "description", "actions", "flag", "dependencies",
  // "read_dacl", "write_dacl", "close service", "close manager".
  std::vector<std::string> calls() const;

  SystemResult<std::unique_ptr<ServiceManagerConnection>> connect(std::uint32_t access) override;

 private:
  class Connection;
  class Handle;
  friend class Connection;
  friend class Handle;

  // Under mutex_: records the call and takes a scripted failure of that kind.
  std::optional<SystemError> enter(const std::string& call, const std::string& line);

  FakeServiceManager& states_;
  mutable std::mutex mutex_;
  std::map<std::string, Service, std::less<>> services_;
  std::map<std::string, std::deque<SystemError>> failures_;
  std::deque<DaclError> dacl_failures_;
  int stop_reads_ = 0;
  int pending_reads_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::platform
