#pragma once

// The machine questions of the guided test, behind one object (`HostProbe`): raised rights, mains
// power, a full-screen program, the running programs, the load generator's file, the
// hardware-error log (readable, the week's summary, what is new) and the program's version. Also
// the readiness list built from them before a test, and the emitter of the test's interface
// events. Every probe operation blocks; the slow ones run on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "platform/foreground.h"
#include "platform/process_snapshot.h"
#include "platform/test_host.h"
#include "tune/load_helper.h"
#include "tune/records.h"
#include "tune/whea.h"

namespace kestrova::tune {

class HostProbe {
 public:
  virtual ~HostProbe() = default;
  virtual bool is_elevated() = 0;
  virtual bool on_ac_power() = 0;
  // The file name of the program in front that holds the screen (platform::is_full_screen_app),
  // if any; never this program, its own web view, the desktop or a taskbar.
  virtual std::optional<std::string> fullscreen_app() = 0;
  virtual std::vector<std::string> running_processes() = 0;
  virtual Result<LoadHelperCommand> check_load_helper() = 0;
  virtual bool whea_log_readable() = 0;
  virtual Result<WheaSummary> whea_summary() = 0;
  // Events of levels 1 to 3 newer than `record_id`, at most 256, newest first.
  virtual Result<std::vector<WheaEvent>> whea_events_after(std::uint64_t record_id) = 0;
  virtual std::string app_version() = 0;
};

// Emits one interface event of the test; a failure to deliver is ignored.
class TuneEmitter {
 public:
  virtual ~TuneEmitter() = default;
  virtual void emit_tune_event(std::string_view name, const json::Value& payload) = 0;
};

// The seams the probe of this machine asks.
struct HostSeams {
  platform::Tokens& tokens;
  platform::Signers& signers;
  platform::MainsPower& power;
  platform::HardwareErrorLog& errors;
  platform::Desktop& desktop;
  platform::ProcessSnapshots& snapshots;
  // The program's own executable; the load generator lies beside it.
  std::optional<std::filesystem::path> program_file;
  std::uint32_t own_pid = 0;
};

std::shared_ptr<HostProbe> make_host_probe(HostSeams seams, std::string version);

// One query of the log, read into events (unreadable ones skipped), newest first.
Result<std::vector<WheaEvent>> query_whea_events(platform::HardwareErrorLog& log, const platform::HardwareErrorQuery& q);
// The seven-day baseline: counts of the week's errors and warnings and the newest record id.
Result<WheaSummary> whea_summary_7d(platform::HardwareErrorLog& log);

// The six checks of this program, always in the same order.
std::vector<ReadinessCheck> readiness_checks(HostProbe& probe);

}  // namespace kestrova::tune
