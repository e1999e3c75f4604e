# The application core: start-up, the command dispatcher and table, window events, set-up and quit;
# and the kestrova program, next to kestrova-engine at the top of the build folder.
kestrova_library(app
  SOURCES app.cpp app_context.cpp program_icon.cpp dispatcher.cpp command_table.cpp quit.cpp window_events.cpp setup.cpp
          run_app.cpp rig_commands.cpp ui_settings_commands.cpp service_commands.cpp driver_install.cpp update_install.cpp
  DEPS kestrova_smart kestrova_sidecar kestrova_tune kestrova_app_shell kestrova_bridge kestrova_assets kestrova_settings kestrova_schema
       kestrova_rt kestrova_platform kestrova_log)

add_executable(kestrova main.cpp)
target_link_libraries(kestrova PRIVATE kestrova_app kestrova_browser_shell)
if(NOT WIN32)
  # The Linux window is a module loaded when a window is made (host/webkit/window_module.h); it
  # finds the program's parts it uses in the program, which exports them. The browser host stays
  # for --browser and for sessions without a display.
  set_target_properties(kestrova PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(kestrova PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(kestrova kestrova_window)
  if(KESTROVA_SANITIZE)
    # g++ 12's leak checker crashes at exit scanning the thread-local storage of libraries loaded
    # after start-up: sanitizer builds load the window's libraries at start-up instead.
    target_link_libraries(kestrova PRIVATE -Wl,--no-as-needed PkgConfig::KESTROVA_WEBKIT)
  endif()
endif()
set_target_properties(kestrova PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The driver installers this build runs without a verified signature (SHA-256, comma-separated).
set(KESTROVA_TRUSTED_INSTALLER_SHA256 "" CACHE STRING "SHA-256 digests of the trusted driver installers")
set_property(SOURCE driver_install.cpp PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
set_property(SOURCE driver_install.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KESTROVA_TRUSTED_INSTALLER_SHA256="${KESTROVA_TRUSTED_INSTALLER_SHA256}")
