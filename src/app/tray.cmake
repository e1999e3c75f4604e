# The shell's pieces that stand without the window: tray menu, icons and refresh, autostart and
# the log folder, web links.
kestrova_library(app_shell
  SOURCES tray_menu.cpp tray_icon.cpp tray_refresh.cpp autostart.cpp links.cpp
  DEPS kestrova_schema kestrova_platform kestrova_log)
