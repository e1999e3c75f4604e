#pragma once

// What the guided load test asks of the machine beyond processes and the desktop: whether a
// process runs with raised rights, who signed a program file, whether the machine runs on mains
// power, and the hardware-error reports.
//
// Windows:
// - Tokens: OpenProcessToken(TOKEN_QUERY) + GetTokenInformation(TokenElevation,
//   TokenIntegrityLevel), the integrity RID being the label SID's last sub-authority
//   (GetSidSubAuthorityCount / GetSidSubAuthority).
// - Signers: WinVerifyTrust(WINTRUST_ACTION_GENERIC_VERIFY_V2, WTD_UI_NONE, WTD_REVOKE_NONE,
//   WTD_CHOICE_FILE, WTD_STATEACTION_VERIFY then _CLOSE), WTHelperProvDataFromStateData,
//   WTHelperGetProvSignerFromChain(0), WTHelperGetProvCertFromChain(0): the certificate's encoded
//   bytes (1 to 0xFFFFF of them).
// - MainsPower: GetSystemPowerStatus; ACLineStatus 0 is battery, 1 and 255 (unknown) are mains.
// - HardwareErrorLog: EvtQuery(NULL, L"System", xpath, EvtQueryChannelPath |
//   EvtQueryReverseDirection), EvtNext in batches of 32 with 1000 ms, EvtRender(EvtRenderEventXml)
//   (sizes 1..0xFFFFF), EvtClose; `hardware_error_xpath` gives the query text.
// Linux:
// - Tokens: /proc/<pid>/status. An account that is not root is never elevated. Root counts as
//   elevated only when KESTROVA_ROOT_IS_ELEVATED=1 (build machines and CI run as root, and their
//   programs must still count as ordinary ones); elevated is the high integrity 0x3000, else
//   medium 0x2000.
// - Signers: a detached signature file "<program>.sig" beside the program, two lines
//   "signer <name>" and "sha256 <64 hex digits>"; the signer name is the certificate when the
//   file's SHA-256 matches.
// - MainsPower: /sys/class/power_supply: on battery when no "Mains" supply is online and a
//   battery reports "Discharging"; a machine without supplies is on mains.
// - HardwareErrorLog: the kernel's EDAC memory-controller counters
//   (/sys/devices/system/edac/mc/mc*/ce_count and ue_count), each new error turned into one event
//   in the event log's XML shape; without EDAC the log cannot be read, and says so.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "platform/env.h"

namespace kestrova::platform {

// Integrity levels of a token.
inline constexpr std::uint32_t kMediumIntegrity = 0x2000;
inline constexpr std::uint32_t kHighIntegrity = 0x3000;

struct TokenInfo {
  bool elevated = false;
  std::uint32_t integrity_rid = kMediumIntegrity;

  bool operator==(const TokenInfo&) const = default;
};

class Tokens {
 public:
  virtual ~Tokens() = default;
  // This program's own token.
  virtual Result<TokenInfo> own() = 0;
  // The token of another process of this user.
  virtual Result<TokenInfo> of_process(std::uint32_t pid) = 0;
};

class Signers {
 public:
  virtual ~Signers() = default;
  // The encoded signer certificate of a program file whose signature verifies; nothing for an
  // unsigned file or one whose signature does not verify.
  virtual std::optional<std::string> signer_certificate(const std::filesystem::path& file) = 0;
};

class MainsPower {
 public:
  virtual ~MainsPower() = default;
  // True unless the machine is known to run on battery; a failed query counts as mains.
  virtual bool on_ac_power() = 0;
};

// One query of the hardware-error log.
struct HardwareErrorQuery {
  enum class Kind : std::uint8_t {
    // Events of levels 1 to 3 with a record id above `after`.
    After,
    // Events of levels 1 to 3 of the last `within_ms` milliseconds.
    Within,
    // The newest event of any level.
    Newest,
  };
  Kind kind = Kind::After;
  std::uint64_t after = 0;
  std::uint64_t within_ms = 0;
  std::size_t max = 256;
};

// The event log's filter text for a query (the provider is the hardware-error logger's).
std::string hardware_error_xpath(const HardwareErrorQuery& query);

class HardwareErrorLog {
 public:
  virtual ~HardwareErrorLog() = default;
  // The matching events as the event log renders them (XML), newest first, at most `max`; an
  // error when the log cannot be queried at all.
  virtual Result<std::vector<std::string>> query(const HardwareErrorQuery& query) = 0;
};

std::unique_ptr<Tokens> make_system_tokens(const Environment& env);
std::unique_ptr<Signers> make_system_signers();
// `root` replaces /sys/class/power_supply (tests).
std::unique_ptr<MainsPower> make_system_mains_power(std::optional<std::filesystem::path> root = std::nullopt);
// `root` replaces /sys/devices/system/edac/mc (tests); `clock_ms` stamps new events.
std::unique_ptr<HardwareErrorLog> make_system_hardware_error_log(std::optional<std::filesystem::path> root = std::nullopt);

// Unix milliseconds as the event log writes an event's time ("2026-03-01T12:34:56.789Z"); empty
// for 0.
std::string format_event_time(std::uint64_t ms);

// The SHA-256 of bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace kestrova::platform
