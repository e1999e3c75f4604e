/*
 * The Linux side of elevation: it finds the running program through /proc, reports no elevation
 * and answers both ways of launching with the same refusal.
 */
#include <cerrno>
#include <cstring>

#include "platform/elevation.h"

namespace kestrova::platform {

namespace {

constexpr std::string_view kWindowsOnly =
    "the engine service and the driver installer exist on Windows only; on Linux Kestrova starts the engine itself";

class PosixElevation final : public Elevation {
 public:
  // Fixed, whatever user the process runs as.
  bool is_elevated() override { return false; }

  SystemResult<std::filesystem::path> own_executable() override {
    std::error_code ec;
    // The kernel's link to the running program, independent of argv[0], PATH and the working
    // directory.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(SystemError{static_cast<std::uint32_t>(ec.value()), ec.message()});
    return exe;
  }

  // Starts nothing and ignores its arguments; callers must handle the error.
  SystemStatus launch(const std::filesystem::path&, std::string_view) override { return std::unexpected(refusal()); }
  SystemResult<std::optional<std::uint32_t>> run_and_wait(const std::filesystem::path&, std::string_view) override {
    return std::unexpected(refusal());
  }

 private:
  static SystemError refusal() { return SystemError{kErrorNotSupported, std::string(kWindowsOnly)}; }
};

}  // namespace

std::unique_ptr<Elevation> make_system_elevation() { return std::make_unique<PosixElevation>(); }

}  // namespace kestrova::platform
