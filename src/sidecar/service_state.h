#pragma once

// Reading the engine service's state and starting it without elevation.

#include <string>
#include <string_view>

#include "platform/service_manager.h"

namespace kestrova::sidecar {

inline constexpr std::string_view kEngineServiceName = "KestrovaEngine";

// "not_installed", "stopped", "running", "other".
std::string_view service_state_name(platform::ServiceState state);

platform::ServiceState query_service_state(platform::ServiceManager& services);
platform::ServiceStatus start_engine_service(platform::ServiceManager& services);
std::string service_error_text(const platform::ServiceError& error);

}  // namespace kestrova::sidecar
