# The engine-facing command bodies, profiles with their auto-switch, and the power messages.
list(APPEND sidecar_sources commands_config.cpp commands_engine.cpp profiles.cpp auto_switch.cpp power.cpp)
