/*
 * Answers questions about the desktop by asking the X server: the window in front, the list of
 * windows and the monitors. Each of these calls opens its own connection from DISPLAY, reads what
 * it needs and closes it on return, so no X state is carried over. Window facts come from
 * properties that the window manager or the program may not have set, so the lookups turn a
 * missing one into an empty value instead of an error. Both window calls build their records
 * through the same describe step.
 */
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/foreground.h"
#include "platform/posix/proc.h"

namespace kestrova::platform {

namespace {

// xcb hands out replies in malloc'd memory, so they go back through free, not delete.
template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// One connection to the X server for the length of one call: the desktop is read afresh each
// time, and a server that went away (or came back) costs nothing between calls.
class XConnection {
 public:
  // Null when the server cannot be reached or lacks the screen the display string asks for.
  static std::unique_ptr<XConnection> open(const std::string& display) {
    int screen_number = 0;
    // A failed xcb_connect still gives an object to be released, so the error path disconnects
    // too.
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
    if (!c) return nullptr;
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    // Steps to the screen named in the display string: ":0.1" sets screen_number to 1, so the loop
    // moves once and stops at the second root. If the server has only one screen, rem drops to 0
    // and the open fails.
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) {
      xcb_disconnect(c);
      return nullptr;
    }
    // The constructor is private, so make_unique cannot be used here.
    return std::unique_ptr<XConnection>(new XConnection(c, *roots.data));
  }
  ~XConnection() { xcb_disconnect(c_); }
  // The destructor disconnects, so a copy would release the same connection twice.
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_window_t root() const { return screen_.root; }
  const xcb_screen_t& screen() const { return screen_; }
  xcb_connection_t* get() const { return c_; }

  // The atom of an existing name; XCB_ATOM_NONE when the server has never heard of it (then no
  // window can carry it either).
  xcb_atom_t atom(std::string_view name) {
    // The 1 asks for existing names only, so a lookup never creates an atom on the server. The
    // length goes along, so the name needs no closing NUL.
    auto cookie = xcb_intern_atom(c_, 1, static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // A property made of 32-bit items; empty when absent, of another type, or the window is gone.
  std::vector<std::uint32_t> property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return {};
    // The length limit counts 4-byte units: 1 << 16 is 65536 items, and a longer property is cut
    // there.
    auto cookie = xcb_get_property(c_, 0, window, property, type, 0, 1 << 16);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, &error));
    // A window that has gone gives an error and no reply. The error is ours to free, and free
    // accepts the null left by a success.
    std::free(error);
    if (!reply || reply->format != 32 || reply->type != type) return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes, so 12 bytes make 3 items.
    auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return {values, values + count};
  }

  // A property of 8-bit items (a text or a list of texts); absent when missing or of another type.
  std::optional<std::string> property8(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    // Again in 4-byte units: 1 << 14 allows 64 KiB of text.
    auto cookie = xcb_get_property(c_, 0, window, property, type, 0, 1 << 14);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, &error));
    std::free(error);
    if (!reply || reply->format != 8 || reply->type != type) return std::nullopt;
    auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // Built from pointer and length, so NULs between the texts of a list survive for the caller to
    // split on.
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  // The window's rectangle in root coordinates. Geometry alone gives a position relative to the
  // parent, which may be a window manager's frame, so the window's own 0,0 is translated to the
  // root. An origin of 100,50 and a size of 800 by 600 give 100,50,900,650. Both requests go out
  // before the first wait, which saves a round trip.
  std::optional<ScreenRect> bounds(xcb_window_t window) {
    auto geometry_cookie = xcb_get_geometry(c_, window);
    auto origin_cookie = xcb_translate_coordinates(c_, window, root(), 0, 0);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, geometry_cookie, &error));
    std::free(error);
    error = nullptr;
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c_, origin_cookie, &error));
    std::free(error);
    if (!geometry || !origin) return std::nullopt;
    return ScreenRect{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
                      origin->dst_y + geometry->height};
  }

 private:
  XConnection(xcb_connection_t* c, const xcb_screen_t& screen) : c_(c), screen_(screen) {}
  xcb_connection_t* c_;
  xcb_screen_t screen_;
};

class XDesktop final : public Desktop {
 public:
  explicit XDesktop(const Environment& env) : env_(env) {}

  // Nothing is returned when the window manager doesn't publish the property, or publishes it as
  // None because no window is active.
  std::optional<DesktopWindow> foreground_window() override {
    auto x = connect();
    if (!x) return std::nullopt;
    auto active = x->property32(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active.empty() || active.front() == XCB_WINDOW_NONE) return std::nullopt;
    return describe(*x, active.front());
  }

  std::vector<DesktopWindow> visible_windows() override {
    auto x = connect();
    if (!x) return {};
    // The window manager's list, bottom to top; without a window manager, the mapped children of
    // the root window.
    auto windows = x->property32(x->root(), x->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    // This list is in the order the windows were first mapped, not stacked, so the reversed result
    // then starts with the newest window.
    if (windows.empty()) windows = x->property32(x->root(), x->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (windows.empty()) windows = mapped_children(*x);
    std::vector<DesktopWindow> result;
    // Walks backwards to put the topmost first: a stacking list A, B, C gives C, B, A. A window
    // that closes meanwhile still gets an entry, with the facts that could not be read left out.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) result.push_back(describe(*x, *it));
    return result;
  }

  // The primary monitor comes first. The list is empty only when there is no connection, as the
  // whole screen stands in when RandR gives nothing.
  std::vector<ScreenRect> monitors() override {
    auto x = connect();
    if (!x) return {};
    std::vector<ScreenRect> result;
    // This data belongs to the connection and must not be freed.
    const auto* randr = xcb_get_extension_data(x->get(), &xcb_randr_id);
    if (randr && randr->present) {
      // The 1 asks for active monitors only. A server whose RandR is too old for this request
      // answers with an error, which leaves the reply null and leads to the fallback below.
      auto cookie = xcb_randr_get_monitors(x->get(), x->root(), 1);
      Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(x->get(), cookie, nullptr));
      if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
          const auto& m = *it.data;
          ScreenRect rect{m.x, m.y, m.x + m.width, m.y + m.height};
          // With B primary among A, B, C the result is B, A, C.
          if (m.primary) result.insert(result.begin(), rect);
          else result.push_back(rect);
        }
      }
    }
    if (result.empty()) {
      const auto& s = x->screen();
      result.push_back({0, 0, s.width_in_pixels, s.height_in_pixels});
    }
    return result;
  }

 private:
  std::unique_ptr<XConnection> connect() {
    auto display = env_.get("DISPLAY");
    // An empty name must not reach xcb, which would then read DISPLAY from the process itself and
    // bypass env_.
    if (!display || display->empty()) return nullptr;
    return XConnection::open(*display);
  }

  // The tree lists children bottom to top, as the stacking list does, so the caller can reverse
  // either. `children` points into `tree`, which must outlive both loops.
  static std::vector<std::uint32_t> mapped_children(XConnection& x) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    if (!tree) return {};
    auto* children = xcb_query_tree_children(tree.get());
    auto count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    // All requests are sent before any reply is read, so many windows cost about one round trip
    // rather than one each.
    for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(x.get(), children[i]));
    std::vector<std::uint32_t> mapped;
    for (int i = 0; i < count; ++i) {
      Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(x.get(), cookies[i], nullptr));
      // Override-redirect windows, such as menus and tooltips, bypass window management and are
      // left out. A window that vanished has no reply and is skipped.
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect) mapped.push_back(children[i]);
    }
    return mapped;
  }

  // Each fact is read on its own, so a missing property leaves just its field at the default.
  static DesktopWindow describe(XConnection& x, xcb_window_t window) {
    DesktopWindow w;
    // The owner's process id as the program itself states it.
    auto pid = x.property32(window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid.empty() && pid.front() != 0) {
      w.process_id = pid.front();
      auto name = proc_image_name(w.process_id);
      if (name && !name->empty()) w.process_name = std::move(name);
    }
    w.bounds = x.bounds(window);
    // WM_CLASS holds the instance name and then the class name, each ended by a NUL.
    if (auto names = x.property8(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
      // For "term", NUL, "Terminal", NUL the first NUL is at 4, so the class starts at 5 and is
      // cut at the next NUL. Without a first NUL there is no class name.
      auto instance_end = names->find('\0');
      if (instance_end != std::string::npos) {
        auto klass = names->substr(instance_end + 1);
        klass = klass.substr(0, klass.find('\0'));
        if (!klass.empty()) w.class_name = std::move(klass);
      }
    }
    w.maximised = maximised(x, window);
    auto types = x.property32(window, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    // A window may list several types; one match among them is enough.
    w.shell = has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) ||
              has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DOCK"));
    return w;
  }

  static bool has_atom(const std::vector<std::uint32_t>& atoms, xcb_atom_t a) {
    // An unknown name gives XCB_ATOM_NONE, which must not match a zero stored in the property.
    return a != XCB_ATOM_NONE && std::ranges::find(atoms, a) != atoms.end();
  }

  // Maximised both ways by the window manager; a window it also calls full screen is not
  // maximised, whatever state it keeps for the return.
  static bool maximised(XConnection& x, xcb_window_t window) {
    auto states = x.property32(window, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    if (states.empty() || has_atom(states, x.atom("_NET_WM_STATE_FULLSCREEN"))) return false;
    return has_atom(states, x.atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
           has_atom(states, x.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  }

  // Held by reference and read on every call, so the environment must outlive this object.
  const Environment& env_;
};

}  // namespace

std::unique_ptr<Desktop> make_system_desktop(const Environment& env) { return std::make_unique<XDesktop>(env); }

}  // namespace kestrova::platform
