#include "app_window/screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <set>
#include <string>

namespace kestrova::app::testing {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Windows of other programs on the display (another suite's window) can go between listing them
// and asking about them: the failed request then reads as "not there" instead of ending the test
// program, which is what Xlib's own handler does.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

Screen::Screen() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(ignore_x_error);
  // Top-level windows are the root's children (no window manager runs): their mapping and
  // unmapping wake `wait_for`.
  if (display_) XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
}

Screen::~Screen() {
  if (display_) XCloseDisplay(display_);
}

std::optional<Screen::WindowId> Screen::shown_window(pid_t pid) {
  XSync(display_, False);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<WindowId> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (window_pid(children[i]) != pid) continue;
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name) {
      if (std::string(name) == "Kestrova") found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool Screen::wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    int left = ms_left(deadline);
    if (left == 0) return false;
    // Each wait is bounded too: a property the answer depends on may change without an event
    // reaching this connection.
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&p, 1, std::min(left, 250));
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }
}

void Screen::request_close(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

std::size_t Screen::colours(WindowId window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return 0;
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> seen;
  for (int y = 0; y < attributes.height; y += 4) {
    for (int x = 0; x < attributes.width; x += 4) seen.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return seen.size();
}

bool Screen::screenshot(WindowId window, const std::filesystem::path& path) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return false;
  cairo_surface_t* surface =
      cairo_xlib_surface_create(display_, window, attributes.visual, attributes.width, attributes.height);
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

pid_t Screen::window_pid(WindowId window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  Atom property = XInternAtom(display_, "_NET_WM_PID", False);
  if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    // Format 32 properties come as longs.
    if (items == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

}  // namespace kestrova::app::testing
