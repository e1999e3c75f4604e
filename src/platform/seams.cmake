# The operating-system seams of engine supervision and the shell: processes in kill-on-close
# containment, process snapshots, the service manager, the desktop (foreground window and
# monitors), and power and end-of-session messages. Each has a portable interface, the Linux layer
# and a recording fake.
list(APPEND platform_sources foreground.cpp power.cpp service_control.cpp
  fake/process_fake.cpp fake/process_snapshot_fake.cpp fake/service_manager_fake.cpp
  fake/service_control_fake.cpp fake/elevation_fake.cpp
  fake/desktop_fake.cpp fake/power_fake.cpp)
if(WIN32)
  list(APPEND platform_sources win32/process_win32.cpp win32/process_snapshot_win32.cpp
    win32/service_manager_win32.cpp win32/desktop_win32.cpp win32/power_win32.cpp win32/message_window.cpp
    win32/service_control_win32.cpp win32/elevation_win32.cpp win32/update_host_win32.cpp)
else()
  list(APPEND platform_sources posix/proc.cpp posix/process_posix.cpp posix/process_snapshot_posix.cpp
    posix/service_manager_posix.cpp posix/desktop_posix.cpp posix/power_posix.cpp
    posix/service_control_posix.cpp posix/elevation_posix.cpp posix/update_host_posix.cpp)
  # The desktop speaks to the X server through xcb, whose failures come back with each reply
  # (Xlib's default handlers end the program); the power messages come over D-Bus.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KESTROVA_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-randr)
  pkg_check_modules(KESTROVA_DBUS REQUIRED IMPORTED_TARGET GLOBAL dbus-1)
  list(APPEND platform_libs PkgConfig::KESTROVA_XCB PkgConfig::KESTROVA_DBUS)
endif()
