#include "platform/service_manager.h"

namespace kestrova::platform {

namespace {

// The engine never runs as a system service on Linux: every service reads as not installed, so
// supervision always runs its own engine here.
class NoServiceManager final : public ServiceManager {
 public:
  ServiceState query_state(std::string_view) override { return ServiceState::NotInstalled; }
  ServiceStatus start(std::string_view) override { return not_installed(); }
  ServiceStatus stop(std::string_view) override { return not_installed(); }
  bool installs_services() const override { return false; }

 private:
  static ServiceStatus not_installed() {
    return std::unexpected(ServiceError{ServiceErrorKind::NotInstalled, "the service is not installed"});
  }
};

}  // namespace

std::unique_ptr<ServiceManager> make_system_service_manager() { return std::make_unique<NoServiceManager>(); }

}  // namespace kestrova::platform
