kestrova_test(schema_config
  SOURCES config_fixture.cpp channel_test.cpp sentinel_config_test.cpp profile_test.cpp ui_settings_test.cpp
          config_test.cpp settings_test.cpp
  DEPS kestrova_schema)
