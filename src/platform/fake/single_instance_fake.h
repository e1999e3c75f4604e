#pragma once

// The single-instance guard for tests: guards made over one FakeInstanceHost see each other, as
// copies of the program in one session would. A second launch is handed to the first's handler on
// the caller's thread.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/single_instance.h"

namespace kestrova::platform {

class FakeInstanceHost {
 public:
  // While false, a held guard cannot be told about later launches (they come out unreachable).
  void set_reachable(bool reachable);
  bool held() const;

 private:
  friend class FakeSingleInstance;
  struct Holder {
    SecondLaunchHandler handler;
  };

  mutable std::mutex mutex_;
  std::shared_ptr<Holder> holder_;
  bool reachable_ = true;
};

class FakeSingleInstance final : public SingleInstance {
 public:
  explicit FakeSingleInstance(std::shared_ptr<FakeInstanceHost> host) : host_(std::move(host)) {}

  // The next claim fails with this text.
  void fail_next(std::string error) { error_ = std::move(error); }

  Result<InstanceClaim> claim(const LaunchRequest& self, SecondLaunchHandler on_second_launch) override;

 private:
  std::shared_ptr<FakeInstanceHost> host_;
  std::optional<std::string> error_;
};

}  // namespace kestrova::platform
