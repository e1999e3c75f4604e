# Many pages calling the real program at once through the browser host: answers per second with
# 1, 2 and 4 pages, each pipelining its calls.
if(NOT WIN32)
  add_executable(bench_pages pages_bench.cpp)
  target_include_directories(bench_pages PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_pages PRIVATE KESTROVA_EXE="$<TARGET_FILE:kestrova>")
  add_dependencies(bench_pages kestrova kestrova-engine)
endif()

# list_sensors and get_telemetry through the whole program at 10k and 100k sensors (stand-in sized
# by its environment): processor time per sensor, resident memory before, at the peak, 5 s after.
if(NOT WIN32)
  add_executable(bench_program_replies program_replies_bench.cpp)
  target_include_directories(bench_program_replies PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_program_replies PRIVATE KESTROVA_EXE="$<TARGET_FILE:kestrova>")
  add_dependencies(bench_program_replies kestrova kestrova-engine)
endif()
