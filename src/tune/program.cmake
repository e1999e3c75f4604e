# The test as the program runs it: the load generator's launch, the host probe, the runner and
# its session (one file per stage, session_*.cpp), the start, report storage and recovery, and
# the tune commands.
list(APPEND tune_sources load_helper.cpp host_probe.cpp runner.cpp session.cpp session_events.cpp
     session_requests.cpp session_tick.cpp start.cpp reports.cpp commands_tune.cpp)
list(APPEND tune_libs kestrova_smart)
