#include "host/browser/browser_shell.h"

#include <atomic>
#include <csignal>

#include <asio/signal_set.hpp>
#include <memory>
#include <utility>

#include "platform/memory.h"

namespace kestrova::host::browser {

namespace {
constexpr std::string_view kNoWindow = "the interface is shown in a browser tab; the program has no window";
constexpr std::string_view kNoPage = "no page is open";

rt::Async<void> give_back_memory(rt::Runtime& runtime) {
  auto trim = runtime.blocking().run([] { platform::give_back_free_memory(); });
  (void)co_await std::move(trim);
}
}  // namespace

struct QuitSignals {
  explicit QuitSignals(rt::Executor executor) : set(std::move(executor), SIGINT, SIGTERM) {}
  asio::signal_set set;
  std::atomic<bool> stopped{false};
};

namespace {

void wait_for_quit_signals(std::shared_ptr<QuitSignals> signals, Shell& shell, ShellHandlers& handlers) {
  auto& set = signals->set;
  set.async_wait([signals = std::move(signals), &shell, &handlers](const std::error_code& error, int) mutable {
    if (error || signals->stopped.load()) return;
    shell.post([&handlers] { handlers.on_quit_signal(); });
    wait_for_quit_signals(std::move(signals), shell, handlers);
  });
}

}  // namespace

QuitSignalWatch::QuitSignalWatch(rt::Executor executor, Shell& shell, ShellHandlers& handlers)
    : signals_(std::make_shared<QuitSignals>(std::move(executor))) {
  wait_for_quit_signals(signals_, shell, handlers);
}

QuitSignalWatch::~QuitSignalWatch() {
  signals_->stopped.store(true);
  std::error_code ignored;
  signals_->set.cancel(ignored);
}

void HeadlessTrayIcons::add(std::string id) {
  std::lock_guard lock(mutex_);
  visible_.try_emplace(std::move(id), true);
}

Status HeadlessTrayIcons::known(std::string_view id) const {
  if (visible_.find(id) == visible_.end()) return fail("no tray icon " + std::string(id));
  return {};
}

bool HeadlessTrayIcons::exists(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return visible_.find(id) != visible_.end();
}

Status HeadlessTrayIcons::set_icon(std::string_view id, const platform::RgbaImage&) {
  std::lock_guard lock(mutex_);
  return known(id);
}

Status HeadlessTrayIcons::set_tooltip(std::string_view id, std::string_view) {
  std::lock_guard lock(mutex_);
  return known(id);
}

Status HeadlessTrayIcons::set_visible(std::string_view id, bool visible) {
  std::lock_guard lock(mutex_);
  auto it = visible_.find(id);
  if (it == visible_.end()) return fail("no tray icon " + std::string(id));
  it->second = visible;
  return {};
}

Status HeadlessTrayIcons::set_menu(std::string_view id, const platform::TrayMenu&) {
  std::lock_guard lock(mutex_);
  return known(id);
}

BrowserShell::BrowserShell(rt::Runtime& runtime, const host::AssetTable& assets, AppLog& log, host::AppInfo app,
                           BrowserHostOptions options, TrayMaker make_trays)
    : runtime_(runtime), assets_(assets), log_(log), options_(std::move(options)), make_trays_(std::move(make_trays)) {
  options_.app = std::move(app);
  // The shell opens the page itself, whenever the program shows its window.
  open_page_ = std::exchange(options_.open_page, nullptr);
  // A page that stopped reading may have left a lot freed behind; the blocking pool hands it back.
  if (!options_.give_back_memory) {
    options_.give_back_memory = [&runtime] { runtime.spawn(give_back_memory(runtime)); };
  }
}

BrowserShell::~BrowserShell() {
  if (host_) host_->stop();
}

Status BrowserShell::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (!host_) return fail("the browser host is not serving");
  // What only a page would show reaches nobody without one: the caller hears so, and can say it
  // elsewhere (the tray) rather than count it as seen.
  if (host_->bridge().pages() == 0) return fail(std::string(kNoPage));
  host_->bridge().emit_json(event, payload_json);
  return {};
}

Result<bool> BrowserShell::is_minimized() { return fail(std::string(kNoWindow)); }
Result<bool> BrowserShell::is_visible() { return fail(std::string(kNoWindow)); }

Status BrowserShell::show() {
  if (!open_page_) return fail(std::string(kNoWindow));
  std::string address;
  {
    std::lock_guard lock(mutex_);
    if (!host_) return fail("the browser host is not serving");
    address = host_->address();
  }
  open_page_(address);
  return {};
}

Status BrowserShell::hide() { return fail(std::string(kNoWindow)); }

// The browser brings the tab it opens to the front itself.
Status BrowserShell::unminimize() {
  if (!open_page_) return fail(std::string(kNoWindow));
  return {};
}

Status BrowserShell::set_focus() {
  if (!open_page_) return fail(std::string(kNoWindow));
  return {};
}

Status BrowserShell::create_tray(const TrayIconSpec& spec) {
  if (native_trays_) return native_trays_->add(spec.id, spec.tooltip, spec.icon, spec.menu, spec.menu_on_left_click);
  trays_.add(spec.id);
  return {};
}

platform::TrayIcons& BrowserShell::trays() {
  if (native_trays_) return *native_trays_;
  return trays_;
}

void BrowserShell::make_native_trays(ShellHandlers& handlers) {
  if (!make_trays_ || native_trays_) return;
  platform::TrayEvents events{
      .menu = [this, &handlers](std::string_view id) {
        post([&handlers, id = std::string(id)] { handlers.on_tray_menu_event(id); });
      },
      .icon = [this, &handlers](std::string_view tray, const platform::TrayMouseEvent& event) {
        post([&handlers, tray = std::string(tray), event] { handlers.on_tray_icon_event(tray, event); });
      },
  };
  auto made = make_trays_(std::move(events));
  if (!made) {
    // The program still runs: its page is in the browser, and its tray lives on in memory.
    log_.app_log("tray: " + made.error() + "; the tray icons are not shown");
    return;
  }
  native_trays_ = std::move(*made);
}

bool BrowserShell::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
  return true;
}

void BrowserShell::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  wake_.notify_all();
}

int BrowserShell::run(ShellHandlers& handlers) {
  // Interrupt and terminate quit as the tray's quit item does, each time one comes; the window
  // thread runs the handler.
  // Taken before the host prints its address, so a signal sent as soon as it is printed is not
  // met by the default action.
  std::optional<QuitSignalWatch> signals(std::in_place, runtime_.executor(), *this, handlers);

  // The host tells from a connection's thread; the program hears it on the window thread, and not
  // once the loop has ended.
  options_.last_page_gone = [this, &handlers] { post([&handlers] { handlers.on_pages_gone(); }); };
  auto started = host::browser::start_browser_host(runtime_.executor(), handlers.commands(), assets_, log_, options_);
  if (!started) {
    log_.app_log("browser host: " + started.error());
    std::fputs(("kestrova: " + started.error() + "\n").c_str(), stderr);
    signals.reset();
    return 1;
  }
  {
    std::lock_guard lock(mutex_);
    host_ = std::move(*started);
  }

  make_native_trays(handlers);
  int code = 0;
  if (auto ready = handlers.on_ready(); !ready) {
    log_.app_log("set-up failed: " + ready.error());
    std::fputs(("kestrova: " + ready.error() + "\n").c_str(), stderr);
    code = 1;
  } else {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exit_code_ || !work_.empty(); });
      if (work_.empty()) {
        code = *exit_code_;
        break;
      }
      auto work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      work();
    }
  }
  signals.reset();
  handlers.on_exit(code);
  std::unique_ptr<BrowserHost> host;
  {
    std::lock_guard lock(mutex_);
    host = std::move(host_);
  }
  host->stop();
  return code;
}

}  // namespace kestrova::host::browser
