# Many pages calling the real program at once through the browser host: answers per second with
# 1, 2 and 4 pages, each pipelining its calls.
if(NOT WIN32)
  add_executable(bench_pages pages_bench.cpp)
  target_include_directories(bench_pages PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_pages PRIVATE KESTROVA_EXE="$<TARGET_FILE:kestrova>")
  add_dependencies(bench_pages kestrova kestrova-engine)
endif()
