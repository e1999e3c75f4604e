kestrova_test(schema_rig SOURCES rig_test.cpp rig_config_roundtrip_test.cpp DEPS kestrova_schema)
kestrova_test(schema_smart SOURCES smart_test.cpp smart_model_test.cpp learn_state_test.cpp DEPS kestrova_schema)
