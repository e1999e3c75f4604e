// The browser shell with native tray icons: the icons are made through the program's maker once
// the loop runs, the tray calls reach them, and what the user does with them reaches the
// program's handlers on the loop's thread; without native icons the tray lives on in memory.

#include "host/browser/browser_shell.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "host/assets/asset_table.h"
#include "host/shell.h"
#include "host_browser/fake_command_sink.h"
#include "platform/clock.h"

namespace kestrova::host::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Native icons as far as the shell can tell: what was added, the last tooltip, and the events
// to fire as the user would.
class RecordingTrayHost final : public platform::TrayHost {
 public:
  // The events are taken by value and kept, as the test later fires them itself in place of a real
  // icon.
  explicit RecordingTrayHost(platform::TrayEvents events) : events(std::move(events)) {}

  Status add(std::string_view id, std::string_view, const platform::RgbaImage&,
             const std::optional<platform::TrayMenu>& menu, bool) override {
    // Calls come from two threads, the loop's through on_ready and the test's through trays(), so
    // what they record is guarded.
    std::lock_guard lock(mutex);
    // The entry notes whether a menu was handed over, not what is in it: an empty TrayMenu still
    // gives "main-tray with menu", while std::nullopt leaves the bare id.
    added.push_back(std::string(id) + (menu ? " with menu" : ""));
    return {};
  }
  bool exists(std::string_view id) const override {
    std::lock_guard lock(mutex);
    // Entries are matched by their beginning, because one may carry the menu note after its id:
    // "main-tray" finds "main-tray with menu".
    for (const auto& a : added)
      if (a.starts_with(id)) return true;
    return false;
  }
  Status set_icon(std::string_view, const platform::RgbaImage&) override { return {}; }
  Status set_tooltip(std::string_view, std::string_view text) override {
    std::lock_guard lock(mutex);
    tooltip = text;
    return {};
  }
  Status set_visible(std::string_view, bool) override { return {}; }
  Status set_menu(std::string_view, const platform::TrayMenu&) override { return {}; }

  // Public so that a test can call icon and menu from a thread of its own choosing.
  platform::TrayEvents events;
  mutable std::mutex mutex;
  std::vector<std::string> added;
  std::string tooltip;
};

// The program's side of the shell: it makes two trays when the loop starts and writes down each
// menu, icon and signal event, marking those that arrive on another thread than on_ready did.
class TrayHandlers final : public host::ShellHandlers {
 public:
  explicit TrayHandlers(host::Shell& shell) : shell_(shell) {}

  Status on_ready() override {
    // Kept before any event can be recorded, since record compares each event's thread with this
    // one.
    loop_thread_ = std::this_thread::get_id();
    TRY(shell_.create_tray({"main-tray", "Kestrova", {}, platform::TrayMenu{}, false}));
    TRY(shell_.create_tray({"kestrova-extra-0", "Kestrova", {}, std::nullopt, false}));
    // Set last: a test that has seen ready() can count on both trays having been made and on
    // loop_thread_ being written. If a tray fails, the flag stays false and the test's wait runs
    // out.
    ready_ = true;
    return {};
  }
  void on_window_event(std::string_view, host::WindowEventKind) override {}
  void on_tray_menu_event(std::string_view id) override {
    record("menu " + std::string(id));
    // This is what ends the loop in the native icon test, which makes no exit request of its own.
    if (id == host::kTrayQuit) (void)shell_.request_exit(0);
  }
  void on_tray_icon_event(std::string_view tray, const platform::TrayMouseEvent& event) override {
    record("icon " + std::string(tray) + (event.state == platform::TrayMouseEvent::ButtonState::Up ? " up" : " down"));
  }
  void on_quit_signal() override { record("quit signal"); }
  void on_exit(int) override {}
  host::CommandSink& commands() override { return sink_; }

  bool ready() const { return ready_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // A wrong thread shows up as a different line, "menu tray_quit (off the loop)", so comparing
  // seen() with the plain lines checks the thread along with the event and its order.
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(line + (std::this_thread::get_id() == loop_thread_ ? "" : " (off the loop)"));
  }

  host::Shell& shell_;
  host::testing::FakeCommandSink sink_;
  // Written on the loop's thread and polled from the test's.
  std::atomic<bool> ready_{false};
  std::thread::id loop_thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// Gives each test its own log folder and a small runtime, and makes shells that announce nothing.
class BrowserShellTrays : public ::testing::Test {
 protected:
  // The folder carries the test's name, so two tests of this fixture never share a log.
  BrowserShellTrays()
      : folder(fs::temp_directory_path() /
               ("kestrova-shell-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))),
        log(clock, [this] { return std::optional<fs::path>(folder); }),
        runtime(clock, rt::RuntimeOptions{.threads = 2, .blocking_threads = 1}) {
    // A run that broke off before its destructor may have left files behind.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~BrowserShellTrays() override { fs::remove_all(folder); }

  // Whether a page opener is given decides if the shell has a main window: with the empty default,
  // has_main_window() is false and show() fails.
  std::unique_ptr<BrowserShell> shell(TrayMaker maker, std::function<void(std::string_view)> open_page = {}) {
    BrowserHostOptions options;
    options.announce = [](std::string_view) {};
    options.open_page = std::move(open_page);
    return std::make_unique<BrowserShell>(runtime, embedded_assets(), log, AppInfo{}, std::move(options),
                                          std::move(maker));
  }

  // Polls every 5 ms for up to 20 s, then asks once more, so that a condition met during the last
  // sleep still counts.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  // The order of these members matters: log reads folder and clock, and runtime uses clock, so
  // both must be built before them and outlive them.
  fs::path folder;
  platform::SystemClock clock;
  AppLog log;
  rt::Runtime runtime;
};

TEST_F(BrowserShellTrays, NativeIconsCarryTheTrayAndTheirEventsReachTheLoop) {
  // Borrowed from the shell, which owns the icons, so it is good only while browser lives. It is
  // set when the maker runs, hence the wait for ready() before it is read.
  RecordingTrayHost* native = nullptr;
  auto browser = shell([&native](platform::TrayEvents events) -> Result<std::unique_ptr<platform::TrayHost>> {
    auto made = std::make_unique<RecordingTrayHost>(std::move(events));
    native = made.get();
    return std::unique_ptr<platform::TrayHost>(std::move(made));
  });
  TrayHandlers handlers(*browser);
  int code = -1;
  std::thread loop([&] { code = browser->run(handlers); });
  ASSERT_TRUE(eventually([&] { return handlers.ready(); }));
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->added, (std::vector<std::string>{"main-tray with menu", "kestrova-extra-0"}));
  ASSERT_TRUE(browser->trays().set_tooltip("main-tray", "Kestrova\nCPU: 45°C"));
  // Checked without waiting: the tooltip has to reach the icons before set_tooltip returns.
  EXPECT_EQ(native->tooltip, "Kestrova\nCPU: 45°C");

  // As the icons' own thread reports them.
  std::thread([native] {
    // Fired from a thread that is not the loop's, so the shell has to carry both events over. The
    // click goes first, because the quit entry ends the loop and a later event might find nobody
    // to record it.
    native->events.icon("kestrova-extra-0", {platform::TrayMouseEvent::Kind::Click,
                                             platform::TrayMouseEvent::Button::Left,
                                             platform::TrayMouseEvent::ButtonState::Up});
    native->events.menu(host::kTrayQuit);
  }).join();
  // Only after the join may code be read, as the loop's thread writes it.
  loop.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(handlers.seen(), (std::vector<std::string>{"icon kestrova-extra-0 up", "menu tray_quit"}));
}

TEST_F(BrowserShellTrays, WithoutNativeIconsTheTrayLivesInMemory) {
  auto browser = shell([](platform::TrayEvents) -> Result<std::unique_ptr<platform::TrayHost>> {
    // A maker that fails does not stop the run: on_ready is still called and its create_tray calls
    // still succeed.
    return fail("no taskbar");
  });
  TrayHandlers handlers(*browser);
  int code = -1;
  std::thread loop([&] { code = browser->run(handlers); });
  ASSERT_TRUE(eventually([&] { return handlers.ready(); }));
  EXPECT_TRUE(browser->trays().exists("main-tray"));
  EXPECT_TRUE(browser->trays().set_visible("kestrova-extra-0", false));
  // The trays in memory know their ids too: one that was never created is refused, not silently
  // accepted.
  EXPECT_FALSE(browser->trays().set_visible("kestrova-extra-9", false));
  // A code other than 0 shows that run() returns what was asked for, not a fixed success; code
  // starts at -1 for the same reason.
  ASSERT_TRUE(browser->request_exit(3));
  loop.join();
  EXPECT_EQ(code, 3);
}

TEST_F(BrowserShellTrays, ShowingTheWindowOpensThePageWhereTheProgramOpensIt) {
  // Guards opened between the shell's callback and the checks below.
  std::mutex m;
  std::vector<std::string> opened;
  auto browser = shell({}, [&](std::string_view address) {
    std::lock_guard lock(m);
    opened.emplace_back(address);
  });
  EXPECT_TRUE(browser->has_main_window());
  TrayHandlers handlers(*browser);
  int code = -1;
  std::thread loop([&] { code = browser->run(handlers); });
  ASSERT_TRUE(eventually([&] { return handlers.ready(); }));
  {
    // Started minimized as far as this shell knows: nothing opened by itself.
    std::lock_guard lock(m);
    EXPECT_TRUE(opened.empty());
  }
  ASSERT_TRUE(browser->show());
  // Focusing opens no page: of these three calls only the two to show() do, hence the size of 2
  // below.
  ASSERT_TRUE(browser->set_focus());
  ASSERT_TRUE(browser->show());
  {
    std::lock_guard lock(m);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].starts_with("http://127.0.0.1:")) << opened[0];
    EXPECT_NE(opened[0].find("token="), std::string::npos) << opened[0];
    // The port and the token stay the same for the whole run, so a second page opens at the same
    // address.
    EXPECT_EQ(opened[1], opened[0]);
  }
  ASSERT_TRUE(browser->request_exit(0));
  loop.join();
  EXPECT_EQ(code, 0);

  // Where the program only prints the address, it has no window to show.
  auto printing = shell({});
  EXPECT_FALSE(printing->has_main_window());
  EXPECT_FALSE(printing->show());
}

// A page's bridge as the page opens it, from the address the shell opens: the port and the token.
class PageBridge {
 public:
  explicit PageBridge(std::string_view address) : socket_(context_) {
    const std::string_view origin = address.substr(0, address.find("/?token="));
    const std::string port(origin.substr(origin.rfind(':') + 1));
    const std::string token(address.substr(address.find("token=") + 6));
    asio::error_code ec;
    // A failed connect needs no check here: the write and the read then fail as well, and open_
    // stays false.
    socket_.connect({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(port))}, ec);
    const std::string request = "GET /bridge?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
                                std::string(origin) + "\r\n\r\n";
    asio::write(socket_, asio::buffer(request), ec);
    std::string head;
    asio::read_until(socket_, asio::dynamic_buffer(head), "\r\n\r\n", ec);
    // Status 101 means the host took the upgrade; a refusal is also a complete head, so the read
    // succeeding is not enough.
    open_ = !ec && head.starts_with("HTTP/1.1 101");
  }
  bool open() const { return open_; }
  // Drops the connection without a WebSocket close frame, as a killed browser would.
  void close() {
    asio::error_code ec;
    socket_.close(ec);
  }

 private:
  // Declared before the socket, which needs it from construction to destruction.
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  bool open_ = false;
};

// An event goes to the open pages; with none open the shell says so, so that what only a page
// shows can be said elsewhere instead of counted as seen.
TEST_F(BrowserShellTrays, AnEventWithNoPageOpenIsNotDelivered) {
  std::mutex m;
  std::string address;
  auto browser = shell({}, [&](std::string_view opened) {
    std::lock_guard lock(m);
    address = opened;
  });
  TrayHandlers handlers(*browser);
  int code = -1;
  std::thread loop([&] { code = browser->run(handlers); });
  ASSERT_TRUE(eventually([&] { return handlers.ready(); }));
  EXPECT_FALSE(browser->emit("app-quit-unsaved", R"({"items":[]})"));
  ASSERT_TRUE(browser->show());
  {
    // Taken only after show() has returned, since the callback that stores the address locks the
    // same mutex.
    std::lock_guard lock(m);
    PageBridge page(address);
    ASSERT_TRUE(page.open());
    // Retried, because the client can read the 101 before the host counts the page among the open
    // ones.
    EXPECT_TRUE(eventually([&] { return static_cast<bool>(browser->emit("app-quit-unsaved", R"({"items":[]})")); }));
    page.close();
  }
  // The host learns of the dropped connection in its own time, so an event or two may still count
  // as delivered before this holds.
  EXPECT_TRUE(eventually([&] { return !browser->emit("app-quit-unsaved", R"({"items":[]})"); }));
  ASSERT_TRUE(browser->request_exit(0));
  loop.join();
  EXPECT_EQ(code, 0);
}

// Every termination or interrupt signal reaches the program on the loop's thread, not only the
// first: one that comes while a quit waits for the user still means something.
TEST_F(BrowserShellTrays, EverySignalReachesTheProgram) {
  auto browser = shell({});
  TrayHandlers handlers(*browser);
  int code = -1;
  std::thread loop([&] { code = browser->run(handlers); });
  ASSERT_TRUE(eventually([&] { return handlers.ready(); }));
  std::vector<std::string> expected;
  // Each signal is awaited before the next is raised: pending signals of one kind can merge, and a
  // quick burst might be seen as fewer.
  for (int signal : {SIGTERM, SIGINT, SIGTERM}) {
    // Raised only once the shell is ready; without a handler in place, either signal would end the
    // test process.
    ASSERT_EQ(std::raise(signal), 0);
    expected.push_back("quit signal");
    ASSERT_TRUE(eventually([&] { return handlers.seen().size() == expected.size(); })) << expected.size();
  }
  ASSERT_TRUE(browser->request_exit(0));
  loop.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(handlers.seen(), expected);
}

}  // namespace
}  // namespace kestrova::host::browser
