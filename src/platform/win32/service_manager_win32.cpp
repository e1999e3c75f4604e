// The Service Control Manager, as far as an unelevated program goes: read a service's state,
// start it, stop it.

#include "platform/service_manager.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

// One service-manager handle, closed when the owner ends.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_) ::CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

ServiceError service_error(DWORD code) {
  ServiceErrorKind kind = ServiceErrorKind::Other;
  if (code == ERROR_ACCESS_DENIED) kind = ServiceErrorKind::AccessDenied;
  if (code == ERROR_SERVICE_DOES_NOT_EXIST) kind = ServiceErrorKind::NotInstalled;
  return ServiceError{kind, win32::error_text(code)};
}

class Win32ServiceManager final : public ServiceManager {
 public:
  ServiceState query_state(std::string_view service) override {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return ServiceState::NotInstalled;
    const std::wstring name = win32::widen(service);
    ScHandle handle(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!handle) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? ServiceState::NotInstalled : ServiceState::Other;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed)) {
      return ServiceState::Other;
    }
    if (status.dwCurrentState == SERVICE_RUNNING) return ServiceState::Running;
    if (status.dwCurrentState == SERVICE_STOPPED) return ServiceState::Stopped;
    return ServiceState::Other;
  }

  ServiceStatus start(std::string_view service) override {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return std::unexpected(service_error(::GetLastError()));
    const std::wstring name = win32::widen(service);
    ScHandle handle(::OpenServiceW(manager.get(), name.c_str(), SERVICE_START));
    if (!handle) return std::unexpected(service_error(::GetLastError()));
    if (!::StartServiceW(handle.get(), 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
      return std::unexpected(service_error(::GetLastError()));
    return {};
  }

  ServiceStatus stop(std::string_view service) override {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return std::unexpected(service_error(::GetLastError()));
    const std::wstring name = win32::widen(service);
    ScHandle handle(::OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP));
    if (!handle) return std::unexpected(service_error(::GetLastError()));
    SERVICE_STATUS status{};
    if (!::ControlService(handle.get(), SERVICE_CONTROL_STOP, &status) && ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
      return std::unexpected(service_error(::GetLastError()));
    return {};
  }
};

}  // namespace

std::unique_ptr<ServiceManager> make_system_service_manager() { return std::make_unique<Win32ServiceManager>(); }

}  // namespace kestrova::platform
