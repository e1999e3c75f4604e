/*
 * Answers elevation questions from values the test sets and starts no real program. Both ways of
 * launching go through one helper, which records the launch and lets the test's handler decide the
 * outcome; one mutex guards the shared state.
 */
#include "platform/fake/elevation_fake.h"

namespace kestrova::platform {

void FakeElevation::set_elevated(bool on) {
  std::lock_guard lock(mutex_);
  elevated_ = on;
}

void FakeElevation::set_executable(SystemResult<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}

void FakeElevation::on_launch(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<FakeElevation::Launch> FakeElevation::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

bool FakeElevation::is_elevated() {
  std::lock_guard lock(mutex_);
  return elevated_;
}

SystemResult<std::filesystem::path> FakeElevation::own_executable() {
  std::lock_guard lock(mutex_);
  return executable_;
}

SystemStatus FakeElevation::launch(const std::filesystem::path& file, std::string_view parameters) {
  auto done = record(Launch{file, std::string(parameters), false});
  // Just the error is passed on: this launch does not wait, so the handler's exit code is dropped.
  if (!done) return std::unexpected(done.error());
  return {};
}

SystemResult<std::optional<std::uint32_t>> FakeElevation::run_and_wait(const std::filesystem::path& file,
                                                                        std::string_view parameters) {
  return record(Launch{file, std::string(parameters), true});
}

SystemResult<std::optional<std::uint32_t>> FakeElevation::record(Launch launch) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a refused launch is listed and the handler finds its
    // own launch in launches().
    launches_.push_back(launch);
    handler = handler_;
  }
  // The handler runs unlocked: it may act on other fakes (register a service) or look back here.
  if (!handler) return std::optional<std::uint32_t>(0);
  return handler(launch);
}

}  // namespace kestrova::platform
