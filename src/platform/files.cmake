# The files seam: the interface, the real file system (POSIX here) and the fault-injecting fake.
list(APPEND platform_sources fake/files_fake.cpp)
if(NOT WIN32)
  list(APPEND platform_sources posix/files_posix.cpp)
endif()
