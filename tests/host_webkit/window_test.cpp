// The window on a private display: the page from the asset scheme, commands and events both ways,
// the refusal of foreign pages and of navigation, the window events the application hears, and a
// screenshot of the page.

#include "host/webkit/webkit_shell.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "host_browser/fake_command_sink.h"
#include "host_webkit/display.h"
#include "json/reader.h"
#include "log/program_log.h"
#include "platform/clock.h"

namespace kestrova::host::webkit {
namespace {

namespace fs = std::filesystem;
using testing::pump_until;

// A file that is missing or cannot be opened gives an empty string, not an error, so a search in
// log_text() simply finds nothing until the log has been written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A script's result as JSON text, nullopt when it failed or did not finish.
std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script, bool async_function = false) {
  // Filled in by a callback while pump_until turns the main loop. done is kept apart from json
  // because a failed script also ends the wait, and then leaves json empty.
  struct Outcome {
    bool done = false;
    std::optional<std::string> json;
  } outcome;
  // GLib takes plain function pointers, so these are static and get the Outcome through the data
  // pointer. Each way of starting a script has its own finish function; both pass what it returned
  // to take().
  struct Call {
    static void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
      auto* out = static_cast<Outcome*>(data);
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
      take(out, value, error);
    }
    static void called(GObject* source, GAsyncResult* result, gpointer data) {
      auto* out = static_cast<Outcome*>(data);
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
      take(out, value, error);
    }
    // Takes over both results of a finish call: the value is released and the error freed here, so
    // the callbacks must not touch them afterwards.
    static void take(Outcome* out, JSCValue* value, GError* error) {
      if (value) {
        char* json = jsc_value_to_json(value, 0);
        // A value that JSON cannot express, such as undefined, comes back as null. It is stored as
        // the text "undefined" so that nullopt keeps meaning that the script gave no result.
        out->json = json ? std::string(json) : std::string("undefined");
        g_free(json);
        g_object_unref(value);
      }
      if (error) {
        ADD_FAILURE() << "script failed: " << error->message;
        g_error_free(error);
      }
      // Set on failure as well as success, or evaluate() would go on pumping for a script that has
      // already ended.
      out->done = true;
    }
  };
  // The plain form yields the value of the script's last expression. The async form runs the
  // script as a function body, so it may use await and return, and the result arrives once its
  // promise has settled.
  if (async_function) {
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   Call::called, &outcome);
  } else {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, Call::evaluated, &outcome);
  }
  pump_until([&] { return outcome.done; });
  return outcome.json;
}

// Gives each test its own folder, log and shell. SetUp returns normally only after the first page
// has loaded, so a test body can run scripts at once; the shell sends the page's commands to sink.
class WebKitWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROVA_NEED_DISPLAY();
    // The process id and the test name keep runs side by side apart: process 4321 running
    // ScreenshotOfThePage uses kestrova-webkit-4321-ScreenshotOfThePage.
    folder = fs::temp_directory_path() /
             ("kestrova-webkit-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, and an old log left under the same name could satisfy a test
    // that searches the log for a line.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Built here and not as a plain member because the folder is known only now. The callback
    // holds its own copy of the path.
    log.emplace(clock, [dir = folder] { return std::optional<fs::path>(dir); });
    WebKitShellOptions options;
    options.runtime_folder = folder / "run";
    options.developer_tools = false;
    auto made = create_webkit_shell(&sink, embedded_assets(), *log, std::move(options));
    ASSERT_TRUE(made) << made.error();
    shell = std::move(*made);
    ASSERT_TRUE(pump_until([&] { return shell->pages_loaded() >= 1; })) << "the page did not load";
  }

  void TearDown() override {
    // The shell was built on the log, so it goes first; the log goes before the folder it writes
    // in is removed.
    shell.reset();
    log.reset();
    // TearDown also runs when SetUp stopped early, and then the path may still be empty.
    if (!folder.empty()) fs::remove_all(folder);
  }

  WebKitWebView* view() { return shell->web_view(); }
  std::string log_text() { return read_file(folder / "kestrova.log"); }
  std::string uri() { return webkit_web_view_get_uri(view()); }

  // Replaces the page's receiver with one that keeps the test's messages (ids from 9000, and
  // events), as JSON texts; the page's own start-up calls go on around them.
  void capture_messages() {
    // After the page's own receiver is in place, or it would replace this one.
    ASSERT_TRUE(pump_until([&] { return evaluate(view(), "!!window.__kestrova") == std::optional<std::string>("true"); }));
    // The message is parsed only to decide whether to keep it. What is stored is the text as
    // received, so tests can compare it character for character with what the shell should have
    // sent.
    ASSERT_TRUE(evaluate(view(),
                         "window.__got = []; window.__kestrova = { receive: (m) => { const p = JSON.parse(m);"
                         " if (p.id >= 9000 || p.event === 'engine-health') window.__got.push(m); } }; 1"));
  }
  // Undoes one of two layers of JSON: evaluate() returns the array of texts as JSON, and parsing
  // that leaves every message as its own JSON text. For example, ["{\"id\":9002}"] becomes one
  // string, {"id":9002}. A failed script or a result that is no array gives an empty list.
  std::vector<std::string> messages() {
    auto got = evaluate(view(), "window.__got");
    std::vector<std::string> out;
    if (!got) return out;
    auto parsed = json::parse(*got);
    if (!parsed || !parsed->is_array()) return out;
    // A message of another kind keeps its place as a marker, so counts and positions still hold
    // and a comparison with it fails visibly.
    for (const auto& m : parsed->as_array()) out.push_back(m.is_string() ? m.as_string() : std::string("<not text>"));
    return out;
  }
  // The count is of all messages kept since capture_messages(), not of new ones: a test that
  // waited for 3 and expects two more must wait for 5.
  bool wait_messages(std::size_t count) {
    return pump_until([&] { return messages().size() >= count; });
  }

  fs::path folder;
  platform::SystemClock clock;
  std::optional<AppLog> log;
  host::testing::FakeCommandSink sink;
  // Declared last so that it is destroyed first, before the sink, log and clock declared above it.
  std::unique_ptr<WebKitShell> shell;
};

TEST_F(WebKitWindow, ServesThePageFromTheAssetSchemeWithTypesAndPolicy) {
  EXPECT_EQ(uri(), "app://localhost/");
  // Fetches from inside the page and returns four values in order: status, content type, content
  // security policy and body length.
  auto probe = [&](const std::string& path) {
    return evaluate(view(),
                    "const r = await fetch('" + path +
                        "'); return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'), "
                        "(await r.text()).length];",
                    true);
  };
  const Asset* page = embedded_assets().find("/index.html");
  ASSERT_NE(page, nullptr);
  // An unknown path must be answered like the root, with status 200, the HTML type and the policy,
  // and not with a 404.
  for (const char* path : {"/", "/some/unknown/path"}) {
    auto got = probe(path);
    ASSERT_TRUE(got) << path;
    auto v = json::parse(*got);
    ASSERT_TRUE(v && v->is_array() && v->as_array().size() == 4) << *got;
    EXPECT_EQ(json::to_compact(v->as_array()[0]), "200") << path;
    EXPECT_EQ(v->as_array()[1].as_string(), "text/html") << path;
    EXPECT_NE(v->as_array()[2].as_string().find("default-src"), std::string::npos) << path;
  }
  for (const Asset& asset : embedded_assets().entries()) {
    if (asset.path == "/index.html") continue;
    auto got = probe(std::string(asset.path));
    ASSERT_TRUE(got) << asset.path;
    auto v = json::parse(*got);
    ASSERT_TRUE(v && v->is_array()) << *got;
    EXPECT_EQ(v->as_array()[1].as_string(), content_type_for(asset.path)) << asset.path;
  }
}

TEST_F(WebKitWindow, ACommandGoesToTheSinkAndItsReplyReachesThePageIntact) {
  capture_messages();
  // Quotes, a closing script tag, a line separator and a backslash must all arrive as sent.
  const std::string tricky = "\"'); alert(1); //</script>\xE2\x80\xA8\\ é";
  // to_compact turns the text into a quoted, escaped literal that is also valid in a script.
  // Pasted in raw, its first quote would end the string.
  ASSERT_TRUE(evaluate(view(),
                       "window.webkit.messageHandlers.kestrova.postMessage({id: 9041, cmd: 'echo', args: {text: " +
                           json::to_compact(json::Value(tricky)) +
                           "}}); window.webkit.messageHandlers.kestrova.postMessage({id: 9042, cmd: 'fail', args: "
                           "{message: " +
                           json::to_compact(json::Value(tricky)) +
                           "}}); window.webkit.messageHandlers.kestrova.postMessage({id: 9043, cmd: 'nope'}); 1"));
  ASSERT_TRUE(wait_messages(3)) << "replies missing";
  auto got = messages();
  // The unknown command is answered with an error but does not appear among the sink's calls.
  EXPECT_EQ(sink.calls(), (std::vector<std::string>{"echo", "fail"}));
  // Compared as a set, so the test does not depend on the order of the three replies.
  std::set<std::string> replies(got.begin(), got.end());
  json::Value args(json::Object{});
  // The echo command answers with its whole argument object, so the expected value is {"text":
  // ...} and not the bare text.
  args.as_object().set("text", json::Value(tricky));
  EXPECT_TRUE(replies.contains(reply_message(json::Value(std::int64_t{9041}), json::to_compact(args)))) << got[0];
  EXPECT_TRUE(replies.contains(reply_message(json::Value(std::int64_t{9042}), fail(tricky))));
  EXPECT_TRUE(replies.contains(reply_message(json::Value(std::int64_t{9043}), fail("unknown command nope"))));

  // A reply given later, from another thread, and an event.
  ASSERT_TRUE(evaluate(view(), "window.webkit.messageHandlers.kestrova.postMessage({id: 9044, cmd: 'later'}); 1"));
  // The sink must be holding the call before it can be answered; this is the third call after echo
  // and fail.
  ASSERT_TRUE(pump_until([&] { return sink.calls().size() == 3; }));
  // The join blocks the window's thread, so answering must not wait for that thread. The reply
  // reaches the page only when wait_messages pumps the loop again.
  std::thread([&] { sink.answer_held(json::Value("done")); }).join();
  ASSERT_TRUE(shell->emit("engine-health", R"({"health":"ok","note":"</script>"})"));
  // Three earlier replies plus the late reply and the event make five; the comparison below skips
  // the first three.
  ASSERT_TRUE(wait_messages(5));
  got = messages();
  // The two come from different threads: either may arrive first.
  EXPECT_EQ(std::set<std::string>(got.begin() + 3, got.end()),
            (std::set<std::string>{R"({"id":9044,"ok":true,"value":"done"})",
                                   R"({"event":"engine-health","payload":{"health":"ok","note":"</script>"}})"}));
}

TEST_F(WebKitWindow, WindowOperationsOutsideTheCapabilitySetAreRefused) {
  capture_messages();
  ASSERT_TRUE(evaluate(view(),
                       "window.webkit.messageHandlers.kestrova.postMessage({id: 9001, window: 'setAlwaysOnTop'});"
                       "window.webkit.messageHandlers.kestrova.postMessage({id: 9002, window: 'isVisible'}); 1"));
  ASSERT_TRUE(wait_messages(2));
  auto got = messages();
  EXPECT_NE(got[0].find("not allowed"), std::string::npos) << got[0];
  // The query is permitted, and the answer is false because nothing has shown the window yet.
  EXPECT_EQ(got[1], R"({"id":9002,"ok":true,"value":false})");
}

TEST_F(WebKitWindow, AMessageFromAForeignPageIsRefused) {
  // Stands for a foreign document that got into the view by some other hole: the policy that
  // keeps them out is set aside for this one load.
  guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // Matches on the signal alone, whatever the handler's function or data. Zero means no handler
  // was found, and blocking would then do nothing.
  gulong policy = g_signal_handler_find(view(), G_SIGNAL_MATCH_ID, decide, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(policy, 0u);
  g_signal_handler_block(view(), policy);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view());
  bool probed = false;
  // A second channel with no check of the sender, which proves that the foreign script ran at all.
  // It is connected before the name is registered so that no message can slip in between.
  g_signal_connect(content, "script-message-received::probe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &probed);
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "probe"));
  // The last argument becomes the document's address, so the page counts as foreign without any
  // network access.
  webkit_web_view_load_html(view(),
                            "<script>webkit.messageHandlers.kestrova.postMessage({id: 9, cmd: 'echo', args: {}});"
                            "webkit.messageHandlers.probe.postMessage('sent');</script>",
                            "https://foreign.example/");
  // Messages arrive in the order they were posted: once the probe is here, so was the other.
  ASSERT_TRUE(pump_until([&] { return probed; })) << uri() << "\n" << log_text();
  EXPECT_EQ(uri(), "https://foreign.example/");
  g_signal_handler_unblock(view(), policy);
  // The handler's data points at a local variable, so it must be gone before the test returns.
  g_signal_handlers_disconnect_by_data(content, &probed);
  // The page's own start-up calls went through before; the foreign one never did.
  EXPECT_EQ(std::ranges::count(sink.seen(), std::string("echo")), 0);
  EXPECT_NE(log_text().find("refused a page message from https://foreign.example/"), std::string::npos) << log_text();
}

TEST_F(WebKitWindow, NavigationAwayFromThePageAndNewWindowsAreCancelled) {
  // The marker lives on the window object, so it would vanish if another document replaced this
  // one.
  ASSERT_TRUE(evaluate(view(), "window.__marker = 7; location.href = 'https://example.com/'; 1"));
  // Navigation is decided some time after the script returns. Without waiting for the log line,
  // the checks below could pass before anything had been decided.
  ASSERT_TRUE(pump_until([&] { return log_text().find("cancelled navigation to https://example.com/") != std::string::npos; }))
      << log_text();
  // window.open returns null when no window was created.
  auto opened = evaluate(view(), "window.open('https://example.com/') === null");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "true");
  // Still the same document: the marker survived.
  EXPECT_EQ(evaluate(view(), "window.__marker"), std::optional<std::string>("7"));
  EXPECT_EQ(uri(), "app://localhost/");
}

// Records what the application would hear; on_ready runs the test's steps.
class RecordingHandlers final : public host::ShellHandlers {
 public:
  // Only a reference is kept, so the sink must outlive the handlers.
  explicit RecordingHandlers(CommandSink& sink) : sink_(sink) {}
  // When left empty, on_ready reports success and does nothing else.
  std::function<Status()> ready;
  std::vector<host::WindowEventKind> events;
  // A list and not a single value, so a second exit notice would show up in the comparison.
  std::vector<int> exits;

  Status on_ready() override { return ready ? ready() : Status{}; }
  void on_window_event(std::string_view label, host::WindowEventKind kind) override {
    EXPECT_EQ(label, "main");
    events.push_back(kind);
  }
  void on_tray_menu_event(std::string_view) override {}
  void on_tray_icon_event(std::string_view, const platform::TrayMouseEvent&) override {}
  void on_exit(int code) override { exits.push_back(code); }
  // Where a shell created without a sink of its own sends the page's commands.
  CommandSink& commands() override { return sink_; }

 private:
  CommandSink& sink_;
};

bool has(const std::vector<host::WindowEventKind>& events, host::WindowEventKind kind) {
  return std::ranges::find(events, kind) != events.end();
}

TEST_F(WebKitWindow, ClosingOnlyAsksTheApplicationAndTheLoopEndsWithTheRequestedCode) {
  RecordingHandlers handlers(sink);
  bool steps_done = false;
  // run() calls this on the window's thread, so the steps have to pump events themselves while
  // they wait.
  handlers.ready = [&]() -> Status {
    // Defined hidden: nothing shows it but the application.
    EXPECT_EQ(shell->is_visible(), Result<bool>(false));
    EXPECT_TRUE(shell->show());
    EXPECT_EQ(shell->is_visible(), Result<bool>(true));
    gtk_window_close(shell->native_window());  // the desktop's close button
    // The second of two close requests, this one from the page; together with the desktop's they
    // make the count of 2 awaited below.
    EXPECT_TRUE(evaluate(view(), "window.webkit.messageHandlers.kestrova.postMessage({id: 5, window: 'close'}); 1"));
    EXPECT_TRUE(pump_until([&] {
      return std::ranges::count(handlers.events, host::WindowEventKind::CloseRequested) == 2;
    }));
    // The window is still there and still shown: hiding is the application's answer.
    EXPECT_TRUE(shell->has_main_window());
    EXPECT_EQ(shell->is_visible(), Result<bool>(true));
    EXPECT_TRUE(shell->hide());
    EXPECT_EQ(shell->is_visible(), Result<bool>(false));
    // Window steps from another thread are queued to the window thread.
    std::thread([&] { EXPECT_TRUE(shell->show()); }).join();
    // The join shows only that the request was queued. The window becomes visible once this thread
    // pumps its events.
    EXPECT_TRUE(pump_until([&] { return shell->is_visible() == Result<bool>(true); }));
    steps_done = true;
    // The code given here must come back twice: as the result of run() and through on_exit.
    std::thread([&] { EXPECT_TRUE(shell->request_exit(7)); }).join();
    return {};
  };
  EXPECT_EQ(shell->run(handlers), 7);
  EXPECT_TRUE(steps_done);
  EXPECT_EQ(handlers.exits, (std::vector<int>{7}));
  // Two close requests and an exit must still not be reported as the window being destroyed.
  EXPECT_FALSE(has(handlers.events, host::WindowEventKind::Destroyed));
}

TEST_F(WebKitWindow, WithoutASinkThePagesCommandsGoToTheApplicationWhileTheLoopRuns) {
  host::AppContext context;
  // Differs from the 1280 by 820 that the screenshot test finds with default options, so a match
  // proves that the size came from the context.
  context.window.width = 1000;
  context.window.height = 700;
  context.assets = &embedded_assets();
  WebKitShellOptions options = webkit_shell_options(context);
  // The fixture's shell is still alive and uses "run", so the second one gets a folder of its own.
  options.runtime_folder = folder / "run2";
  // With a null sink, commands go to whatever handlers.commands() returns during run().
  auto made = create_webkit_shell(nullptr, *context.assets, *log, std::move(options));
  ASSERT_TRUE(made) << made.error();
  auto& other = **made;
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(other.native_window(), &width, &height);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);

  host::testing::FakeCommandSink app_sink;
  RecordingHandlers handlers(app_sink);
  handlers.ready = [&]() -> Status {
    EXPECT_TRUE(pump_until([&] { return other.pages_loaded() >= 1; }));
    EXPECT_TRUE(evaluate(other.web_view(),
                         "window.webkit.messageHandlers.kestrova.postMessage({id: 9050, cmd: 'echo', args: {}}); 1"));
    EXPECT_TRUE(pump_until([&] { return app_sink.calls() == std::vector<std::string>{"echo"}; }));
    other.request_exit(0);
    return {};
  };
  EXPECT_EQ(other.run(handlers), 0);
  // The fixture's sink must have heard nothing: the command belonged to the second shell alone.
  EXPECT_TRUE(sink.calls().empty());
}

TEST_F(WebKitWindow, ASetUpErrorEndsTheRunWithoutTheLoop) {
  RecordingHandlers handlers(sink);
  handlers.ready = [] { return Status(fail("tray menu cannot be built")); };
  // Nothing here asks for an exit, so if the error did not end the run, this call would not
  // return.
  EXPECT_EQ(shell->run(handlers), 1);
  EXPECT_EQ(handlers.exits, (std::vector<int>{1}));
}

TEST_F(WebKitWindow, ScreenshotOfThePage) {
  // The window starts hidden, and the snapshot is to be of a view that is really on screen.
  ASSERT_TRUE(shell->show());
  // The page's first paint: its script has built the shell bars.
  ASSERT_TRUE(pump_until([&] {
    auto ready = evaluate(view(), "document.readyState === 'complete' && !!document.querySelector('#ctx-modes')");
    return ready == std::optional<std::string>("true");
  }));
  // A failed snapshot sets done and leaves surface null. On success the surface belongs to the
  // test, which destroys it at the end.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  // Give layout and the first frames a moment, bounded by the loop's own work.
  pump_until([] { return false; }, std::chrono::seconds(2));
  webkit_web_view_get_snapshot(
      view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        GError* error = nullptr;
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          ADD_FAILURE() << "snapshot failed: " << error->message;
          g_error_free(error);
        }
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(pump_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  // The image goes outside the fixture's own folder path, which TearDown deletes, so that it can
  // be looked at after the run.
  fs::create_directories(KESTROVA_WEBKIT_SHOTS);
  fs::path file = fs::path(KESTROVA_WEBKIT_SHOTS) / "main-window.png";
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, file.c_str()), CAIRO_STATUS_SUCCESS);
  int width = cairo_image_surface_get_width(shot.surface);
  int height = cairo_image_surface_get_height(shot.surface);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 820);
  // A drawn page, not an empty view: many colours.
  std::set<std::uint32_t> colours;
  // Cairo may still have drawing pending; it must be flushed before the pixels are read directly
  // from memory.
  cairo_surface_flush(shot.surface);
  const unsigned char* data = cairo_image_surface_get_data(shot.surface);
  int stride = cairo_image_surface_get_stride(shot.surface);
  // Every fourth pixel each way is enough: 205 rows of 320 samples, 65,600 in all.
  for (int y = 0; y < height; y += 4) {
    // The stride is in bytes and may be more than width * 4, so rows are stepped by it. A pixel
    // takes four bytes: x = 8 in row 4 lies at 4 * stride + 32.
    for (int x = 0; x < width; x += 4) colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
  }
  // A view that was never painted would give a single colour.
  EXPECT_GT(colours.size(), 16u);
  cairo_surface_destroy(shot.surface);
}

}  // namespace
}  // namespace kestrova::host::webkit
