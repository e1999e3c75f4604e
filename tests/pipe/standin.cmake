# The link against the real stand-in engine, each test with an engine process of its own.
if(NOT WIN32)
  kestrova_test(pipe_standin SOURCES standin_test.cpp standin_engine.cpp DEPS kestrova_pipe)
  add_dependencies(test_pipe_standin kestrova-engine)
  target_compile_definitions(test_pipe_standin PRIVATE KESTROVA_ENGINE_STANDIN="$<TARGET_FILE:kestrova-engine>")
endif()
