// The AppIndicator trays: pictures as PNG files, tooltips as titles, visibility, menus with their
// events, and calls from another thread.

#include "host/webkit/indicator_trays.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "host/shell.h"
#include "host_webkit/display.h"

namespace kestrova::host::webkit {
namespace {

namespace fs = std::filesystem;
using platform::RgbaImage;
using platform::TrayMenu;
using platform::TrayMenuEntry;
using platform::TrayMouseEvent;
using testing::pump_until;

// A test picture; different shades give unequal images. A row is 32 * 4 = 128 bytes, so i / 128 is
// the row number in green. i % 256 == 0 hits the first pixel of every second row, which is fully
// transparent but keeps its colour, so a PNG round trip that loses colour under zero alpha is
// noticed.
RgbaImage picture(std::uint8_t shade) {
  RgbaImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = shade;
    image.pixels[i + 1] = static_cast<std::uint8_t>(i / 128);
    image.pixels[i + 2] = 200;
    image.pixels[i + 3] = static_cast<std::uint8_t>(i % 256 == 0 ? 0 : 255);
  }
  return image;
}

RgbaImage read_png(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    // ASSERT macros need a void function, so the failure is recorded and an empty image returned,
    // which then fails the caller's comparison as well.
    ADD_FAILURE() << path << ": " << (error ? error->message : "unreadable");
    if (error) g_error_free(error);
    return {};
  }
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  // Rows may be padded to the stride, so only width * 4 bytes of each are copied. This counts on a
  // picture with an alpha channel.
  for (std::uint32_t y = 0; y < out.height; ++y) out.pixels.insert(out.pixels.end(), data + y * stride, data + y * stride + out.width * 4);
  g_object_unref(pixbuf);
  return out;
}

struct MenuItem {
  std::string label;
  bool separator;
  bool enabled;
  // Borrowed from the menu without a reference, so use it only while that menu is alive.
  GtkWidget* widget;
};

std::vector<MenuItem> items_of(AppIndicator* indicator) {
  std::vector<MenuItem> out;
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (!menu) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* w = GTK_WIDGET(c->data);
    // A separator is a GtkMenuItem too, so it has to be told apart before a label is read.
    bool separator = GTK_IS_SEPARATOR_MENU_ITEM(w);
    const char* label = separator ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    out.push_back({label ? label : "", separator, gtk_widget_get_sensitive(w) != FALSE, w});
  }
  // Frees the list nodes only; the widgets still belong to the menu.
  g_list_free(children);
  return out;
}

class Trays : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro skips by returning from SetUp, which leaves `trays` null. TearDown runs even then,
    // hence its check.
    KESTROVA_NEED_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The process id keeps test programs running at the same time apart; the removal clears what
    // an earlier run with the same id left.
    folder = fs::temp_directory_path() / ("kestrova-trays-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    TrayHandlers handlers;
    // The handlers write into the fixture's vectors. Those are declared after `trays` and so would
    // be destroyed before it; the reset in TearDown ends the trays while the vectors still exist.
    // The id arrives as a view and is stored as a string.
    handlers.menu = [this](std::string_view id) { menu_events.emplace_back(id); };
    handlers.icon = [this](std::string_view id, const TrayMouseEvent& e) { icon_events.emplace_back(std::string(id), e); };
    auto made = IndicatorTrays::create(folder, std::move(handlers));
    ASSERT_TRUE(made) << made.error();
    trays = std::move(*made);
  }
  void TearDown() override {
    if (trays) {
      // The path is copied first because the object that knows it is gone after the reset.
      fs::path own = trays->folder();
      trays.reset();
      EXPECT_FALSE(fs::exists(own));
    }
    fs::remove_all(folder);
  }

  std::vector<fs::path> pictures() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(trays->folder())) out.push_back(e.path());
    // Directory iteration has no defined order.
    std::ranges::sort(out);
    return out;
  }

  fs::path folder;
  std::unique_ptr<IndicatorTrays> trays;
  std::vector<std::string> menu_events;
  std::vector<std::pair<std::string, TrayMouseEvent>> icon_events;
};

TEST_F(Trays, TheMainIconShowsItsPictureTooltipAndMenu) {
  TrayMenu menu = {{TrayMenuEntry::Kind::Item, std::string(host::kTrayShow), "Afficher Kestrova", true},
                   {TrayMenuEntry::Kind::Item, "tray_tune_open", "Optimiser mon PC…", false},
                   TrayMenuEntry::separator(),
                   {TrayMenuEntry::Kind::Item, std::string(host::kTrayQuit), "Quitter", true}};
  ASSERT_TRUE(trays->add("main-tray", "Kestrova", picture(10), menu));
  EXPECT_TRUE(trays->exists("main-tray"));
  EXPECT_FALSE(trays->exists("kestrova-extra-0"));

  AppIndicator* indicator = trays->indicator("main-tray");
  ASSERT_NE(indicator, nullptr);
  EXPECT_STREQ(app_indicator_get_title(indicator), "Kestrova");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  // The indicator's icon name is the full path of the PNG, so it can be read back and compared
  // pixel by pixel.
  EXPECT_EQ(read_png(app_indicator_get_icon(indicator)), picture(10));
  EXPECT_TRUE(fs::path(app_indicator_get_icon(indicator)).string().starts_with(trays->folder().string()));
  // Exactly 0700: group and others have no access to the pictures.
  EXPECT_EQ(fs::status(trays->folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  auto items = items_of(indicator);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "Afficher Kestrova");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_TRUE(items[2].separator);
  EXPECT_EQ(items[3].label, "Quitter");
  // A middle click on the icon does what the show item does.
  EXPECT_EQ(app_indicator_get_secondary_activate_target(indicator), items[0].widget);

  // Quit is activated before show, so the expected list also proves the order of the events. Menu
  // choices must not reach the icon handler.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[3].widget));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0].widget));
  EXPECT_EQ(menu_events, (std::vector<std::string>{"tray_quit", "tray_show"}));
  EXPECT_TRUE(icon_events.empty());
}

TEST_F(Trays, AnIconWithoutMenuGetsTheShowItemThatActsAsAClick) {
  TrayMenu menu = {{TrayMenuEntry::Kind::Item, std::string(host::kTrayShow), "Afficher Kestrova", true}};
  ASSERT_TRUE(trays->add("main-tray", "Kestrova", picture(1), menu));
  // No menu is given here, yet the item found below carries the label that this test sets only in
  // the main tray's menu. The main tray is therefore added first.
  ASSERT_TRUE(trays->add("kestrova-extra-0", "Kestrova", picture(2), std::nullopt));
  auto items = items_of(trays->indicator("kestrova-extra-0"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Afficher Kestrova");
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0].widget));
  // Activating that item is reported as a left button release on this icon, and the menu handler
  // stays silent.
  ASSERT_EQ(icon_events.size(), 1u);
  EXPECT_EQ(icon_events[0].first, "kestrova-extra-0");
  EXPECT_EQ(icon_events[0].second.kind, TrayMouseEvent::Kind::Click);
  EXPECT_EQ(icon_events[0].second.button, TrayMouseEvent::Button::Left);
  EXPECT_EQ(icon_events[0].second.state, TrayMouseEvent::ButtonState::Up);
  EXPECT_TRUE(menu_events.empty());
}

TEST_F(Trays, EveryPictureIsANewFileAndOldOnesAreRemoved) {
  ASSERT_TRUE(trays->add("kestrova-extra-1", "t", picture(1), std::nullopt));
  // The path is copied, since the indicator's own string may change with the next set_icon.
  fs::path first = app_indicator_get_icon(trays->indicator("kestrova-extra-1"));
  ASSERT_TRUE(trays->set_icon("kestrova-extra-1", picture(2)));
  fs::path second = app_indicator_get_icon(trays->indicator("kestrova-extra-1"));
  EXPECT_NE(first, second);
  EXPECT_EQ(read_png(second), picture(2));
  // The one before stays for a tray host still reading it; the one before that goes.
  EXPECT_TRUE(fs::exists(first));
  ASSERT_TRUE(trays->set_icon("kestrova-extra-1", picture(3)));
  EXPECT_FALSE(fs::exists(first));
  // After the three pictures the folder has held {1}, {1, 2} and then {2, 3}.
  EXPECT_EQ(pictures().size(), 2u);
}

TEST_F(Trays, BadCallsFailAndLeaveTheTrayAsItWas) {
  TrayMenu menu = {{TrayMenuEntry::Kind::Item, "tray_quit", "Quit", true}};
  ASSERT_TRUE(trays->add("main-tray", "Kestrova", picture(1), menu));
  AppIndicator* indicator = trays->indicator("main-tray");
  fs::path icon = app_indicator_get_icon(indicator);

  RgbaImage short_image = picture(4);
  // 32 x 32 pixels need 4096 bytes, so 100 contradict the stated size.
  short_image.pixels.resize(100);
  RgbaImage empty_image{0, 0, {}};
  EXPECT_FALSE(trays->set_icon("main-tray", short_image));
  EXPECT_FALSE(trays->set_icon("main-tray", empty_image));
  EXPECT_EQ(fs::path(app_indicator_get_icon(indicator)), icon);

  // 0xC3 opens a two-byte character that never ends, so the label is not valid UTF-8. The old menu
  // must survive the refusal.
  TrayMenu broken = {{TrayMenuEntry::Kind::Item, "tray_show", std::string("Show \xC3"), true}};
  EXPECT_FALSE(trays->set_menu("main-tray", broken));
  ASSERT_EQ(items_of(indicator).size(), 1u);
  EXPECT_EQ(items_of(indicator)[0].label, "Quit");
  EXPECT_FALSE(trays->set_tooltip("main-tray", std::string("bad \xFF")));
  EXPECT_STREQ(app_indicator_get_title(indicator), "Kestrova");

  // The four calls run while the list is built, and each has to name the unknown id in the same
  // words.
  for (auto result : {trays->set_icon("nope", picture(1)), trays->set_tooltip("nope", "x"), trays->set_visible("nope", true),
                      trays->set_menu("nope", menu)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no tray icon nope");
  }
  // An id in use is refused, not replaced.
  EXPECT_FALSE(trays->add("main-tray", "again", picture(1), menu));
}

TEST_F(Trays, CallsFromAnotherThreadReachTheTrayOnTheWindowThread) {
  ASSERT_TRUE(trays->add("kestrova-extra-2", "Kestrova", picture(1), std::nullopt));
  AppIndicator* indicator = trays->indicator("kestrova-extra-2");
  // The window thread is blocked in join() while these calls run, so they must return without
  // waiting for it, or both threads would hang. Their success means accepted, not yet applied.
  std::thread([&] {
    EXPECT_TRUE(trays->set_visible("kestrova-extra-2", false));
    EXPECT_TRUE(trays->set_tooltip("kestrova-extra-2", "CPU: 42°C"));
    EXPECT_TRUE(trays->set_icon("kestrova-extra-2", picture(9)));
    EXPECT_TRUE(trays->set_menu("kestrova-extra-2", {{TrayMenuEntry::Kind::Item, "x", "Item", true}}));
  }).join();
  // The menu is the last of the four changes, so once it shows, the earlier ones must have been
  // applied as well; the checks below rely on that order.
  ASSERT_TRUE(pump_until([&] { return items_of(indicator).size() == 1 && items_of(indicator)[0].label == "Item"; }));
  // Passive is the indicator's hidden state.
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_PASSIVE);
  EXPECT_STREQ(app_indicator_get_title(indicator), "CPU: 42°C");
  EXPECT_EQ(read_png(app_indicator_get_icon(indicator)), picture(9));
}

}  // namespace
}  // namespace kestrova::host::webkit
