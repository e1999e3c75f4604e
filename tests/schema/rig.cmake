kestrova_test(schema_rig SOURCES rig_test.cpp DEPS kestrova_schema)
