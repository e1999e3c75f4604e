#pragma once

// Elevation for tests: whether the program counts as elevated is set by the test; every launch is
// recorded and answered by the test's handler (the elevated copy's work), or refused.

#include <functional>
#include <mutex>
#include <vector>

#include "platform/elevation.h"

namespace kestrova::platform {

class FakeElevation final : public Elevation {
 public:
  struct Launch {
    std::filesystem::path file;
    std::string parameters;
    bool waited = false;
  };
  // What a started program does; its exit code, nothing when unreadable (ignored for launches
  // that are not waited on).
  using Handler = std::function<SystemResult<std::optional<std::uint32_t>>(const Launch&)>;

  void set_elevated(bool on);
  void set_executable(SystemResult<std::filesystem::path> path);
  // Without a handler every launch succeeds and does nothing.
  void on_launch(Handler handler);
  std::vector<Launch> launches() const;

  bool is_elevated() override;
  SystemResult<std::filesystem::path> own_executable() override;
  SystemStatus launch(const std::filesystem::path& file, std::string_view parameters) override;
  SystemResult<std::optional<std::uint32_t>> run_and_wait(const std::filesystem::path& file,
                                                          std::string_view parameters) override;

 private:
  SystemResult<std::optional<std::uint32_t>> record(Launch launch);

  mutable std::mutex mutex_;
  bool elevated_ = false;
  SystemResult<std::filesystem::path> executable_ = std::filesystem::path("/opt/kestrova/kestrova");
  Handler handler_;
  std::vector<Launch> launches_;
};

}  // namespace kestrova::platform
