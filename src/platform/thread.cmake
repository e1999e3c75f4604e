# A thread of a given stack size, run to its end.
if(WIN32)
  list(APPEND platform_sources win32/thread_win32.cpp)
else()
  list(APPEND platform_sources posix/thread_posix.cpp)
endif()
