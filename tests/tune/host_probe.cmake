# The machine questions of the test asked of this machine's seams, here fakes.
kestrova_test(tune_host_probe SOURCES host_probe_test.cpp DEPS kestrova_tune)
target_compile_options(test_tune_host_probe PRIVATE -Wno-missing-field-initializers)
