# Engine event payloads, the records of the engine's replies, the ping runtime and the health snapshot.
list(APPEND pipe_sources
  channel_status.cpp
  events.cpp
  frame.cpp
  hardware.cpp
  health.cpp
  runtime.cpp
  sentinel_runtime.cpp
  supervisor_log.cpp
  tune_events.cpp
)
