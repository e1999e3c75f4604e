# The guided test's machine questions: raised rights, program signers, mains power and the
# hardware-error log; the interface, the Linux layer and the fakes.
list(APPEND platform_sources test_host.cpp fake/test_host_fake.cpp)
if(NOT WIN32)
  list(APPEND platform_sources posix/test_host_posix.cpp)
endif()
