# The files seam: the interface, the real file system (POSIX here) and the fault-injecting fake.
list(APPEND platform_sources files.cpp fake/files_fake.cpp)
if(WIN32)
  list(APPEND platform_sources win32/win32_text.cpp win32/env_win32.cpp win32/files_win32.cpp)
  # The system libraries behind the Windows layers: registry, services and tokens (advapi32),
  # the shell, COM memory, windows and messages, the signer check, the event log and the
  # sockets under Asio's completion port.
  list(APPEND platform_libs advapi32 shell32 ole32 user32 gdi32 wintrust crypt32 wevtapi ws2_32 mswsock winhttp)
else()
  list(APPEND platform_sources posix/env_posix.cpp posix/files_posix.cpp)
endif()
