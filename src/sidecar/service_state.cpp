/*
 * Ties the generic service manager to the engine's service name and turns states and errors into
 * text. The query and the start pass the manager's answer through unchanged, so callers such as
 * the installer decide what an error kind means to them.
 */
#include "sidecar/service_state.h"

namespace kestrova::sidecar {

std::string_view service_state_name(platform::ServiceState state) {
  switch (state) {
    case platform::ServiceState::NotInstalled:
      return "not_installed";
    case platform::ServiceState::Stopped:
      return "stopped";
    case platform::ServiceState::Running:
      return "running";
    case platform::ServiceState::Other:
      return "other";
  }
  // Reached only by a value outside the enumerators, which reads the same as Other.
  return "other";
}

platform::ServiceState query_service_state(platform::ServiceManager& services) {
  return services.query_state(kEngineServiceName);
}

platform::ServiceStatus start_engine_service(platform::ServiceManager& services) {
  return services.start(kEngineServiceName);
}

std::string service_error_text(const platform::ServiceError& error) {
  switch (error.kind) {
    case platform::ServiceErrorKind::AccessDenied:
      return "access denied opening the service (non-elevated token; the service DACL was not widened — reinstall "
             "to widen it)";
    case platform::ServiceErrorKind::NotInstalled:
      return "service is not installed";
    case platform::ServiceErrorKind::Other:
      // Only this kind shows the manager's own message; the two above use fixed wording.
      return error.message;
  }
  return error.message;
}

}  // namespace kestrova::sidecar
