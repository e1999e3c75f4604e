#pragma once

// The service manager as the elevated service tool sees it: registering a service, changing its
// configuration and access rights, and removing it. Each call maps onto one system call (or the
// fixed pair the access-rights read and write need), so the installer's steps, their order and
// their failures stay the caller's.
//
// Windows: OpenSCManagerW, OpenServiceW, CreateServiceW, QueryServiceStatusEx, StartServiceW,
// ControlService(SERVICE_CONTROL_STOP), DeleteService, ChangeServiceConfig2W (description, failure
// actions and their flag), ChangeServiceConfigW (start dependencies), QueryServiceObjectSecurity /
// SetServiceObjectSecurity with the SDDL conversions. Elsewhere there is no such manager: the
// program starts the engine itself.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

// A failed system call: the system's error code and its message.
struct SystemError {
  std::uint32_t code = 0;
  std::string message;

  bool operator==(const SystemError&) const = default;
};
template <class T>
using SystemResult = std::expected<T, SystemError>;
using SystemStatus = std::expected<void, SystemError>;

inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorCancelled = 1223;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;

// "{message} (os error {code})".
std::string system_error_text(const SystemError& error);

// Access rights, as the service manager numbers them.
namespace service_access {
inline constexpr std::uint32_t kManagerConnect = 0x0001;
inline constexpr std::uint32_t kManagerCreateService = 0x0002;
inline constexpr std::uint32_t kChangeConfig = 0x0002;
inline constexpr std::uint32_t kQueryStatus = 0x0004;
inline constexpr std::uint32_t kStart = 0x0010;
inline constexpr std::uint32_t kStop = 0x0020;
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kReadControl = 0x20000;
inline constexpr std::uint32_t kWriteDac = 0x40000;
}  // namespace service_access

// A service's current state, as the service manager reports it.
namespace service_state_code {
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
inline constexpr std::uint32_t kContinuePending = 5;
inline constexpr std::uint32_t kPausePending = 6;
inline constexpr std::uint32_t kPaused = 7;
}  // namespace service_state_code

struct ServiceRegistration {
  std::string name;
  std::string display_name;
  // The image path with its quoting, as the manager starts it.
  std::string command_line;
  std::uint32_t type = 0x10;         // own process
  std::uint32_t start_type = 2;      // automatic
  std::uint32_t error_control = 1;   // normal
};

struct RecoveryAction {
  std::uint32_t type = 1;  // restart the service
  std::uint32_t delay_ms = 0;

  bool operator==(const RecoveryAction&) const = default;
};
struct FailureActions {
  std::uint32_t reset_period_s = 0;
  std::vector<RecoveryAction> actions;

  bool operator==(const FailureActions&) const = default;
};

// The access-rights read and write each take several calls; which of them failed.
enum class DaclStep : std::uint8_t {
  // The size query asked for no room at all.
  ZeroSize,
  Query,
  ToText,
  FromText,
  Apply,
};
struct DaclError {
  DaclStep step = DaclStep::Query;
  SystemError error;
};

// One open service; closed when destroyed.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  // One of service_state_code.
  virtual SystemResult<std::uint32_t> current_state() = 0;
  virtual SystemStatus start() = 0;
  virtual SystemStatus send_stop() = 0;
  virtual SystemStatus remove() = 0;
  virtual SystemStatus set_description(std::string_view description) = 0;
  virtual SystemStatus set_failure_actions(const FailureActions& actions) = 0;
  // Failure actions also on failures other than a crash.
  virtual SystemStatus set_failure_actions_flag(bool on) = 0;
  // Leaves type, start type, error control, image, group, account and name as they are.
  virtual SystemStatus clear_dependencies() = 0;
  // The discretionary access list in SDDL form ("D:…").
  virtual std::expected<std::string, DaclError> read_dacl() = 0;
  virtual std::expected<void, DaclError> write_dacl(std::string_view sddl) = 0;
};

// One open connection to the service manager; closed when destroyed.
class ServiceManagerConnection {
 public:
  virtual ~ServiceManagerConnection() = default;
  virtual SystemResult<std::unique_ptr<ServiceHandle>> open(std::string_view name, std::uint32_t access) = 0;
  // Registers a service running as the local system account, without dependencies or group.
  virtual SystemResult<std::unique_ptr<ServiceHandle>> create(const ServiceRegistration& registration,
                                                             std::uint32_t access) = 0;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual SystemResult<std::unique_ptr<ServiceManagerConnection>> connect(std::uint32_t access) = 0;
};

// Windows only; elsewhere every connection fails with kErrorNotSupported.
std::unique_ptr<ServiceControl> make_system_service_control();

}  // namespace kestrova::platform
