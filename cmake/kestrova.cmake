# kestrova_unity(TARGET) compiles a target's sources up to KESTROVA_UNITY_BATCH at a time in one
# unit: the headers and the coroutine and template code they share are then compiled once per batch
# instead of once per file, which roughly halves a full build. With g++ most of a unit's time is the
# code its templates instantiate, which each batch instantiates anew: batches of 32 take a tenth
# less than batches of 8. clang's optimiser grows faster than the unit, so its optimised builds
# (scripts/fuzz) keep batches of 8. File-local names must differ between the files of one target.
# KESTROVA_UNITY=OFF builds file by file (quicker after an edit to one file).
set(KESTROVA_UNITY_BATCH 32 CACHE STRING "The most source files compiled as one unit (KESTROVA_UNITY)")
function(kestrova_unity target)
  if(KESTROVA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTROVA_UNITY_BATCH})
    # A coroutine frame holding a file-local type trips this warning once files share a unit.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# kestrova_library(NAME SOURCES... [DEPS ...]) declares one component library under src/.
function(kestrova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kestrova_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kestrova_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kestrova_${name} PUBLIC ${ARG_DEPS})
  kestrova_unity(kestrova_${name})
endfunction()

# kestrova_test(NAME SOURCES... DEPS ...) declares one GoogleTest suite, registered with CTest.
function(kestrova_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE KESTROVA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  kestrova_unity(test_${name})
  # The Windows build's suites run under Wine as whole programs (scripts/test-windows), not one
  # emulator start per test.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  # A test that hangs fails after its time-out instead of holding up the whole run.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
