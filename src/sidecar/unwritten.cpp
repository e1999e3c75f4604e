/*
 * Holds refused writes in a list, one per key, and runs them again on request. A retry works on a
 * copy of the list, so a slow write does not block keep or the readers. The shared pointer, not
 * the key, tells which entry a successful write removes.
 */
#include "sidecar/unwritten.h"

#include <algorithm>

namespace kestrova::sidecar {

void UnwrittenFiles::keep(Write write) {
  auto kept = std::make_shared<Write>(std::move(write));
  std::lock_guard lock(mutex_);
  auto same = std::ranges::find_if(kept_, [&](const auto& w) { return w->key == kept->key; });
  if (same != kept_.end()) {
    *same = std::move(kept);
  } else {
    kept_.push_back(std::move(kept));
  }
}

std::size_t UnwrittenFiles::retry() {
  // Held through the writes and the callbacks, so none of them may call retry itself.
  std::lock_guard retrying(retry_mutex_);
  std::vector<std::shared_ptr<Write>> writes;
  {
    std::lock_guard lock(mutex_);
    writes = kept_;
  }
  for (const auto& w : writes) {
    if (!w->write()) continue;
    {
      std::lock_guard lock(mutex_);
      // A write kept again meanwhile under the same key stays: it holds something newer.
      std::erase(kept_, w);
    }
    if (w->landed) w->landed();
  }
  // Counted after the landed calls: a write kept meanwhile counts too and holds back the emptied
  // call.
  const std::size_t left = size();
  if (!writes.empty() && left == 0) {
    std::lock_guard calling(on_emptied_mutex_);
    if (on_emptied_) on_emptied_();
  }
  return left;
}

void UnwrittenFiles::set_on_emptied(std::function<void()> on_emptied) {
  std::lock_guard lock(on_emptied_mutex_);
  on_emptied_ = std::move(on_emptied);
}

std::size_t UnwrittenFiles::size() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

std::vector<std::string> UnwrittenFiles::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& w : kept_) out.push_back(w->key);
  return out;
}

std::optional<json::Value> UnwrittenFiles::content(std::string_view key) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : kept_)
    if (w->key == key) return w->content;
  return std::nullopt;
}

bool UnwrittenFiles::start_timer() {
  std::lock_guard lock(mutex_);
  if (timer_ || kept_.empty()) return false;
  timer_ = true;
  return true;
}

// Check and flag change in one hold: a write kept just before keeps the timer going, and one kept
// just after finds the flag cleared, so start_timer answers true.
bool UnwrittenFiles::stop_timer() {
  std::lock_guard lock(mutex_);
  if (!kept_.empty()) return false;
  timer_ = false;
  return true;
}

}  // namespace kestrova::sidecar
