# The guided test's machine questions: raised rights, program signers, mains power and the
# hardware-error log; the interface, the Linux layer and the fakes.
list(APPEND platform_sources test_host.cpp fake/test_host_fake.cpp)
if(WIN32)
  list(APPEND platform_sources win32/test_host_win32.cpp)
else()
  list(APPEND platform_sources posix/test_host_posix.cpp)
endif()
