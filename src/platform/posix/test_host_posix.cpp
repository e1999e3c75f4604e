// The Linux layer of the test's machine questions (see platform/test_host.h).

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/test_host.h"

namespace kestrova::platform {

namespace {

// Reads at most `limit` bytes in one go and trusts gcount rather than the file's reported size,
// because /proc and sysfs files do not report their real length. Longer content is cut off without
// an error; nullopt means only that the file could not be opened, so an empty file gives an empty
// string.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit = 1 << 16) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// Kernel attribute files end their value with a newline: "Mains\n" becomes "Mains", which can then
// be compared exactly. Leading blanks stay.
std::string first_line_trimmed(std::string text) {
  auto nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.pop_back();
  return text;
}

// Answers for this process and for others by the effective user id, so both go through info() and
// follow the same rule.
class PosixTokens final : public Tokens {
 public:
  explicit PosixTokens(bool root_is_elevated) : root_is_elevated_(root_is_elevated) {}

  Result<TokenInfo> own() override { return info(::geteuid()); }

  Result<TokenInfo> of_process(std::uint32_t pid) override {
    auto status = read_small_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) return fail("OpenProcessToken: no process " + std::to_string(pid));
    std::istringstream lines(*status);
    std::string line;
    // The line lists the real id first and the effective id second: "Uid: 1000 0 0 0" is a program
    // started by user 1000 that runs as root, and the 0 decides. A line that does not parse leaves
    // the loop and ends in the error below.
    while (std::getline(lines, line)) {
      if (!line.starts_with("Uid:")) continue;
      std::istringstream fields(line.substr(4));
      unsigned long real = 0, effective = 0;
      if (!(fields >> real >> effective)) break;
      return info(static_cast<uid_t>(effective));
    }
    return fail("TokenElevation: the process status has no user ids");
  }

 private:
  // User id 0 alone is not enough: unless root_is_elevated_ is set, root is reported with medium
  // integrity like any other user.
  TokenInfo info(uid_t effective) const {
    bool elevated = effective == 0 && root_is_elevated_;
    return TokenInfo{elevated, elevated ? kHighIntegrity : kMediumIntegrity};
  }
  bool root_is_elevated_;
};

// Takes the signer from a text file beside the program, with a "signer " and a "sha256 " line, and
// returns it only when the digest equals that of the program's current bytes. Every failure, from
// a missing file to a mismatch, gives the same nullopt.
class PosixSigners final : public Signers {
 public:
  std::optional<std::string> signer_certificate(const std::filesystem::path& file) override {
    auto sig_path = file;
    // += extends the file name itself (tool becomes tool.sig); /= would look for a file inside it.
    sig_path += ".sig";
    auto sig = read_small_file(sig_path);
    if (!sig) return std::nullopt;
    std::istringstream lines(*sig);
    std::string signer, digest, line;
    while (std::getline(lines, line)) {
      if (line.starts_with("signer ")) signer = first_line_trimmed(line.substr(7));
      else if (line.starts_with("sha256 ")) digest = first_line_trimmed(line.substr(7));
    }
    // 64 is the length of a SHA-256 digest in hex. The comparison below is of text, so the digest
    // must use the same letter case as sha256_hex.
    if (signer.empty() || signer.size() > 0xFFFFF || digest.size() != 64) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (sha256_hex(bytes) != digest) return std::nullopt;
    return signer;
  }
};

class SysfsMainsPower final : public MainsPower {
 public:
  explicit SysfsMainsPower(std::filesystem::path root) : root_(std::move(root)) {}

  bool on_ac_power() override {
    // With the error code, a folder that cannot be opened yields an empty loop instead of an
    // exception, and the result is then true.
    std::error_code ec;
    bool mains_online = false, discharging = false;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
      auto type = read_small_file(entry.path() / "type", 256);
      if (!type) continue;
      auto kind = first_line_trimmed(*type);
      if (kind == "Mains" || kind == "USB") {
        auto online = read_small_file(entry.path() / "online", 64);
        if (online && first_line_trimmed(*online) == "1") mains_online = true;
      } else if (kind == "Battery") {
        auto status = read_small_file(entry.path() / "status", 256);
        if (status && first_line_trimmed(*status) == "Discharging") discharging = true;
      }
    }
    // Mains power is assumed unless a battery is discharging and no supply is online. A desktop
    // without any entries gives true, a full battery with no online supply gives true, and a
    // discharging battery with its adapter at "0" gives false.
    return mains_online || !discharging;
  }

 private:
  std::filesystem::path root_;
};

// The EDAC counters only say how many errors each memory controller has corrected (ce) and not
// corrected (ue) since boot. Each rise seen between two queries becomes one event per error,
// numbered on from the count at the first query, so the accounting above it works on record ids
// as it does with a real event log. What happened before the first query has no time and is not
// reported as an event of the last week.
class EdacErrorLog final : public HardwareErrorLog {
 public:
  explicit EdacErrorLog(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::vector<std::string>> query(const HardwareErrorQuery& q) override {
    auto counts = read_counts();
    if (!counts) return fail(counts.error());
    // Guards seen_, next_id_ and events_. The counters were read before the lock, so a thread may
    // arrive here with older counts than those already recorded.
    std::lock_guard lock(mutex_);
    // The first query only sets the baseline. With 3 corrected and 1 uncorrected errors next_id_
    // becomes 4; if the next query reads 5 and 1, two level 3 events with ids 5 and 6 are added.
    if (!seen_) {
      seen_ = *counts;
      next_id_ = counts->first + counts->second;
    }
    auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
    for (auto n = seen_->second; n < counts->second; ++n) events_.push_back({++next_id_, now_ms, 2});
    for (auto n = seen_->first; n < counts->first; ++n) events_.push_back({++next_id_, now_ms, 3});
    // Keeping the larger value stops older counts from moving the baseline back, which would
    // report the same errors again under new ids.
    seen_ = std::pair(std::max(seen_->first, counts->first), std::max(seen_->second, counts->second));
    // Events are appended in id order, so this drops the oldest. Ids come from next_id_ and not
    // from the list size, so they are not reused.
    if (events_.size() > 4096) events_.erase(events_.begin(), events_.end() - 4096);

    std::vector<std::string> out;
    // Walks from newest to oldest, so q.max keeps the most recent matches.
    for (auto it = events_.rbegin(); it != events_.rend() && out.size() < q.max; ++it) {
      bool match = q.kind == HardwareErrorQuery::Kind::Newest ||
                   (q.kind == HardwareErrorQuery::Kind::After && it->id > q.after) ||
                   (q.kind == HardwareErrorQuery::Kind::Within && now_ms - it->at_ms <= q.within_ms);
      if (match) out.push_back(render(*it));
      if (q.kind == HardwareErrorQuery::Kind::Newest) break;
    }
    // When errors were counted but none has an event, Newest still answers with a placeholder
    // holding the last id. In the example above that is id 4, and an After query from 4 then finds
    // 5 and later. With no errors at all the list stays empty.
    if (q.kind == HardwareErrorQuery::Kind::Newest && out.empty() && next_id_ > 0)
      out.push_back(render({next_id_, 0, 4}));
    return out;
  }

 private:
  struct Stored {
    std::uint64_t id;
    std::uint64_t at_ms;
    int level;
  };

  // (corrected, uncorrected) over every memory controller.
  Result<std::pair<std::uint64_t, std::uint64_t>> read_counts() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(root_, ec);
    if (ec) return fail("EvtQuery: this machine has no hardware error reports (no EDAC memory controller)");
    std::uint64_t ce = 0, ue = 0;
    // Tells a machine whose counters are all zero, a valid answer, from one without a readable
    // controller, which is an error.
    bool any = false;
    for (const auto& entry : it) {
      if (!entry.path().filename().string().starts_with("mc")) continue;
      auto c = read_small_file(entry.path() / "ce_count", 64);
      auto u = read_small_file(entry.path() / "ue_count", 64);
      // A controller counts only when both files can be read, so the two sums cover the same
      // controllers.
      if (!c || !u) continue;
      any = true;
      ce += std::strtoull(c->c_str(), nullptr, 10);
      ue += std::strtoull(u->c_str(), nullptr, 10);
    }
    if (!any) return fail("EvtQuery: this machine has no hardware error reports (no EDAC memory controller)");
    return std::pair(ce, ue);
  }

  static std::string render(const Stored& e) {
    // Event 47 is the logger's corrected memory error, 18 a fatal machine check.
    return "<Event><System><Provider Name='Microsoft-Windows-WHEA-Logger'/><EventID>" +
           std::string(e.level == 3 ? "47" : "18") + "</EventID><Level>" + std::to_string(e.level) +
           "</Level><TimeCreated SystemTime='" + format_event_time(e.at_ms) + "'/><EventRecordID>" +
           std::to_string(e.id) + "</EventRecordID><Channel>System</Channel></System></Event>";
  }

  std::filesystem::path root_;
  std::mutex mutex_;
  // Highest (corrected, uncorrected) totals seen so far; empty until the first successful query.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> seen_;
  // The last id handed out; it is raised before each use.
  std::uint64_t next_id_ = 0;
  std::vector<Stored> events_;
};

}  // namespace

std::unique_ptr<Tokens> make_system_tokens(const Environment& env) {
  // Any value other than "1" leaves root reported as not elevated.
  return std::make_unique<PosixTokens>(env.get("KESTROVA_ROOT_IS_ELEVATED") == "1");
}

std::unique_ptr<Signers> make_system_signers() { return std::make_unique<PosixSigners>(); }

std::unique_ptr<MainsPower> make_system_mains_power(std::optional<std::filesystem::path> root) {
  return std::make_unique<SysfsMainsPower>(root.value_or("/sys/class/power_supply"));
}

std::unique_ptr<HardwareErrorLog> make_system_hardware_error_log(std::optional<std::filesystem::path> root) {
  return std::make_unique<EdacErrorLog>(root.value_or("/sys/devices/system/edac/mc"));
}

}  // namespace kestrova::platform
