# JSON core throughput beside nlohmann-json, RapidJSON (strict: full-precision doubles, UTF-8
# validated) and simdjson's DOM. Only this benchmark links them; without them it is not built.
find_package(nlohmann_json 3 QUIET)
find_package(RapidJSON QUIET)
find_package(simdjson QUIET)
if(NOT nlohmann_json_FOUND OR NOT RapidJSON_FOUND OR NOT simdjson_FOUND)
  message(STATUS "bench_json skipped: needs nlohmann-json, RapidJSON and simdjson (scripts/bootstrap installs them)")
  return()
endif()
add_executable(bench_json json_bench.cpp)
target_include_directories(bench_json SYSTEM PRIVATE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(bench_json PRIVATE kestrova_pipe nlohmann_json::nlohmann_json simdjson::simdjson
                                         benchmark::benchmark benchmark::benchmark_main)
