# The seams of the desktop shell: tray icons, autostart at log-on, opening addresses and folders,
# and the single-instance guard. Each has a portable interface, the Linux layer and a recording fake.
list(APPEND platform_sources autostart.cpp single_instance.cpp
  fake/tray_icons_fake.cpp fake/autostart_fake.cpp fake/shell_open_fake.cpp fake/single_instance_fake.cpp)
if(WIN32)
  list(APPEND platform_sources win32/autostart_win32.cpp win32/shell_open_win32.cpp win32/single_instance_win32.cpp
    win32/tray_icons_win32.cpp)
else()
  list(APPEND platform_sources posix/autostart_xdg.cpp posix/shell_open_xdg.cpp posix/single_instance_posix.cpp)
endif()
