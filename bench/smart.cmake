# The trial log read back for the interface: a 30-day series and the one-day report.
add_executable(bench_smart smart_bench.cpp)
target_link_libraries(bench_smart PRIVATE kestrova_smart benchmark::benchmark benchmark::benchmark_main)

# A damaged model archive read back, up to the most its reader takes.
add_executable(bench_smart_archive smart_archive_bench.cpp)
target_link_libraries(bench_smart_archive PRIVATE kestrova_smart benchmark::benchmark benchmark::benchmark_main)
