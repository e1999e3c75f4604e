# JSON core throughput against nlohmann-json, which only this benchmark links (header-only).
find_package(nlohmann_json 3 REQUIRED)
add_executable(bench_json json_bench.cpp)
target_link_libraries(bench_json PRIVATE kestrova_pipe nlohmann_json::nlohmann_json benchmark::benchmark
                                         benchmark::benchmark_main)
