#pragma once

// Power messages that the test delivers: each live subscription's handler runs on the test's
// thread, in the order of subscribing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/power.h"

namespace kestrova::platform {

class FakePowerEvents final : public PowerEvents {
 public:
  FakePowerEvents();
  ~FakePowerEvents() override;

  // Delivers one message to every live subscription.
  void deliver(PowerEvent event);
  std::size_t live_subscriptions() const;
  // Every message delivered, in order.
  std::vector<PowerEvent> delivered() const;

  std::unique_ptr<PowerSubscription> subscribe(Handler handler) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrova::platform
