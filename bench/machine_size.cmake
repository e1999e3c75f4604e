# list_sensors and get_telemetry on the stand-in's replies at 1k, 10k and 100k sensors: cost per
# sensor, peak memory raised by a reply, and what stays resident afterwards.
if(NOT WIN32)
  add_executable(bench_machine_size machine_size_bench.cpp)
  target_link_libraries(bench_machine_size PRIVATE kestrova_engine_standin kestrova_pipe kestrova_platform
                        benchmark::benchmark benchmark::benchmark_main)
endif()
