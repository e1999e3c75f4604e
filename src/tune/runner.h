#pragma once

// The test code's side of the one shared tune object: the handles set once at start-up (reports
// folder, emitter, host probe), the running session's inbox, the messages posted into it, and the
// hooks through which supervision hands the engine's test events and ping sections on.
//
// Only the session task touches a running test; everyone else posts a TuneMessage
// (`post_tune_message`). The inbox is unbounded, so posting never waits.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "log/program_log.h"
#include "json/result.h"
#include "pipe/protocol.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/test_host.h"
#include "rt/channel.h"
#include "rt/oneshot.h"
#include "rt/runtime.h"
#include "sidecar/engine_link.h"
#include "sidecar/supervisor.h"
#include "sidecar/tune_state.h"
#include "tune/host_probe.h"
#include "tune/load_protocol.h"
#include "tune/whea.h"

namespace kestrova::tune {

inline constexpr std::string_view kTuneNotInitialised = "tune not initialised";

struct TuneHandles {
  std::optional<std::filesystem::path> reports_dir;
  std::shared_ptr<TuneEmitter> emitter;
  std::shared_ptr<HostProbe> probe;
};

// An engine request's outcome: the transport failure text, or the engine's reply.
using EngineOutcome = Result<pipe::Response>;

struct EngineTuneEvent {
  pipe::Event event;
};
struct PingTuneSection {
  json::Object section;
};
struct LeaseReply {
  EngineOutcome outcome;
};
struct AbortReply {
  EngineOutcome outcome;
};
struct ReportReply {
  EngineOutcome outcome;
};
struct ReportStored {
  std::optional<std::string> id;
};
struct WheaResult {
  Result<std::vector<WheaEvent>> events;
};
struct AbortRequest {
  std::string reason;
};
struct UiHeartbeat {
  bool visible = false;
};
struct WindowDestroyed {};
struct DrillRequest {
  std::string kind;
  rt::OneShotSender<Status> answer;
};

// The program's exit waits on this for the load to end (at most 2 s).
class QuitAnswer {
 public:
  void answer();
  // True when answered within `limit` (real time: the exit runs on the window thread).
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool answered_ = false;
};

struct QuitRequest {
  std::shared_ptr<QuitAnswer> answer;
};
// The session's own sources, carried through the same inbox: the load generator's events and the
// 50 ms tick.
struct LoadEventMessage {
  LoadEvent event;
};
struct LoadEventsClosed {};
struct TickMessage {};

using TuneMessage = std::variant<EngineTuneEvent, PingTuneSection, LeaseReply, AbortReply, ReportReply, ReportStored,
                                 WheaResult, AbortRequest, UiHeartbeat, WindowDestroyed, DrillRequest, QuitRequest,
                                 LoadEventMessage, LoadEventsClosed, TickMessage>;

// What the test code needs of the program beyond supervision.
struct TuneDeps {
  platform::Files& files;
  platform::Processes& processes;
  platform::Tokens& tokens;
  std::uint32_t own_pid = 0;
  unsigned processors = 0;
};

class TuneRunner final : public sidecar::TuneEngineHooks, public std::enable_shared_from_this<TuneRunner> {
 public:
  TuneRunner(sidecar::SupervisionContext& supervision, sidecar::EngineShared shared, TuneDeps deps);

  sidecar::TuneContext& context() const { return *shared_.tune; }
  sidecar::SupervisionContext& supervision() const { return supervision_; }
  const sidecar::EngineShared& shared() const { return shared_; }
  rt::Runtime& runtime() const { return supervision_.runtime; }
  const TuneDeps& deps() const { return deps_; }
  std::shared_ptr<sidecar::EngineLink> engine_link() const;

  // Only the first call stores the handles.
  void init(std::shared_ptr<TuneEmitter> emitter, std::shared_ptr<HostProbe> probe,
            std::optional<std::filesystem::path> reports_dir);
  // "tune not initialised" before init.
  Result<TuneHandles> handles() const;

  // The running session's inbox; a filled slot means a session exists.
  bool has_session() const;
  void set_inbox(rt::Sender<TuneMessage> sender);
  void clear_inbox();
  // False (the message dropped) when no session runs.
  bool post(TuneMessage message);

  // "tune: {}" into the program log.
  void log_line(std::string_view text) const;
  // Emits `tune-state` with the current state (nothing before init).
  void emit_state() const;
  void emit(std::string_view event, const json::Value& payload) const;

  // Supervision's hooks.
  void engine_tune_event(const pipe::Event& event) override;
  void ping_tune_section(const json::Object& section) override;

 private:
  sidecar::SupervisionContext& supervision_;
  sidecar::EngineShared shared_;
  TuneDeps deps_;
  mutable std::mutex handles_mutex_;
  std::optional<TuneHandles> handles_;
  mutable std::mutex inbox_mutex_;
  std::optional<rt::Sender<TuneMessage>> inbox_;
};

// Makes the runner and installs it as the tune context's engine hooks.
std::shared_ptr<TuneRunner> init_tune_context(sidecar::SupervisionContext& supervision, sidecar::EngineShared shared,
                                              TuneDeps deps, std::shared_ptr<TuneEmitter> emitter,
                                              std::shared_ptr<HostProbe> probe,
                                              std::optional<std::filesystem::path> reports_dir);

bool post_tune_message(TuneRunner& runner, TuneMessage message);

// "None", or "Some(\"text\")" with the text quoted and escaped.
std::string debug_optional(const std::optional<std::string>& text);
std::string debug_optional(std::optional<std::int64_t> number);

}  // namespace kestrova::tune
