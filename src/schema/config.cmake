list(APPEND schema_sources channel.cpp sentinel_config.cpp profile.cpp ui_settings.cpp config.cpp settings.cpp)
