// The Service Control Manager as the elevated service tool uses it: one system call per step.

#include <windows.h>
// After windows.h, which the following need.
#include <sddl.h>

#include <vector>

#include "platform/service_control.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

// Wraps service control calls so that each failure comes back as a code with its message. Control
// runs from connect to a connection, whose open or create gives a service handle, on which the
// single operations work. The access mask passed at each of these steps decides what the handle
// may do later; an operation outside it fails with the system's error. Nothing here retries or
// waits for a state change, so the order of steps and any polling belong to the caller.
SystemError last_error() {
  const DWORD code = ::GetLastError();
  return SystemError{code, win32::error_message(code)};
}

SystemStatus checked(BOOL ok) {
  if (!ok) return std::unexpected(last_error());
  return {};
}

class Win32ServiceHandle final : public ServiceHandle {
 public:
  explicit Win32ServiceHandle(SC_HANDLE h) : h_(h) {}

  // Gives the raw Windows state number, pending states included, for the caller to compare.
  SystemResult<std::uint32_t> current_state() override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(h_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed))
      return std::unexpected(last_error());
    return static_cast<std::uint32_t>(status.dwCurrentState);
  }

  // Success means the start request was accepted; the service may still be starting, which
  // current_state shows.
  SystemStatus start() override { return checked(::StartServiceW(h_.get(), 0, nullptr)); }

  // Returns once the service has taken the stop request, which can be well before it has stopped.
  // The status filled in by the call is dropped, so a caller that needs the end polls
  // current_state.
  SystemStatus send_stop() override {
    SERVICE_STATUS status{};
    return checked(::ControlService(h_.get(), SERVICE_CONTROL_STOP, &status));
  }

  // Only marks the service for deletion. Its entry goes when the service has stopped and all open
  // handles to it are closed, this object's own included.
  SystemStatus remove() override { return checked(::DeleteService(h_.get())); }

  SystemStatus set_description(std::string_view description) override {
    std::wstring text = win32::widen(description);
    SERVICE_DESCRIPTIONW info{text.data()};
    return checked(::ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, &info));
  }

  SystemStatus set_failure_actions(const FailureActions& actions) override {
    std::vector<SC_ACTION> list;
    // The type is cast by number, so the values of a.type must match those of SC_ACTION_TYPE. The
    // order is kept: the first failure runs the first action, the second failure the next.
    for (const auto& a : actions.actions) list.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(a.type), a.delay_ms});
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = actions.reset_period_s;
    // Null leaves a stored reboot message or command as it is; it does not clear it.
    info.lpRebootMsg = nullptr;
    info.lpCommand = nullptr;
    info.cActions = static_cast<DWORD>(list.size());
    info.lpsaActions = list.data();
    return checked(::ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &info));
  }

  SystemStatus set_failure_actions_flag(bool on) override {
    // When on, the failure actions also run if the service stops by itself with an error code, not
    // only when its process dies without reporting a stop.
    SERVICE_FAILURE_ACTIONS_FLAG flag{on ? TRUE : FALSE};
    return checked(::ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  }

  SystemStatus clear_dependencies() override {
    // Dependencies are a list of strings closed by an extra null, so two nulls are the empty list.
    // A null pointer would mean no change and keep the old ones, as it does for the other
    // arguments of this call.
    static const wchar_t kNone[2] = {L'\0', L'\0'};
    return checked(::ChangeServiceConfigW(h_.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                          nullptr, nullptr, kNone, nullptr, nullptr, nullptr));
  }

  // Returns the access list as SDDL text, the form write_dacl takes. DaclError names the step that
  // failed; for ZeroSize it holds no system error, because the size query's own code is not kept.
  std::expected<std::string, DaclError> read_dacl() override {
    DWORD needed = 0;
    // Asked with no room only to learn the size; that call's failure is expected.
    (void)::QueryServiceObjectSecurity(h_.get(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) return std::unexpected(DaclError{DaclStep::ZeroSize, {}});
    std::vector<BYTE> buffer(needed, 0);
    if (!::QueryServiceObjectSecurity(h_.get(), DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
      return std::unexpected(DaclError{DaclStep::Query, last_error()});
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &text, nullptr))
      return std::unexpected(DaclError{DaclStep::ToText, last_error()});
    std::string out = win32::narrow(text);
    ::LocalFree(text);
    return out;
  }

  std::expected<void, DaclError> write_dacl(std::string_view sddl) override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring text = win32::widen(sddl);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      return std::unexpected(DaclError{DaclStep::FromText, last_error()});
    const BOOL ok = ::SetServiceObjectSecurity(h_.get(), DACL_SECURITY_INFORMATION, descriptor);
    // The error is read before LocalFree, which could replace it; the descriptor is then freed on
    // success and failure alike.
    const SystemError error = ok ? SystemError{} : last_error();
    ::LocalFree(descriptor);
    if (!ok) return std::unexpected(DaclError{DaclStep::Apply, error});
    return {};
  }

 private:
  win32::ServiceHandleOwner h_;
};

class Win32Connection final : public ServiceManagerConnection {
 public:
  explicit Win32Connection(SC_HANDLE h) : h_(h) {}

  SystemResult<std::unique_ptr<ServiceHandle>> open(std::string_view name, std::uint32_t access) override {
    const std::wstring wide = win32::widen(name);
    SC_HANDLE h = ::OpenServiceW(h_.get(), wide.c_str(), access);
    if (!h) return std::unexpected(last_error());
    return std::make_unique<Win32ServiceHandle>(h);
  }

  // The command line is stored as given, so quotes around a path with blanks must already be in
  // it. The null account makes the service run as LocalSystem, and no dependencies are set.
  SystemResult<std::unique_ptr<ServiceHandle>> create(const ServiceRegistration& r, std::uint32_t access) override {
    const std::wstring name = win32::widen(r.name);
    const std::wstring display = win32::widen(r.display_name);
    const std::wstring image = win32::widen(r.command_line);
    SC_HANDLE h = ::CreateServiceW(h_.get(), name.c_str(), display.c_str(), access, r.type, r.start_type,
                                   r.error_control, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!h) return std::unexpected(last_error());
    return std::make_unique<Win32ServiceHandle>(h);
  }

 private:
  win32::ServiceHandleOwner h_;
};

class Win32ServiceControl final : public ServiceControl {
 public:
  SystemResult<std::unique_ptr<ServiceManagerConnection>> connect(std::uint32_t access) override {
    // The two nulls choose this machine and its active service database.
    SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, access);
    if (!h) return std::unexpected(last_error());
    return std::make_unique<Win32Connection>(h);
  }
};

}  // namespace

std::unique_ptr<ServiceControl> make_system_service_control() { return std::make_unique<Win32ServiceControl>(); }

}  // namespace kestrova::platform
