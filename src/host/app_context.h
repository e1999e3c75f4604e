#pragma once

// The fixed description of the program that a window host is built from: who the program is, its
// one window, the page's capability set, the default icon and the embedded interface. Nothing in it
// changes while the program runs; the application fills it (app/app_context.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/asset_table.h"
#include "host/bridge.h"
#include "platform/tray_icons.h"

namespace kestrova::host {

inline constexpr std::string_view kProductName = "Kestrova";
inline constexpr std::string_view kAppVersion = "0.1.49";

struct WindowDefinition {
  std::string label = std::string(kMainWindow);
  std::string url = "index.html";
  std::string title = "Kestrova";
  std::uint32_t width = 1280;
  std::uint32_t height = 820;
  std::uint32_t min_width = 940;
  std::uint32_t min_height = 620;
  // Created hidden: the set-up step shows it unless the program was started with --minimized.
  bool visible = false;
  // The page draws its own title bar.
  bool decorations = false;
  bool dark_theme = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool shadow = true;
  bool drag_drop = true;
};

struct PackageInfo {
  std::string name = std::string(kProductName);
  std::string version = std::string(kAppVersion);
  std::string authors = "Quorel";
  std::string description = "Kestrova — smart Windows PC fan control";
  std::string package_name = "kestrova";
};

// What the packaging step takes from the build: the program's icons, which the build makes from
// the program's own icon into icons/ (tools/icon-make), and the two outside programs it takes from
// binaries/ and installs next to the program as kestrova-engine.exe and kestrova-load.exe, where the
// engine supervision and the tune runner look for them.
struct PackagingInfo {
  std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  std::vector<std::string> external_bins = {"binaries/kestrova-engine", "binaries/kestrova-load"};
};

struct AppContext {
  AppInfo app;
  PackageInfo package;
  WindowDefinition window;
  CapabilitySet capabilities = page_capabilities();
  PackagingInfo packaging;
  // 32 x 32, RGBA; also the picture of the main tray icon.
  platform::RgbaImage default_icon;
  const AssetTable* assets = nullptr;
};

}  // namespace kestrova::host
