# Benchmarks that drive the real program (with the stand-in engine) over its bridge as pages do.
function(kestrova_program_bench name source)
  if(WIN32)
    return()
  endif()
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KESTROVA_EXE="$<TARGET_FILE:kestrova>")
  add_dependencies(${name} kestrova kestrova-engine)
endfunction()

# Many pages calling the real program at once through the browser host: answers per second with
# 1, 2 and 4 pages, each pipelining its calls.
kestrova_program_bench(bench_pages pages_bench.cpp)

# list_sensors and get_telemetry through the whole program at 10k and 100k sensors (stand-in sized
# by its environment): processor time per sensor, resident memory before, at the peak, 5 s after;
# get_telemetry polled as the page polls it, request to parsed answer; the program at rest.
kestrova_program_bench(bench_program_replies program_replies_bench.cpp)
if(TARGET bench_program_replies)
  target_link_libraries(bench_program_replies PRIVATE kestrova_json)
endif()

# The page under a flood of connections from a local process: a well-behaved page's answers per
# second alone and during the flood, the page loads that succeed meanwhile, and the memory three
# pages that never read take and give back.
kestrova_program_bench(bench_page_flood page_flood_bench.cpp)
# The real page in Chromium beside a crowd of connections that send nothing or one byte, reopened
# as fast as the program closes them (page loads and reloads that come whole) is page_crowd.mjs, a
# node script run by hand against one build or several in turn.

# How long a page waits for a burst of calls and for its script, with the host's sockets batching
# small writes (the program run with a shim that ignores TCP_NODELAY) and sending each at once.
kestrova_program_bench(bench_page_latency page_latency_bench.cpp)
if(TARGET bench_page_latency)
  add_library(kestrova_keep_nagle_shim MODULE keep_nagle_shim.cpp)
  target_link_libraries(kestrova_keep_nagle_shim PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_page_latency PRIVATE KESTROVA_KEEP_NAGLE_SHIM="$<TARGET_FILE:kestrova_keep_nagle_shim>")
  add_dependencies(bench_page_latency kestrova_keep_nagle_shim)
endif()
