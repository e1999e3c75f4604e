#pragma once

// The fixed description of the program that a window host is built from: who the program is, its
// one window, the page's capability set, the default icon and the embedded interface. Nothing in it
// changes while the program runs; the application fills it (app/app_context.h).

#include <cstdint>
#include <string>
#include <string_view>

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

struct AppContext {
  AppInfo app;
  PackageInfo package;
  WindowDefinition window;
  CapabilitySet capabilities = page_capabilities();
  // 32 x 32, RGBA; also the picture of the main tray icon.
  platform::RgbaImage default_icon;
  const AssetTable* assets = nullptr;
};

}  // namespace kestrova::host
