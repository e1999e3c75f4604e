#pragma once

// A stand-in for the program's command dispatcher: a handful of commands that answer at once,
// later, with an error, or never.

#include <mutex>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "json/writer.h"

namespace kestrova::host::testing {

class FakeCommandSink final : public CommandSink {
 public:
  // echo: answers its arguments. fail: answers the error text of `message`. later: answers when
  // the test calls answer_held. drop: lets the responder go unanswered.
  bool dispatch(CommandCall&& call, Responder&& responder) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(call.name);
    if (call.name == "echo") {
      calls_.push_back(call.name);
      responder.answer_value(call.args);
      return true;
    }
    if (call.name == "fail") {
      calls_.push_back(call.name);
      const json::Value* message = call.args.find("message");
      responder.answer_error(message && message->is_string() ? message->as_string() : "it failed");
      return true;
    }
    if (call.name == "later") {
      calls_.push_back(call.name);
      held_.push_back(std::move(responder));
      return true;
    }
    if (call.name == "drop") {
      calls_.push_back(call.name);
      Responder dropped = std::move(responder);
      return true;
    }
    return false;
  }

  void answer_held(const json::Value& value) {
    std::vector<Responder> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (Responder& r : held) r.answer_value(value);
  }

  // Calls of the commands above.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Every name asked for, commands or not.
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> seen_;
  std::vector<Responder> held_;
};

}  // namespace kestrova::host::testing
