// The Service Control Manager, as far as an unelevated program goes: read a service's state,
// start it, stop it.

#include "platform/service_manager.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

// Reads, starts and stops services by name, holding no state between calls. Each method opens the
// manager and the service anew with just the rights it needs, and the owning handles close both on
// every return. query_state folds failures into a state, while start and stop return a
// ServiceError; service_error sorts the codes into refused, missing and other. A start or stop
// that succeeds may leave the service in a pending state, so callers follow up with query_state.
ServiceError service_error(DWORD code) {
  ServiceErrorKind kind = ServiceErrorKind::Other;
  if (code == ERROR_ACCESS_DENIED) kind = ServiceErrorKind::AccessDenied;
  if (code == ERROR_SERVICE_DOES_NOT_EXIST) kind = ServiceErrorKind::NotInstalled;
  return ServiceError{kind, win32::error_text(code)};
}

class Win32ServiceManager final : public ServiceManager {
 public:
  ServiceState query_state(std::string_view service) override {
    win32::ServiceHandleOwner manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // An unreachable manager reads the same as a missing service, so NotInstalled alone does not
    // prove that the service is absent.
    if (!manager) return ServiceState::NotInstalled;
    const std::wstring name = win32::widen(service);
    win32::ServiceHandleOwner handle(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    // Refused access means the service is there; any other failure reads as not installed.
    if (!handle) return ::GetLastError() == ERROR_ACCESS_DENIED ? ServiceState::Other : ServiceState::NotInstalled;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed)) {
      return ServiceState::Other;
    }
    if (status.dwCurrentState == SERVICE_RUNNING) return ServiceState::Running;
    if (status.dwCurrentState == SERVICE_STOPPED) return ServiceState::Stopped;
    // Pending and paused states end up here, so Other covers a service on its way up or down as
    // well as one that could not be read.
    return ServiceState::Other;
  }

  // Failures other than a refused or missing service read as the wrapper's fixed text.
  ServiceStatus start(std::string_view service) override {
    // Builds the fixed text behind a prefix that names the step, as in "open SCM: IO error in
    // winapi call"; the system's own code is not carried along.
    auto other = [](std::string_view prefix) {
      return std::unexpected(ServiceError{ServiceErrorKind::Other, std::string(prefix) + "IO error in winapi call"});
    };
    win32::ServiceHandleOwner manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return other("open SCM: ");
    const std::wstring name = win32::widen(service);
    win32::ServiceHandleOwner handle(::OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!handle) {
      // The code is saved at once, since it is tested twice and then passed on, and a later system
      // call could replace it.
      const DWORD code = ::GetLastError();
      if (code == ERROR_ACCESS_DENIED || code == ERROR_SERVICE_DOES_NOT_EXIST)
        return std::unexpected(service_error(code));
      return other("open service: ");
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed))
      return other("query_status: ");
    // A service already running or on its way up counts as started, so calling start again does no
    // harm. This check is why the handle above also asks for SERVICE_QUERY_STATUS.
    if (status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_RUNNING) return {};
    if (!::StartServiceW(handle.get(), 0, nullptr)) return other("start failed (driver blocked / bad binary?): ");
    return {};
  }

  ServiceStatus stop(std::string_view service) override {
    win32::ServiceHandleOwner manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // A failure to reach the manager is sorted by service_error here, so AccessDenied can come
    // from this step as well as from opening the service.
    if (!manager) return std::unexpected(service_error(::GetLastError()));
    const std::wstring name = win32::widen(service);
    win32::ServiceHandleOwner handle(::OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP));
    if (!handle) return std::unexpected(service_error(::GetLastError()));
    SERVICE_STATUS status{};
    // A service that is not active is already where the caller wants it, so that one error counts
    // as success.
    if (!::ControlService(handle.get(), SERVICE_CONTROL_STOP, &status) && ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
      return std::unexpected(service_error(::GetLastError()));
    return {};
  }
};

}  // namespace

std::unique_ptr<ServiceManager> make_system_service_manager() { return std::make_unique<Win32ServiceManager>(); }

}  // namespace kestrova::platform
