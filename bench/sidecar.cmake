# The idle cost of engine supervision with the stand-in engine connected and no window: processor
# share and resident memory of the program and, separately, of the engine.
if(NOT WIN32)
  add_executable(bench_sidecar sidecar_bench.cpp)
  target_link_libraries(bench_sidecar PRIVATE kestrova_sidecar benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(bench_sidecar PRIVATE KESTROVA_ENGINE_STANDIN="$<TARGET_FILE:kestrova-engine>")
  add_dependencies(bench_sidecar kestrova-engine)
endif()
