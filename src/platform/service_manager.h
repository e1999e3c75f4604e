#pragma once

// The system's service manager, as far as this program deals with it without elevation: reading
// a service's state, starting and stopping it. Registering and removing services is the service
// installer's business and needs more than this.
//
// Windows: the Service Control Manager (OpenSCManagerW with SC_MANAGER_CONNECT, OpenServiceW,
// QueryServiceStatusEx, StartServiceW, ControlService). Linux: the engine does not run as a
// service here, so every service reads as not installed.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::platform {

enum class ServiceState : std::uint8_t {
  // The manager cannot be reached, or it knows no such service.
  NotInstalled,
  Stopped,
  Running,
  // Starting, stopping, pausing or paused; also a service this program may not look at, or whose
  // state cannot be read.
  Other,
};

enum class ServiceErrorKind : std::uint8_t {
  // The service exists but this program may not open it for the operation.
  AccessDenied,
  // No such service.
  NotInstalled,
  Other,
};

struct ServiceError {
  ServiceErrorKind kind = ServiceErrorKind::Other;
  // The system's description of the failure.
  std::string message;
};

using ServiceStatus = std::expected<void, ServiceError>;

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Never fails: doubtful cases read as NotInstalled or Other.
  virtual ServiceState query_state(std::string_view service) = 0;
  // Asks the manager to start the service; success also when it runs or is starting already.
  virtual ServiceStatus start(std::string_view service) = 0;
  // Asks the manager to stop the service; success also when it is stopped already. Does not wait
  // for it to stop.
  virtual ServiceStatus stop(std::string_view service) = 0;
  // Whether this system has a service manager the engine can be installed with at all.
  virtual bool installs_services() const { return true; }
};

std::unique_ptr<ServiceManager> make_system_service_manager();

}  // namespace kestrova::platform
