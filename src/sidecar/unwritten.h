#pragma once

// Writes of the user's files that the disk refused (full, locked, gone), kept in memory and tried
// again until they land: on a timer while any is kept, before every settings save and at quit.
// Nothing learned or measured is dropped because a write failed once.
//
//   ctx.smart.unwritten().keep({.key = "models.json", .write = [&] { return write_pending(); }});
//   spawn_unwritten_retry(ctx);                 // the timer, when none runs yet
//   (void)ctx.smart.unwritten().retry();        // blocking; before a save, at quit

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"

namespace kestrova::sidecar {

inline constexpr auto kUnwrittenRetryInterval = std::chrono::seconds(30);

class UnwrittenFiles {
 public:
  struct Write {
    // Names the write; keeping the same key again replaces the earlier write.
    std::string key;
    // The whole write, blocking; run again until it succeeds.
    std::function<Status()> write;
    // Run once, after the write that succeeds (an announcement).
    std::function<void()> landed = {};
    // What the write holds, for readers that want it before it lands (a report to open).
    std::optional<json::Value> content = std::nullopt;
  };

  void keep(Write write);
  // Blocking: tries every kept write once, in the order they were first kept; the ones that
  // fail stay. How many are still kept.
  std::size_t retry();
  std::size_t size() const;
  // The keys of the writes still kept, in the order they were first kept.
  std::vector<std::string> keys() const;
  std::optional<json::Value> content(std::string_view key) const;

  // Called, outside every lock here, each time a retry lands the last kept write (whoever ran it:
  // the timer, a save, a quit); none by default. Cleared by its owner before it goes: clearing
  // waits for a call under way.
  void set_on_emptied(std::function<void()> on_emptied);

  // The retry timer: `start_timer` is true for the one caller that is to start it; `stop_timer`
  // ends it only when nothing is kept (otherwise the timer goes on).
  bool start_timer();
  bool stop_timer();

 private:
  mutable std::mutex mutex_;
  // One retry at a time, so that a write never runs twice at once.
  std::mutex retry_mutex_;
  std::vector<std::shared_ptr<Write>> kept_;
  bool timer_ = false;
  std::mutex on_emptied_mutex_;
  std::function<void()> on_emptied_;
};

}  // namespace kestrova::sidecar
