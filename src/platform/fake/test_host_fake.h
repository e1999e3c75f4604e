#pragma once

// The test's machine questions for tests: every answer is set by the test, and the hardware-error
// log answers from a list of rendered events (or an error).

#include <atomic>
#include <map>
#include <mutex>

#include "platform/test_host.h"

namespace kestrova::platform {

class FakeTokens final : public Tokens {
 public:
  Result<TokenInfo> own() override;
  Result<TokenInfo> of_process(std::uint32_t pid) override;

  void set_own(Result<TokenInfo> info);
  // Every other process answers `other` unless it has an answer of its own.
  void set_other(Result<TokenInfo> info);
  void set_process(std::uint32_t pid, Result<TokenInfo> info);
  std::vector<std::uint32_t> asked() const;

 private:
  mutable std::mutex mutex_;
  Result<TokenInfo> own_ = TokenInfo{};
  Result<TokenInfo> other_ = TokenInfo{};
  std::map<std::uint32_t, Result<TokenInfo>> processes_;
  std::vector<std::uint32_t> asked_;
};

class FakeSigners final : public Signers {
 public:
  std::optional<std::string> signer_certificate(const std::filesystem::path& file) override;
  void set(const std::filesystem::path& file, std::optional<std::string> certificate);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::string> certificates_;
};

class FakeMainsPower final : public MainsPower {
 public:
  bool on_ac_power() override { return on_mains_.load(); }
  void set(bool on_mains) { on_mains_ = on_mains; }

 private:
  std::atomic<bool> on_mains_{true};
};

class FakeHardwareErrorLog final : public HardwareErrorLog {
 public:
  // Answers every query from `events` (XML texts, newest first), filtered as the real log would
  // by record id, time and level (read back from the XML with `reader`).
  Result<std::vector<std::string>> query(const HardwareErrorQuery& query) override;

  void set_error(std::optional<std::string> error);
  // Adds one event (its record id, level and Unix ms time) to the front.
  void add(std::uint64_t record_id, int level, std::uint64_t time_ms, std::uint32_t event_id = 17);
  void set_now_ms(std::uint64_t now_ms);
  std::vector<HardwareErrorQuery> queries() const;

 private:
  struct Stored {
    std::uint64_t record_id;
    int level;
    std::uint64_t time_ms;
    std::uint32_t event_id;
  };
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<Stored> events_;
  std::uint64_t now_ms_ = 0;
  std::vector<HardwareErrorQuery> queries_;
};

// One event in the event log's XML shape.
std::string render_hardware_error(std::uint64_t record_id, int level, std::uint64_t time_ms, std::uint32_t event_id);

}  // namespace kestrova::platform
