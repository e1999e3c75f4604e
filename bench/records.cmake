# The engine records on their largest inputs: a 20,000-sensor enumerate reply and a ping reply
# with a 1 MB Sentinel section.
add_executable(bench_records records_bench.cpp)
target_link_libraries(bench_records PRIVATE kestrova_pipe benchmark::benchmark benchmark::benchmark_main)
