#include "platform/service_control.h"

namespace kestrova::platform {

std::string system_error_text(const SystemError& error) {
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace kestrova::platform
