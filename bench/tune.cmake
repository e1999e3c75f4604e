# The guided test's seven-day hardware-error summary over a full week's log.
add_executable(bench_tune tune_bench.cpp)
target_link_libraries(bench_tune PRIVATE kestrova_tune benchmark::benchmark benchmark::benchmark_main)
