/*
 * Keeps a list of subscribers and calls their handlers directly from `deliver`. The list lives in
 * a shared block that subscriptions reach through a weak pointer, so a subscription may be
 * destroyed after the FakePowerEvents. The block's mutex guards the list and the history but is
 * not held while a handler runs.
 */
#include "platform/fake/power_fake.h"

#include <algorithm>
#include <functional>

namespace kestrova::platform {

struct FakePowerEvents::Shared {
  struct Entry {
    std::uint64_t id;
    // Shared with the copy made in `deliver`, so a handler that ends its own subscription is not
    // destroyed while running.
    std::shared_ptr<Handler> handler;
  };
  mutable std::mutex mutex;
  std::vector<Entry> subscribers;
  std::vector<PowerEvent> delivered;
  std::uint64_t next_id = 1;

  // Takes the mutex itself, so the caller must not hold it.
  bool live(std::uint64_t id) const {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(subscribers, [&](const Entry& e) { return e.id == id; });
  }
};

FakePowerEvents::FakePowerEvents() : shared_(std::make_shared<Shared>()) {}
FakePowerEvents::~FakePowerEvents() = default;

namespace {

class FakeSubscription final : public PowerSubscription {
 public:
  explicit FakeSubscription(std::function<void()> release) : release_(std::move(release)) {}
  ~FakeSubscription() override { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace

void FakePowerEvents::deliver(PowerEvent event) {
  std::vector<Shared::Entry> targets;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->delivered.push_back(event);
    // Copied so that handlers can subscribe or unsubscribe without a deadlock; one added during a
    // delivery first hears the next message.
    targets = shared_->subscribers;
  }
  // A handler may end its own or another subscription: that one then hears nothing more.
  for (const auto& t : targets) {
    if (shared_->live(t.id)) (*t.handler)(event);
  }
}

std::size_t FakePowerEvents::live_subscriptions() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->subscribers.size();
}

std::vector<PowerEvent> FakePowerEvents::delivered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->delivered;
}

std::unique_ptr<PowerSubscription> FakePowerEvents::subscribe(Handler handler) {
  std::lock_guard lock(shared_->mutex);
  auto id = shared_->next_id++;
  shared_->subscribers.push_back({id, std::make_shared<Handler>(std::move(handler))});
  std::weak_ptr<Shared> weak = shared_;
  return std::make_unique<FakeSubscription>([weak, id] {
    if (auto shared = weak.lock()) {
      std::lock_guard lock(shared->mutex);
      std::erase_if(shared->subscribers, [&](const Shared::Entry& e) { return e.id == id; });
    }
  });
}

}  // namespace kestrova::platform
