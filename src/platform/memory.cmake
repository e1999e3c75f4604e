# Giving the heap's free memory back to the system after large replies.
if(WIN32)
  list(APPEND platform_sources win32/memory_win32.cpp)
else()
  list(APPEND platform_sources posix/memory_posix.cpp)
endif()
