/*
 * Runs the program's main window: a GTK window without decorations around a WebKit view that loads
 * the page from the app scheme. Page messages arrive through a script handler and go to the
 * bridge, apart from drag requests, which are carried out here; the bridge's messages return
 * through a link tied to one load of the page. A shared core holds the widgets and the state, and
 * the shell around it forwards calls from other threads to the window thread. The order is create,
 * run, destroy: creation builds the window hidden, run drives the loop until an exit is requested,
 * and destruction disconnects the signals before the widgets go.
 */
#include "host/webkit/webkit_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

#include "host/webkit/indicator_trays.h"
#include "host/webkit/main_thread.h"
#include "host/webkit/page_rules.h"
#include "log/program_log.h"

namespace kestrova::host::webkit {

namespace {

using namespace std::chrono_literals;

// Shared by the refusal messages below. The page can repeat a refused request as often as it
// likes, so these lines are rate limited, each kind under its own key.
constexpr auto kRefusalLogInterval = 60s;
constexpr std::string_view kNoWindow = "the window main does not exist";

// Outside text in a log line: valid UTF-8 and short.
std::string loggable(std::string_view text) { return valid_utf8(text.substr(0, 200)); }

// WebKit's string getters may return null, for instance when no address is loaded yet, and a
// std::string must not be built from a null pointer.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// Everything the window's signals and queued work reach. Signals hold a plain pointer and are
// disconnected before it goes; queued work holds a weak pointer.
struct WebKitShell::Core final : std::enable_shared_from_this<WebKitShell::Core>, WindowControl, CommandSink {
  // Members are initialised in the order of their declaration, not of this list. The bridge is
  // built from `options` and `log`, so both must stay declared above it.
  Core(CommandSink* sink, AppLog& log_, WebKitShellOptions options_, ServedAssets served_)
      : fixed_sink(sink),
        log(log_),
        options(std::move(options_)),
        served(std::move(served_)),
        bridge(*this, *this, options.capabilities, options.app, log) {}

  CommandSink* fixed_sink;

  // Takes the thread that constructs the core as the window thread, which must therefore be the
  // one that initialised GTK and runs the loop.
  MainThread main;
  AppLog& log;
  WebKitShellOptions options;
  ServedAssets served;
  Bridge bridge;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::unique_ptr<IndicatorTrays> trays;

  // What the window last reported, for questions from any thread.
  std::atomic<bool> alive{false};
  std::atomic<bool> visible{false};
  std::atomic<bool> minimized{false};
  // These three are plain fields because only the window's signal handlers use them, to tell a
  // real change from a repeated event.
  bool maximized = false;
  int width = 0;
  int height = 0;

  // Set while `run` runs; window thread only.
  ShellHandlers* handlers = nullptr;
  // Null outside the loop part of `run`; a queued quit tests it on the window thread before using
  // it.
  GMainLoop* loop = nullptr;
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};

  // The page now shown: each committed load of the page is a new page of the bridge, so that the
  // replies meant for a page that is gone never reach its successor.
  std::optional<Bridge::PageId> page;
  // Raised with each committed load, whether or not it is the program's page, so a message queued
  // for an earlier load can be told apart.
  std::uint64_t generation = 0;
  std::atomic<std::uint64_t> loads{0};

  // The sink given at creation, else the application's while the loop runs.
  bool dispatch(CommandCall&& call, Responder&& responder) override {
    // A fixed sink wins even while the application's handlers are set. With neither, false is
    // returned and the call is left unmoved.
    if (fixed_sink) return fixed_sink->dispatch(std::move(call), std::move(responder));
    if (handlers) return handlers->commands().dispatch(std::move(call), std::move(responder));
    return false;
  }

  // ------------------------------------------------------------------------------------------
  // WindowControl: the page's window buttons, called from the bridge on the window thread.

  Status minimize() override {
    if (!window) return fail(std::string(kNoWindow));
    gtk_window_iconify(GTK_WINDOW(window));
    return {};
  }

  Status toggle_maximize() override {
    if (!window) return fail(std::string(kNoWindow));
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
      gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
      gtk_window_maximize(GTK_WINDOW(window));
    }
    return {};
  }

  // Closing is the application's decision (it hides the window): the request only reaches it, and
  // only after the page's message has been handled.
  Status close() override {
    if (!window) return fail(std::string(kNoWindow));
    MainThread::post([weak = weak_from_this()] {
      if (auto core = weak.lock()) core->window_event(WindowEventKind::CloseRequested);
    });
    return {};
  }

  Result<bool> is_visible() override {
    // Tests the atomic flag and not the window pointer, because the question may come from any
    // thread and `window` belongs to the window thread.
    if (!alive) return fail(std::string(kNoWindow));
    return visible.load();
  }

  // ------------------------------------------------------------------------------------------

  void window_event(WindowEventKind kind) {
    if (handlers) handlers->on_window_event(kMainWindow, kind);
  }

  void start_dragging() {
    // Drag requests are taken out before the bridge sees them, so the capability has to be checked
    // here.
    if (auto allowed = options.capabilities.check(kMainWindow, "window", "start_dragging"); !allowed) {
      log.log_rate_limited("webkit-refused", kRefusalLogInterval, "webkit: refused window.start_dragging");
      return;
    }
    // The press arrives as a page message and not as a GDK event, so the details a move needs are
    // put together here: the pointer's present position on the screen, button 1, since the script
    // reports only the main button, and the current time in place of an event's time stamp.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }

  // One message of the page, on the window thread.
  void page_message(WebKitJavascriptResult* result) {
    std::string uri = text_or_empty(webkit_web_view_get_uri(view));
    // The handler exists in whatever the view shows; only the program's own page may use it.
    if (!page || !is_page_uri(uri)) {
      log.log_rate_limited("webkit-foreign", kRefusalLogInterval,
                           "webkit: refused a page message from " + loggable(uri.empty() ? "an unknown page" : uri));
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A string is taken as it is and any other value is turned into JSON. The drag script posts an
    // object, which arrives as {"id":0,"window":"startDragging"}. The conversion can yield null
    // for a value that JSON cannot express; such a message is dropped.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!text) return;
    std::string message(text);
    g_free(text);
    // Only the start of a drag is caught here. The script's other request, toggleMaximize, goes on
    // to the bridge like an ordinary message.
    if (is_drag_request(message)) {
      start_dragging();
      return;
    }
    bridge.receive(*page, message);
  }

  void send_to_page(std::uint64_t page_generation, const std::string& message) {
    // A message may wait in the queue while the page is loaded again. A link made for generation 3
    // still sends 3; once the next load has raised the counter to 4, the message is dropped. After
    // the window is destroyed, `view` is null.
    if (page_generation != generation || !view) return;
    if (!is_page_uri(text_or_empty(webkit_web_view_get_uri(view)))) return;
    // g_variant_new_string requires valid UTF-8, so other text is dropped before it gets there.
    if (!g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr)) return;
    // The message is an argument of the call, never part of the script's text.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
    static constexpr char kReceive[] = "if (window.__kestrova) window.__kestrova.receive(message);";
    // The entry named "message" in the dictionary becomes the variable `message` inside the
    // function body. The callback calls finish only to collect and release the outcome; a script
    // error or a view that has gone is not reported.
    webkit_web_view_call_async_javascript_function(
        view, kReceive, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
        },
        nullptr);
  }

  void page_committed() {
    // The old page is detached before anything else, so the bridge stops using its link. The
    // counter goes up even when the new address is foreign; in that case `page` stays empty and
    // page_message refuses what arrives until the program's page is committed again.
    if (page) bridge.detach(*page);
    page.reset();
    ++generation;
    if (!is_page_uri(text_or_empty(webkit_web_view_get_uri(view)))) return;
    page = bridge.attach(std::make_shared<ViewLink>(weak_from_this(), generation, main), std::string(kMainWindow));
  }

  // Carries the bridge's messages to one load of the page.
  class ViewLink final : public PageLink {
   public:
    ViewLink(std::weak_ptr<Core> core, std::uint64_t generation, MainThread main)
        : core_(std::move(core)), generation_(generation), main_(main) {}

    void deliver(std::string message) override {
      // The bridge may deliver from any thread. On the window thread the message goes out at once,
      // otherwise it is queued; the link holds the core weakly, so a late message does not keep a
      // closed window alive.
      main_.run([core = core_, generation = generation_, message = std::move(message)] {
        if (auto alive = core.lock()) alive->send_to_page(generation, message);
      });
    }

   private:
    std::weak_ptr<Core> core_;
    std::uint64_t generation_;
    MainThread main_;
  };

  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Returning false leaves the decision to WebKit's default. It also has to come before the cast
    // below, because a response decision is not a navigation decision, while the two remaining
    // types are.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    std::string uri = request ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
    // The type is part of the test, so the program's own address is refused too when it is asked
    // for in a new window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
      webkit_policy_decision_use(decision);
      return true;
    }
    // Another address in this window, or any new window: web links open through `open_url`.
    webkit_policy_decision_ignore(decision);
    log.log_rate_limited("webkit-navigation", kRefusalLogInterval,
                         std::string("webkit: cancelled ") +
                             (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window for " : "navigation to ") +
                             loggable(uri.empty() ? "an unknown address" : uri));
    // True tells WebKit that the decision has been made, here by ignoring it, so its default
    // handler does not run.
    return true;
  }

  // Each way out finishes the request exactly once, with an error or with a response; a request
  // left unfinished would keep the page waiting.
  void serve(WebKitURISchemeRequest* request) {
    auto refuse = [&](GIOErrorEnum code, const char* text) {
      GError* error = g_error_new_literal(G_IO_ERROR, code, text);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    if (!is_page_uri(text_or_empty(webkit_uri_scheme_request_get_uri(request)))) {
      return refuse(G_IO_ERROR_NOT_FOUND, "not found");
    }
    std::string method = text_or_empty(webkit_uri_scheme_request_get_http_method(request));
    // An empty method is let through and treated like GET.
    if (!method.empty() && method != "GET" && method != "HEAD") {
      return refuse(G_IO_ERROR_NOT_SUPPORTED, "only GET and HEAD are served");
    }
    AssetAnswer answer = served.answer(text_or_empty(webkit_uri_scheme_request_get_path(request)));
    if (!answer.body) return refuse(G_IO_ERROR_NOT_FOUND, "not found");

    // The stream takes its own reference to the bytes, so the body borrowed from the asset table
    // can still be read after this method returns and even after the table of served assets is
    // gone.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(answer.body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(answer.body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", served.policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes over the headers, which is why they are not freed below, unlike the
    // response and the stream, whose own references are dropped here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ------------------------------------------------------------------------------------------
  // Window signals

  void state_changed(GdkEventWindowState* event) {
    bool now_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    bool now_maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // The signal also comes for other states, such as a change of focus, so only a change in these
    // two counts. The new values are stored before the event goes out, because the application may
    // ask is_minimized from inside its handler.
    bool changed = now_minimized != minimized.load() || now_maximized != maximized;
    minimized = now_minimized;
    maximized = now_maximized;
    // Minimising and restoring are resizes to the application, which asks what changed.
    if (changed) window_event(WindowEventKind::Resized);
  }

  void configured(GdkEventConfigure* event) {
    // Configure events also report moves; an unchanged size is no news. The fields start at 0, so
    // the first real size counts as a resize.
    if (event->width == width && event->height == height) return;
    width = event->width;
    height = event->height;
    window_event(WindowEventKind::Resized);
  }

  void destroyed() {
    // The flags and pointers are cleared before the event is sent, so a call that the application
    // makes from its handler fails with the no-window message and does not reach a dead widget.
    // tear_down disconnects this signal first, so it does not lead here.
    alive = false;
    visible = false;
    window = nullptr;
    view = nullptr;
    if (page) bridge.detach(*page);
    page.reset();
    window_event(WindowEventKind::Destroyed);
  }

  // Builds from the inside out: web context and scheme, message handler and drag script, view,
  // window, signals, and the first load last, when everything it can trigger is connected. On
  // failure it returns with some parts made; the shell already owns the core by then, and its
  // destructor tears them down.
  Status build(const AssetTable&) {
    if (options.window.dark_theme) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }

    WebKitWebsiteDataManager* data = nullptr;
    // Without a data folder the page's storage lives in memory only and ends with the program.
    // With one, lasting data and the cache go to separate folders inside it.
    if (options.data_folder.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      std::string stored = (options.data_folder / "webview").string();
      std::string cache = (options.data_folder / "webview-cache").string();
      data = webkit_website_data_manager_new("base-data-directory", stored.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // This callback is not a signal that tear_down could disconnect, so it gets a weak pointer on
    // the heap and not the plain `this`. The destroy notify deletes that pointer together with the
    // registration; a request that comes after the core has gone is finished with an error.
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer user) {
          if (auto core = static_cast<std::weak_ptr<Core>*>(user)->lock()) {
            core->serve(request);
            return;
          }
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the window is closing");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
        },
        new std::weak_ptr<Core>(weak_from_this()), +[](gpointer user) { delete static_cast<std::weak_ptr<Core>*>(user); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure context like https for the page, and its module script may load from its own scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

    content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens.
    g_signal_connect(content, ("script-message-received::" + std::string(kMessageHandler)).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                       static_cast<Core*>(self)->page_message(result);
                     }),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandler).c_str())) {
      return fail("the page's message handler cannot be registered");
    }
    std::string drag(drag_region_script());
    // Injected at document start, so the listener is in place before the page's own scripts run,
    // and in the top frame only.
    WebKitUserScript* script = webkit_user_script_new(drag.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The context and the content manager can be given only while the view is being constructed,
    // so both must be complete in their links to the core before this point.
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!options.developer_tools) {
      g_signal_connect(view, "context-menu",
                       G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                         return TRUE;
                       }),
                       this);
    }
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean { return static_cast<Core*>(self)->decide(decision, type); }),
                     this);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       auto* core = static_cast<Core*>(self);
                       // Committed is the moment when the view's content changes, so the bridge
                       // switches pages there. The finished event only feeds the counter behind
                       // pages_loaded.
                       if (event == WEBKIT_LOAD_COMMITTED) core->page_committed();
                       if (event == WEBKIT_LOAD_FINISHED) ++core->loads;
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                       auto* core = static_cast<Core*>(self);
                       core->log.app_log(std::string("webkit: the page's process ended (") +
                                         (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") +
                                         "); loading the page again");
                       // The new load commits like any other, so page_committed detaches the lost
                       // page and attaches a fresh one.
                       webkit_web_view_load_uri(view, std::string(kPageAddress).c_str());
                     }),
                     this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, options.window.title.c_str());
    gtk_window_set_default_size(w, options.window.width, options.window.height);
    // Without a title bar the page has to draw its own; the drag script and the WindowControl
    // methods stand in for what the window manager's buttons would do.
    gtk_window_set_decorated(w, FALSE);
    GdkGeometry limits{};
    limits.min_width = options.window.min_width;
    limits.min_height = options.window.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &limits, GDK_HINT_MIN_SIZE);
    // The icon is optional: if its pixel count does not fit its size, the window simply gets none.
    // A 16 x 16 icon needs 16 x 16 x 4 = 1024 bytes.
    if (!options.icon.pixels.empty() &&
        options.icon.pixels.size() == std::size_t{options.icon.width} * options.icon.height * 4) {
      GBytes* pixels = g_bytes_new(options.icon.pixels.data(), options.icon.pixels.size());
      GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon.width),
                                                  static_cast<int>(options.icon.height),
                                                  static_cast<int>(options.icon.width * 4));
      gtk_window_set_icon(w, icon);
      g_object_unref(icon);
      g_bytes_unref(pixels);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Only the view is shown here. The window itself stays hidden until `show` is called, while
    // the page can already load.
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Core*>(self)->window_event(WindowEventKind::CloseRequested);
                       // TRUE stops GTK's default answer, which is to destroy the window; the
                       // application decides what a close request does.
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                       static_cast<Core*>(self)->state_changed(event);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                       static_cast<Core*>(self)->configured(event);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "show",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Core*>(self)->visible = true; }), this);
    g_signal_connect(window, "hide",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Core*>(self)->visible = false; }), this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Core*>(self)->destroyed(); }),
                     this);
    // Set once the window and its signals are complete; from here on the calls that test it are
    // accepted.
    alive = true;

    webkit_web_view_load_uri(view, std::string(kPageAddress).c_str());
    return {};
  }

  // Needs the window thread. The handlers go first, so nothing below reaches the application any
  // more, then the bridge is shut down. Signals are disconnected before the widgets are destroyed,
  // because they carry a plain pointer to this core and would otherwise call back into it halfway
  // through.
  void tear_down() {
    handlers = nullptr;
    bridge.shutdown();
    if (window) {
      g_signal_handlers_disconnect_by_data(window, this);
      // `window` and `view` are set and cleared together once the build is through, so testing the
      // window covers both. If the user interface was destroyed earlier, this block is skipped.
      g_signal_handlers_disconnect_by_data(view, this);
      gtk_widget_destroy(window);
      window = nullptr;
      view = nullptr;
    }
    alive = false;
    if (content) {
      g_signal_handlers_disconnect_by_data(content, this);
      g_object_unref(content);
      content = nullptr;
    }
    if (context) {
      g_object_unref(context);
      context = nullptr;
    }
    // Releases the tray items, and with the last reference to their state the picture folder.
    trays.reset();
  }
};

// ---------------------------------------------------------------------------------------------

WebKitShell::WebKitShell(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Done here and not left to the core's destructor, because queued work can hold the core for a
// moment longer than the shell lives.
WebKitShell::~WebKitShell() { core_->tear_down(); }

Status WebKitShell::emit(std::string_view event, std::string_view payload_json) {
  if (!core_->alive) return fail(std::string(kNoWindow));
  core_->bridge.emit_json(event, payload_json);
  return {};
}

bool WebKitShell::has_main_window() { return core_->alive; }

Result<bool> WebKitShell::is_minimized() {
  if (!core_->alive) return fail(std::string(kNoWindow));
  return core_->minimized.load();
}

Result<bool> WebKitShell::is_visible() { return core_->is_visible(); }

namespace {

// A window step on the window thread; from another thread it is queued and answers at once.
template <typename Step>
Status on_window(const std::shared_ptr<WebKitShell::Core>& core, Step step) {
  // Success means that the window existed and the step was accepted; from another thread it may
  // not have run yet. The widget pointer is read only inside the queued part, where it is tested
  // again because the window may have been destroyed meanwhile.
  if (!core->alive) return fail(std::string(kNoWindow));
  core->main.run([weak = std::weak_ptr<WebKitShell::Core>(core), step] {
    auto alive = weak.lock();
    if (alive && alive->window) step(GTK_WINDOW(alive->window));
  });
  return {};
}

}  // namespace

Status WebKitShell::show() {
  return on_window(core_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

Status WebKitShell::hide() {
  return on_window(core_, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

Status WebKitShell::unminimize() {
  return on_window(core_, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

Status WebKitShell::set_focus() {
  return on_window(core_, [](GtkWindow* w) { gtk_window_present(w); });
}

Status WebKitShell::create_tray(const TrayIconSpec& spec) {
  // Has to be called on the window thread; `add` refuses any other.
  return core_->trays->add(spec.id, spec.tooltip, spec.icon, spec.menu);
}

platform::TrayIcons& WebKitShell::trays() { return *core_->trays; }

int WebKitShell::run(ShellHandlers& handlers) {
  Core& core = *core_;
  // Set before on_ready, so commands and events that arise during set-up already find the
  // application. It is cleared only after on_exit, which also runs when set-up failed, then with
  // code 1.
  core.handlers = &handlers;
  int code = 0;
  if (auto ready = handlers.on_ready(); !ready) {
    core.log.app_log("set-up failed: " + ready.error());
    std::fprintf(stderr, "Kestrova: %s\n", ready.error().c_str());
    code = 1;
  } else {
    core.loop = g_main_loop_new(nullptr, FALSE);
    // The loop is stored before the flag is tested, and both halves are needed. An exit requested
    // during on_ready is seen here and the loop is not started; one requested by another thread
    // just after the test has queued a quit, which finds `loop` set and ends it.
    if (!core.exit_requested) g_main_loop_run(core.loop);
    g_main_loop_unref(core.loop);
    core.loop = nullptr;
    code = core.exit_code;
  }
  handlers.on_exit(code);
  core.handlers = nullptr;
  return code;
}

bool WebKitShell::request_exit(int code) {
  // The code is stored before the flag, so that `run`, on seeing the flag, reads the code that
  // belongs to it.
  core_->exit_code = code;
  core_->exit_requested = true;
  // Queued even from the window thread, so the quit takes place inside the loop and not in the
  // middle of the caller's work.
  MainThread::post([weak = std::weak_ptr<Core>(core_)] {
    auto core = weak.lock();
    if (core && core->loop) g_main_loop_quit(core->loop);
  });
  return true;
}

void WebKitShell::post(std::function<void()> work) { MainThread::post(std::move(work)); }

Bridge& WebKitShell::bridge() { return core_->bridge; }
GtkWindow* WebKitShell::native_window() const { return core_->window ? GTK_WINDOW(core_->window) : nullptr; }
WebKitWebView* WebKitShell::web_view() const { return core_->view; }
IndicatorTrays& WebKitShell::indicator_trays() { return *core_->trays; }
std::uint64_t WebKitShell::pages_loaded() const { return core_->loads; }

// Copies what the application context knows. The folders and the developer tools switch are not
// set here and keep their defaults unless the caller changes them.
WebKitShellOptions webkit_shell_options(const AppContext& context) {
  WebKitShellOptions options;
  options.window.title = context.window.title;
  options.window.width = static_cast<int>(context.window.width);
  options.window.height = static_cast<int>(context.window.height);
  options.window.min_width = static_cast<int>(context.window.min_width);
  options.window.min_height = static_cast<int>(context.window.min_height);
  options.window.dark_theme = context.window.dark_theme;
  options.icon = context.default_icon;
  options.app = context.app;
  options.capabilities = context.capabilities;
  return options;
}

Result<std::unique_ptr<WebKitShell>> create_webkit_shell(CommandSink* sink, const AssetTable& assets, AppLog& log,
                                                         WebKitShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display for the window: GTK cannot open one");
  TRY_ASSIGN(ServedAssets served, ServedAssets::load(assets));
  // Has to be read before `options` is moved into the core below. An empty folder means the user's
  // runtime directory.
  std::filesystem::path runtime = options.runtime_folder.empty() ? std::filesystem::path(g_get_user_runtime_dir())
                                                                  : options.runtime_folder;
  auto core = std::make_shared<WebKitShell::Core>(sink, log, std::move(options), std::move(served));

  TrayHandlers tray_handlers;
  // Weak, because the core owns the trays and the trays own these handlers: a strong pointer would
  // form a cycle and neither would ever be freed. Outside `run` there are no application handlers
  // and the event is dropped.
  tray_handlers.menu = [weak = std::weak_ptr<WebKitShell::Core>(core)](std::string_view id) {
    auto core = weak.lock();
    if (core && core->handlers) core->handlers->on_tray_menu_event(id);
  };
  tray_handlers.icon = [weak = std::weak_ptr<WebKitShell::Core>(core)](std::string_view tray,
                                                                       const platform::TrayMouseEvent& event) {
    auto core = weak.lock();
    if (core && core->handlers) core->handlers->on_tray_icon_event(tray, event);
  };
  TRY_ASSIGN(core->trays, IndicatorTrays::create(runtime, std::move(tray_handlers)));

  // The shell is made before the build, so that if the build fails, leaving this function destroys
  // the shell, and its tear_down disconnects and frees what had been made.
  auto shell = std::make_unique<WebKitShell>(core);
  TRY(core->build(assets));
  return shell;
}

}  // namespace kestrova::host::webkit
