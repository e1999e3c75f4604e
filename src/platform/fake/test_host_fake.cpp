/*
 * Supplies scripted answers about process tokens, file signers and logged hardware errors. The
 * test sets the answers, and the code under test asks for them through the query methods. Token
 * lookups by process and log queries are also recorded for the test to inspect. Each fake guards
 * its own state with its own mutex.
 */
#include "platform/fake/test_host_fake.h"

#include <chrono>

namespace kestrova::platform {

Result<TokenInfo> FakeTokens::own() {
  std::lock_guard lock(mutex_);
  return own_;
}

Result<TokenInfo> FakeTokens::of_process(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  asked_.push_back(pid);
  auto it = processes_.find(pid);
  // A process without an answer of its own gets the shared one set by set_other, so a test needs
  // set_process only for exceptions.
  return it != processes_.end() ? it->second : other_;
}

void FakeTokens::set_own(Result<TokenInfo> info) {
  std::lock_guard lock(mutex_);
  own_ = std::move(info);
}

void FakeTokens::set_other(Result<TokenInfo> info) {
  std::lock_guard lock(mutex_);
  other_ = std::move(info);
}

void FakeTokens::set_process(std::uint32_t pid, Result<TokenInfo> info) {
  std::lock_guard lock(mutex_);
  processes_.insert_or_assign(pid, std::move(info));
}

std::vector<std::uint32_t> FakeTokens::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::optional<std::string> FakeSigners::signer_certificate(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  auto it = certificates_.find(file);
  if (it == certificates_.end()) return std::nullopt;
  return it->second;
}

void FakeSigners::set(const std::filesystem::path& file, std::optional<std::string> certificate) {
  std::lock_guard lock(mutex_);
  // Passing no certificate removes the entry, so the file then reads as unsigned, just like one
  // that was never set.
  if (certificate) certificates_.insert_or_assign(file, *certificate);
  else certificates_.erase(file);
}

std::string render_hardware_error(std::uint64_t record_id, int level, std::uint64_t time_ms, std::uint32_t event_id) {
  // The values are joined in without escaping; the numeric parameters cannot contain markup
  // characters.
  return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
         "<Provider Name='Microsoft-Windows-WHEA-Logger'/><EventID>" +
         std::to_string(event_id) + "</EventID><Level>" + std::to_string(level) + "</Level><TimeCreated SystemTime='" +
         format_event_time(time_ms) + "'/><EventRecordID>" + std::to_string(record_id) +
         "</EventRecordID></System></Event>";
}

Result<std::vector<std::string>> FakeHardwareErrorLog::query(const HardwareErrorQuery& q) {
  std::lock_guard lock(mutex_);
  queries_.push_back(q);
  // The query is already recorded here, and the error stays set, so each query fails until
  // set_error clears it.
  if (error_) return fail(*error_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // Checked before matching, so a limit of zero returns nothing. Events stand last added first:
    // after adding records 5, 6 and 7 at level 2, a query After 5 with a limit of 1 returns only
    // 7.
    if (out.size() >= q.max) break;
    bool level_ok = e.level >= 1 && e.level <= 3;
    bool match = false;
    switch (q.kind) {
      case HardwareErrorQuery::Kind::After: match = level_ok && e.record_id > q.after; break;
      case HardwareErrorQuery::Kind::Within: match = level_ok && now_ms_ - e.time_ms <= q.within_ms; break;
      // This kind ignores the level, unlike the others, which accept levels 1 to 3 only.
      case HardwareErrorQuery::Kind::Newest: match = true; break;
    }
    if (match) out.push_back(render_hardware_error(e.record_id, e.level, e.time_ms, e.event_id));
  }
  return out;
}

void FakeHardwareErrorLog::set_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void FakeHardwareErrorLog::add(std::uint64_t record_id, int level, std::uint64_t time_ms, std::uint32_t event_id) {
  std::lock_guard lock(mutex_);
  // Inserting at the front gives query its order. Nothing is sorted by record id or time, so tests
  // must add the oldest event first.
  events_.insert(events_.begin(), Stored{record_id, level, time_ms, event_id});
}

void FakeHardwareErrorLog::set_now_ms(std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  now_ms_ = now_ms;
}

std::vector<HardwareErrorQuery> FakeHardwareErrorLog::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace kestrova::platform
