# The calibration commands: relays to the engine with a time-out fitted to the sweep.
list(APPEND tune_sources commands_calibration.cpp)
