/*
 * Decides which of several claims over one shared host is the primary. The first claim stores its
 * handler in the host and gets a guard; later ones are passed to that handler, or come out
 * unreachable. Destroying the guard frees the host for a new claim.
 */
#include "platform/fake/single_instance_fake.h"

#include <utility>

namespace kestrova::platform {

namespace {

class FakeGuard final : public InstanceGuard {
 public:
  explicit FakeGuard(std::function<void()> release) : release_(std::move(release)) {}
  // The release locks the host's mutex, so a guard must not be destroyed while that mutex is held.
  ~FakeGuard() override { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace

void FakeInstanceHost::set_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

bool FakeInstanceHost::held() const {
  std::lock_guard lock(mutex_);
  return holder_ != nullptr;
}

Result<InstanceClaim> FakeSingleInstance::claim(const LaunchRequest& self, SecondLaunchHandler on_second_launch) {
  if (auto error = std::exchange(error_, std::nullopt)) return fail(std::move(*error));
  std::shared_ptr<FakeInstanceHost::Holder> holder;
  {
    std::lock_guard lock(host_->mutex_);
    if (!host_->holder_) {
      auto mine = std::make_shared<FakeInstanceHost::Holder>(FakeInstanceHost::Holder{std::move(on_second_launch)});
      host_->holder_ = mine;
      auto host = host_;
      // The captured host keeps the shared state alive for as long as the guard, even if the
      // FakeSingleInstance is gone.
      auto release = [host, mine] {
        std::lock_guard released(host->mutex_);
        if (host->holder_ == mine) host->holder_.reset();
      };
      return InstanceClaim{InstanceRole::Primary, std::make_unique<FakeGuard>(release)};
    }
    if (!host_->reachable_) return InstanceClaim{InstanceRole::Unreachable, nullptr};
    // This copy keeps the handler alive after unlocking, even if the primary's guard is released
    // meanwhile.
    holder = host_->holder_;
  }
  // Outside the lock, so that the handler may look at the host.
  if (holder->handler) holder->handler(self);
  return InstanceClaim{InstanceRole::Secondary, nullptr};
}

}  // namespace kestrova::platform
