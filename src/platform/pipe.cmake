# The engine pipe transport: the portable interface, the Linux socket layer and the test fake.
list(APPEND platform_sources fake/engine_pipe.cpp)
if(WIN32)
  list(APPEND platform_sources win32/engine_pipe_win32.cpp)
else()
  list(APPEND platform_sources posix/engine_pipe.cpp)
endif()
# The pipe interface speaks Asio; the library target exists only once this folder's list is done.
cmake_language(DEFER CALL target_link_libraries kestrova_platform PUBLIC kestrova_asio)
