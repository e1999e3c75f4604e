# The link supervisor loop, the event pump, the configuration apply step and the stop, each on a
# virtual clock against fakes of the engine pipe, the processes and the service manager.
kestrova_test(sidecar_loop SOURCES world.cpp link_loop_test.cpp DEPS kestrova_test_support)
kestrova_test(sidecar_pump_apply SOURCES world.cpp event_pump_test.cpp apply_step_test.cpp stop_test.cpp
  DEPS kestrova_test_support)
