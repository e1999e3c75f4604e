/*
 * Stands in for downloading and installing updates on Linux, where the package manager does that
 * work. Requests that can carry an error fail at once with the same explanation, and nothing
 * touches the network, the disk or other processes. The two factories at the end hand out these
 * stateless objects.
 */
#include "platform/update_host.h"

namespace kestrova::platform {

namespace {

constexpr std::string_view kPackageManager =
    "Kestrova updates on Linux come from the system's package manager";

class NoDownloader final : public Downloader {
 public:
  std::expected<std::string, DownloadError> get(std::string_view) override {
    return std::unexpected(DownloadError{DownloadError::Kind::Request, std::string(kPackageManager)});
  }
};

class NoUpdateHost final : public UpdateHost {
 public:
  SystemResult<std::filesystem::path> protected_folder() override { return std::unexpected(refusal()); }
  SystemStatus copy_file(const std::filesystem::path&, const std::filesystem::path&) override {
    return std::unexpected(refusal());
  }
  // This result has no room for an error, so the refusal shows as false without waiting for the
  // given time.
  bool wait_for_exit(std::uint32_t, std::chrono::milliseconds) override { return false; }
  std::uint32_t end_processes_of(const std::filesystem::path&) override { return 0; }
  SystemResult<std::uint32_t> install_package(const std::filesystem::path&) override { return std::unexpected(refusal()); }
  SystemStatus start_as_user(const std::filesystem::path&) override { return std::unexpected(refusal()); }

 private:
  // Builds a new error for each call, so the refusing methods share one code and one text.
  static SystemError refusal() { return SystemError{kErrorNotSupported, std::string(kPackageManager)}; }
};

}  // namespace

std::unique_ptr<Downloader> make_system_downloader() { return std::make_unique<NoDownloader>(); }
std::unique_ptr<UpdateHost> make_system_update_host() { return std::make_unique<NoUpdateHost>(); }

}  // namespace kestrova::platform
