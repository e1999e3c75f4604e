# The Windows build made here with mingw-w64 (cmake/mingw-w64.cmake): what a cross build needs
# that the native one finds on the system.
set(KESTROVA_HOST_TOOLS "" CACHE PATH "tools folder of a native build (kestrova-asset-embed)")
if(NOT EXISTS "${KESTROVA_HOST_TOOLS}/asset-embed/kestrova-asset-embed")
  message(FATAL_ERROR "The Windows build runs the native kestrova-asset-embed: build the native tree first "
                      "and name its tools folder with -DKESTROVA_HOST_TOOLS=<build>/tools")
endif()
add_executable(kestrova-asset-embed IMPORTED GLOBAL)
set_target_properties(kestrova-asset-embed PROPERTIES IMPORTED_LOCATION "${KESTROVA_HOST_TOOLS}/asset-embed/kestrova-asset-embed")
if(EXISTS "${KESTROVA_HOST_TOOLS}/icon-make/kestrova-icon-make")
  add_executable(kestrova-icon-make IMPORTED GLOBAL)
  set_target_properties(kestrova-icon-make PROPERTIES IMPORTED_LOCATION "${KESTROVA_HOST_TOOLS}/icon-make/kestrova-icon-make")
endif()

# Header-only libraries come through a folder of their own, never the host's whole /usr/include.
set(KESTROVA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KESTROVA_HOST_HEADERS})
foreach(entry asio.hpp asio)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${KESTROVA_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${KESTROVA_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()

# GoogleTest from the sources Debian ships, built with this compiler.
if(KESTROVA_TESTS)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# The test folders built for Windows: the ones whose suites run under Wine, and their support.
set(KESTROVA_WINDOWS_SUITE_DIRS support platform settings platform_win32 windows_suites)

# g++ 12 with optimisation reports members of std::variant alternatives as maybe uninitialised,
# and Asio's coroutine frames as freed by a mismatched function, where neither is so.
add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
