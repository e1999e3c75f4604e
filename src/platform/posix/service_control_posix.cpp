#include "platform/service_control.h"

namespace kestrova::platform {

namespace {

// Linux has no service manager the engine registers with: the program starts the engine itself.
class NoServiceControl final : public ServiceControl {
 public:
  SystemResult<std::unique_ptr<ServiceManagerConnection>> connect(std::uint32_t) override {
    return std::unexpected(SystemError{kErrorNotSupported, "the engine service exists on Windows only"});
  }
};

}  // namespace

std::unique_ptr<ServiceControl> make_system_service_control() { return std::make_unique<NoServiceControl>(); }

}  // namespace kestrova::platform
