# A request's round trip to the stand-in engine through the link, beside a raw Unix-socket echo.
if(NOT WIN32)
  add_executable(bench_pipe pipe_bench.cpp ${PROJECT_SOURCE_DIR}/tests/pipe/standin_engine.cpp)
  target_include_directories(bench_pipe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_pipe PRIVATE kestrova_pipe benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(bench_pipe PRIVATE KESTROVA_ENGINE_STANDIN="$<TARGET_FILE:kestrova-engine>")
  add_dependencies(bench_pipe kestrova-engine)
endif()
