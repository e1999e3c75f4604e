# The seams of the desktop shell: tray icons, autostart at log-on, opening addresses and folders,
# and the single-instance guard. Each has a portable interface, the Linux layer and a recording fake.
list(APPEND platform_sources autostart.cpp
  fake/tray_icons_fake.cpp fake/autostart_fake.cpp fake/shell_open_fake.cpp fake/single_instance_fake.cpp)
if(NOT WIN32)
  list(APPEND platform_sources posix/autostart_xdg.cpp posix/shell_open_xdg.cpp posix/single_instance_posix.cpp)
endif()
