/*
 * Keeps the program's tray icons as AppIndicator items, each with a picture file, a title and a
 * GTK menu. The calls that change a tray check their input on the calling thread, write a new
 * picture there if one is needed, and hand the GTK step to the window thread, where a shared state
 * object looks the tray up again by id. That state owns the indicators and the picture folder;
 * queued steps and menu items hold it weakly, so they do nothing once it is gone. Its mutex guards
 * the map and the remembered label and is released before an indicator is touched.
 */
#include "host/webkit/indicator_trays.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <atomic>
#include <system_error>

#include "host/shell.h"

namespace kestrova::host::webkit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultShowLabel = "Show Kestrova";

struct Tray {
  AppIndicator* indicator = nullptr;
  // The picture in use and the one before it: a tray host may still be reading the older one.
  fs::path current;
  fs::path previous;
};

// Keeps ASCII letters, digits, '-' and '_' only, so an id cannot bring a path separator into a
// file name: "main/tray 1" becomes "main_tray_1". Different ids may come out equal; the number
// that write_picture appends keeps their files apart.
std::string file_safe(std::string_view id) {
  std::string out;
  for (char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

// The limits are tested before the product, and they also keep the int casts in write_png in
// range: a row is at most 1024 x 4 = 4096 bytes. A 32 x 32 picture must bring exactly 4096 bytes
// in all.
Status check_image(const platform::RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return fail("the tray picture is not " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " RGBA pixels");
  }
  return {};
}

Status check_menu(const platform::TrayMenu& menu) {
  for (const auto& entry : menu) {
    if (!g_utf8_validate(entry.label.data(), static_cast<gssize>(entry.label.size()), nullptr) ||
        entry.label.find('\0') != std::string::npos) {
      return fail("the tray menu item " + entry.id + " has a label that is not valid UTF-8");
    }
  }
  return {};
}

}  // namespace

struct IndicatorTrays::State : std::enable_shared_from_this<IndicatorTrays::State> {
  fs::path folder;
  TrayHandlers handlers;
  MainThread main;
  // Atomic because set_icon writes its picture on the calling thread, so two threads may draw a
  // number at once.
  std::atomic<std::uint64_t> pictures{0};

  mutable std::mutex mutex;
  std::map<std::string, Tray, std::less<>> trays;  // indicators touched on the window thread only
  // Used for trays without a menu of their own. build_menu replaces it when a menu has a kTrayShow
  // entry; menus built earlier keep the old text.
  std::string show_label = std::string(kDefaultShowLabel);

  // Queued steps and menu handlers lock the state only while they run on the window thread, so if
  // the owner lets go there, the indicators are released there too. The error code keeps a failed
  // removal from throwing out of the destructor.
  ~State() {
    for (auto& [id, tray] : trays) {
      if (tray.indicator) g_object_unref(tray.indicator);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  Result<fs::path> write_picture(std::string_view id, const platform::RgbaImage& image) {
    TRY(check_image(image));
    fs::path path = folder / (file_safe(id) + "-" + std::to_string(++pictures) + ".png");
    TRY(write_png(image, path));
    return path;
  }

  void show_picture(std::string_view id, const fs::path& path) {
    fs::path stale;
    AppIndicator* indicator = nullptr;
    {
      std::lock_guard lock(mutex);
      auto it = trays.find(id);
      // The file was written before this step was queued, and without a tray to take it over
      // nothing else would delete it until the whole folder goes.
      if (it == trays.end()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return;
      }
      // The inner exchange stores the new path and yields the old one, which the outer exchange
      // moves to `previous`. With 1.png in use, setting 2.png makes 1.png the previous picture and
      // nothing stale; setting 3.png then makes 1.png stale.
      stale = std::exchange(it->second.previous, std::exchange(it->second.current, path));
      indicator = it->second.indicator;
    }
    app_indicator_set_icon_full(indicator, path.c_str(), std::string(id).c_str());
    if (!stale.empty()) {
      std::error_code ignored;
      fs::remove(stale, ignored);
    }
  }

  // The pointer stays usable after the lock is released because no method erases an entry: the
  // state keeps its reference until its destructor.
  AppIndicator* find(std::string_view id) const {
    std::lock_guard lock(mutex);
    auto it = trays.find(id);
    return it == trays.end() ? nullptr : it->second.indicator;
  }

  // The native menu of `menu`, or for an empty menu the one item that acts as a click on the icon.
  GtkWidget* build_menu(std::string_view tray_id, const std::optional<platform::TrayMenu>& menu,
                        GtkWidget** activate_target) {
    GtkWidget* native = gtk_menu_new();
    *activate_target = nullptr;
    auto weak = std::weak_ptr<State>(shared_from_this());
    if (!menu) {
      std::string label;
      {
        std::lock_guard lock(mutex);
        label = show_label;
      }
      GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
      connect(item, weak, std::string(tray_id), true);
      gtk_menu_shell_append(GTK_MENU_SHELL(native), item);
      *activate_target = item;
    } else {
      for (const auto& entry : *menu) {
        GtkWidget* item = nullptr;
        if (entry.kind == platform::TrayMenuEntry::Kind::Separator) {
          item = gtk_separator_menu_item_new();
        } else {
          item = gtk_menu_item_new_with_label(entry.label.c_str());
          gtk_widget_set_sensitive(item, entry.enabled);
          connect(item, weak, entry.id, false);
          if (entry.id == kTrayShow) {
            // With several such entries the first becomes the activation target, while the label
            // remembered is that of the last.
            if (!*activate_target) *activate_target = item;
            std::lock_guard lock(mutex);
            show_label = entry.label;
          }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(native), item);
      }
    }
    gtk_widget_show_all(native);
    return native;
  }

  struct ItemAction {
    std::weak_ptr<State> state;
    std::string id;
    bool icon_click;
  };

  // The action belongs to the signal's closure, whose destroy notify deletes it when the item
  // goes, so replacing a menu also frees the actions of the old one.
  static void connect(GtkWidget* item, std::weak_ptr<State> state, std::string id, bool icon_click) {
    auto* action = new ItemAction{std::move(state), std::move(id), icon_click};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* action = static_cast<ItemAction*>(data);
          auto state = action->state.lock();
          if (!state) return;
          if (action->icon_click) {
            if (state->handlers.icon) {
              state->handlers.icon(action->id, platform::TrayMouseEvent{platform::TrayMouseEvent::Kind::Click,
                                                                          platform::TrayMouseEvent::Button::Left,
                                                                          platform::TrayMouseEvent::ButtonState::Up});
            }
          } else if (state->handlers.menu) {
            state->handlers.menu(action->id);
          }
        }),
        action, +[](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags{});
  }

  void apply_menu(std::string_view id, const std::optional<platform::TrayMenu>& menu) {
    AppIndicator* indicator = find(id);
    if (!indicator) return;
    GtkWidget* target = nullptr;
    GtkWidget* native = build_menu(id, menu, &target);
    // The old target goes with the old menu: let go of it first.
    app_indicator_set_secondary_activate_target(indicator, nullptr);
    app_indicator_set_menu(indicator, GTK_MENU(native));
    // The target has to be an item of the indicator's present menu, so the menu is set first. It
    // is null when the menu has no kTrayShow entry.
    app_indicator_set_secondary_activate_target(indicator, target);
  }
};

// Call it on the window thread: the MainThread inside the new State takes the calling thread for
// that one. An error from create_directories is not looked at, because mkdtemp then fails as well
// and its error is reported.
Result<std::unique_ptr<IndicatorTrays>> IndicatorTrays::create(const fs::path& parent, TrayHandlers handlers) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  std::string pattern = (parent / "kestrova-tray-XXXXXX").string();
  // mkdtemp replaces the six X in the buffer itself, so `pattern` holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) {
    return fail("cannot make the tray picture folder in " + parent.string() + ": " +
                std::error_code(errno, std::generic_category()).message());
  }
  auto state = std::make_shared<State>();
  state->folder = pattern;
  state->handlers = std::move(handlers);
  return std::unique_ptr<IndicatorTrays>(new IndicatorTrays(std::move(state)));
}

IndicatorTrays::~IndicatorTrays() = default;

Status IndicatorTrays::add(std::string_view id, std::string_view tooltip, const platform::RgbaImage& icon,
                           const std::optional<platform::TrayMenu>& menu) {
  if (!state_->main.current()) return fail("tray icons are made on the window thread");
  if (exists(id)) return fail("the tray icon " + std::string(id) + " exists already");
  // Checked before the picture is written, so a refused menu leaves no file behind.
  if (menu) TRY(check_menu(*menu));
  TRY_ASSIGN(fs::path picture, state_->write_picture(id, icon));

  std::string name(id);
  AppIndicator* indicator =
      app_indicator_new(name.c_str(), picture.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  {
    std::lock_guard lock(state_->mutex);
    // The entry must be in the map before the title and the menu are set, since both steps find
    // the indicator by its id. On the window thread they run at once and are not queued.
    state_->trays[name] = Tray{indicator, picture, {}};
  }
  TRY(set_tooltip(id, tooltip));
  state_->apply_menu(id, menu);
  // Made active last, so that the item appears with its title and menu in place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

bool IndicatorTrays::exists(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  return state_->trays.contains(id);
}

// The PNG is written on the calling thread, so a bad picture or a failed write reaches the caller.
// Only the switch to the new file waits for the window thread, and `image` need not outlive the
// call.
Status IndicatorTrays::set_icon(std::string_view id, const platform::RgbaImage& image) {
  if (!exists(id)) return fail("no tray icon " + std::string(id));
  TRY_ASSIGN(fs::path picture, state_->write_picture(id, image));
  state_->main.run([weak = std::weak_ptr<State>(state_), id = std::string(id), picture] {
    if (auto state = weak.lock()) state->show_picture(id, picture);
  });
  return {};
}

Status IndicatorTrays::set_tooltip(std::string_view id, std::string_view text) {
  if (!exists(id)) return fail("no tray icon " + std::string(id));
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      text.find('\0') != std::string_view::npos) {
    return fail("the tooltip of tray icon " + std::string(id) + " is not valid UTF-8");
  }
  // Both strings are copied because the views may be gone when a queued step runs. From another
  // thread, success means that the text was accepted, not that it is shown yet.
  state_->main.run([weak = std::weak_ptr<State>(state_), id = std::string(id), text = std::string(text)] {
    auto state = weak.lock();
    if (!state) return;
    // The tray's title is what the desktop shows as the icon's tooltip.
    if (AppIndicator* indicator = state->find(id)) app_indicator_set_title(indicator, text.c_str());
  });
  return {};
}

Status IndicatorTrays::set_visible(std::string_view id, bool visible) {
  if (!exists(id)) return fail("no tray icon " + std::string(id));
  state_->main.run([weak = std::weak_ptr<State>(state_), id = std::string(id), visible] {
    auto state = weak.lock();
    if (!state) return;
    if (AppIndicator* indicator = state->find(id)) {
      // Passive hides the item but keeps its entry, picture and menu, so a later call can bring it
      // back.
      app_indicator_set_status(indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }
  });
  return {};
}

Status IndicatorTrays::set_menu(std::string_view id, const platform::TrayMenu& menu) {
  if (!exists(id)) return fail("no tray icon " + std::string(id));
  TRY(check_menu(menu));
  state_->main.run([weak = std::weak_ptr<State>(state_), id = std::string(id), menu] {
    if (auto state = weak.lock()) state->apply_menu(id, menu);
  });
  return {};
}

AppIndicator* IndicatorTrays::indicator(std::string_view id) const { return state_->find(id); }

const fs::path& IndicatorTrays::folder() const { return state_->folder; }

Status write_png(const platform::RgbaImage& image, const fs::path& path) {
  TRY(check_image(image));
  // The pixbuf borrows the pixels: nothing is copied and no destroy function is given, so it must
  // be released before `image` goes. Rows are packed, width x 4 bytes each.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot write the tray picture " + path.string() + ": " + text);
  }
  return {};
}

}  // namespace kestrova::host::webkit
