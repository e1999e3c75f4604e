# kestrova_library(NAME SOURCES... [DEPS ...]) declares one component library under src/.
function(kestrova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kestrova_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kestrova_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kestrova_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kestrova_test(NAME SOURCES... DEPS ...) declares one GoogleTest suite, registered with CTest.
function(kestrova_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE KESTROVA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # The Windows build's suites run under Wine as whole programs (scripts/test-windows), not one
  # emulator start per test.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  # A test that hangs fails after its time-out instead of holding up the whole run.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
