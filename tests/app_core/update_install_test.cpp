// Installing an update: the address check, the download and its failures, the signer check that
// keeps a foreign package from ever running, the elevated copy's launch and the quit after it; and
// the elevated copy's own steps over a recording host.

#include <gtest/gtest.h>

#include <fstream>

#include "app/quit.h"
#include "app/update_install.h"
#include "app_core/harness.h"
#include "platform/fake/elevation_fake.h"
#include "platform/fake/test_host_fake.h"
#include "sidecar/config_push.h"
#include "tune/reports.h"

namespace kestrova::app::testing {
namespace {

namespace fs = std::filesystem;

// Hands out one scripted answer to each request and keeps the addresses asked for, so a test can
// tell a refusal before the download (empty `urls`) from a failure during it.
class ScriptedDownloader final : public platform::Downloader {
 public:
  std::expected<std::string, platform::DownloadError> get(std::string_view url) override {
    urls.emplace_back(url);
    return answer;
  }
  std::expected<std::string, platform::DownloadError> answer = std::string("package bytes");
  std::vector<std::string> urls;
};

// The whole app over fakes, with a known signer for the running program and a temporary folder of
// its own. The downloaded package starts without a signer, so a test that wants it accepted must
// name one before calling.
struct Updater {
  Updater()
      : fakes(HarnessOptions{.elevation = &elevation, .signers = &signers, .downloader = &downloader}) {
    // The package is written below TEMP as read from this fake environment, so the real temporary
    // folder stays out of it.
    fakes.env.set("TEMP", (fakes.temp.path() / "temp").string());
    fs::create_directories(fakes.temp.path() / "temp");
    elevation.set_executable(fs::path("/opt/kestrova/kestrova"));
    signers.set("/opt/kestrova/kestrova", "kestrova certificate");
  }
  fs::path package() const { return fakes.temp.path() / "temp" / "Kestrova-update.msi"; }

  // Sends `install_update` and drives the app until it answers. The address is pasted into the
  // JSON unescaped, so it must hold no quote or backslash.
  Result<std::string> call(std::string url) {
    Answer answer;
    EXPECT_TRUE(fakes.call("install_update", "{\"url\":\"" + url + "\"}", answer));
    // The answer needs event loop turns, blocking work and perhaps timers. Each round runs the
    // loop, lets the blocking jobs finish, then runs the loop again to take in their results. Only
    // if that brings no answer does the fake clock move. 100 rounds of 100 ms allow 10 s of fake
    // time, after which the test gets "no answer" instead of hanging.
    for (int step = 0; step < 100 && !answer.answered(); ++step) {
      fakes.runtime.run_until_idle();
      fakes.runtime.blocking().wait_idle();
      fakes.runtime.run_until_idle();
      if (answer.answered()) break;
      fakes.clock.advance(std::chrono::milliseconds(100));
    }
    if (!answer.answered()) return fail("no answer");
    return *answer.reply;
  }
  // Looks for an exit request with code 0 exactly; a request with another code would not count.
  bool quit_asked() const {
    auto calls = fakes.shell.calls();
    return std::ranges::find(calls, "request-exit 0") != calls.end();
  }

  // The three fakes stand before `fakes` because the app receives their addresses: members are
  // built in this order and destroyed in reverse, so the app goes first.
  platform::FakeElevation elevation;
  platform::FakeSigners signers;
  ScriptedDownloader downloader;
  AppOverFakes fakes;
};

TEST(UpdateInstall, AddressesOffTheUpdateHostAreRefusedBeforeAnyDownload) {
  // In turn: no TLS, another host, no slash after the host, the host as the start of a longer
  // name, the host as user info before an @, and a scheme in capitals. The last shows that the
  // comparison is case-sensitive.
  for (std::string url : {"http://updates.kestrova.app/Kestrova.msi", "https://example.com/Kestrova.msi",
                          "https://updates.kestrova.app", "https://updates.kestrova.app.example.com/x.msi",
                          "https://updates.kestrova.app@example.com/x.msi", "HTTPS://updates.kestrova.app/x"}) {
    Updater t;
    EXPECT_EQ(t.call(url), fail("refused: update URL must be on updates.kestrova.app")) << url;
    EXPECT_TRUE(t.downloader.urls.empty());
    EXPECT_FALSE(fs::exists(t.package()));
  }
}

TEST(UpdateInstall, FailuresLeaveTheProgramRunning) {
  const std::string url = "https://updates.kestrova.app/Kestrova-1.2.msi";
  // `arrange` spoils one thing in an otherwise working setup. `written` and `launched` then tell
  // how far the update got: a signer failure leaves the package on disk, while a failed download
  // leaves none.
  struct Case {
    const char* name;
    std::function<void(Updater&)> arrange;
    std::string error;
    bool written;
    bool launched;
  };
  const std::vector<Case> cases = {
      {"404",
       [&](Updater& t) {
         // A failed request and a body that breaks off are separate kinds, and each gets its own
         // prefix: "download failed" here, "download read failed" for the next case.
         t.downloader.answer = std::unexpected(platform::DownloadError{
             platform::DownloadError::Kind::Request, "HTTP status client error (404 Not Found) for url (" + url + ")"});
       },
       "download failed: HTTP status client error (404 Not Found) for url (" + url + ")", false, false},
      {"body",
       [](Updater& t) {
         t.downloader.answer =
             std::unexpected(platform::DownloadError{platform::DownloadError::Kind::Read, "connection reset"});
       },
       "download read failed: connection reset", false, false},
      {"unsigned", [](Updater&) {}, "update package not accepted: it is not signed, or its signature does not verify",
       true, false},
      {"other signer", [](Updater& t) { t.signers.set(t.package(), "someone else"); },
       "update package not accepted: it is signed by another signer than Kestrova", true, false},
      {"own signature unreadable",
       [](Updater& t) {
         t.signers.set(t.package(), "kestrova certificate");
         // The package's signer is accepted by comparison with the running program's. Without the
         // latter there is nothing to compare with, so even a rightly signed package is refused.
         t.signers.set("/opt/kestrova/kestrova", std::nullopt);
       },
       "update package not accepted: Kestrova's own signature cannot be read", true, false},
      {"declined",
       [](Updater& t) {
         t.signers.set(t.package(), "kestrova certificate");
         // 1223 is the Windows code for a prompt the user cancelled. It comes back as its own
         // text, not as a system error. The attempt is still recorded, hence `launched` is true
         // although nothing started.
         t.elevation.on_launch([](const auto&) { return std::unexpected(platform::SystemError{1223, "cancelled"}); });
       },
       "update cancelled (elevation declined)", true, true},
      {"no temporary folder", [](Updater& t) { t.fakes.env.unset("TEMP"); },
       "write failed: the temporary folder is unknown", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, so that packages, launches and signers do not carry over to the
    // next.
    Updater t;
    c.arrange(t);
    EXPECT_EQ(t.call(url), fail(c.error));
    EXPECT_EQ(fs::exists(t.package()), c.written);
    EXPECT_EQ(t.elevation.launches().size(), c.launched ? 1u : 0u);
    // After a failure neither way out may be taken: no exit asked of the shell and no end of the
    // process.
    EXPECT_FALSE(t.quit_asked());
    EXPECT_FALSE(t.fakes.process_exit);
  }
}

TEST(UpdateInstall, AcceptedPackageStartsTheElevatedCopyThenQuits) {
  Updater t;
  // Signers are kept by path, so this can be set before the download has created the file.
  t.signers.set(t.package(), "kestrova certificate");
  // Success carries no value, which reaches the page as JSON null.
  EXPECT_EQ(t.call("https://updates.kestrova.app/Kestrova-1.2.msi"), "null");
  EXPECT_EQ(read_text(t.package()), "package bytes");
  auto launches = t.elevation.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].file, fs::path("/opt/kestrova/kestrova"));
  // The process id tells the elevated copy whose exit to wait for. The path is expected without
  // quotes, which holds as long as the temporary folder's name needs none.
  EXPECT_EQ(launches[0].parameters,
            "--apply-update " + t.package().string() + " " + std::to_string(platform::current_process_id()));
  // The elevated copy waits for this process to end, so waiting for it here would leave each side
  // waiting for the other.
  EXPECT_FALSE(launches[0].waited);
  // The quit steps as the tray runs them.
  auto emitted = t.fakes.shell.emitted();
  EXPECT_TRUE(std::ranges::any_of(emitted, [](const auto& e) { return e.event == "app-quitting"; }));
  EXPECT_TRUE(t.quit_asked());
}

// The elevated copy ends the program a few seconds after it starts, whether or not a quit holds
// something in memory: with something held, or something the quit's saves still cannot write, the
// update is refused and nothing ends the program.
TEST(UpdateInstall, WhatAQuitWouldHoldRefusesTheUpdate) {
  const std::string url = "https://updates.kestrova.app/Kestrova-1.2.msi";
  struct Case {
    const char* name;
    bool held;
    std::string error;
    bool downloaded;
  };
  const std::vector<Case> cases = {
      {"a quit is held", true, "update cancelled: the test report t-5 could not be saved yet", false},
      {"the disk still refuses", false, "update cancelled: the test report t-5 could not be saved yet", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater t;
    t.signers.set(t.package(), "kestrova certificate");
    t.fakes.shell.emit_fails = true;
    // Keeps a report whose every retry fails, so the saves made by a quit cannot clear it.
    sidecar::keep_unwritten(t.fakes.app->supervision(),
                            {.key = tune::kept_report_key("t-5"), .write = [] { return fail("No space left on device"); }});
    // With a quit already held, the update is refused before it downloads. Otherwise the download
    // goes ahead, the saves are tried after it, and their failure stops the update before the
    // launch. Both give the same text, so only `downloaded` tells them apart.
    if (c.held) {
      auto quitting = quit_task(*t.fakes.app);
      t.fakes.app->spawn(std::move(quitting));
      t.fakes.runtime.run_until_idle();
      t.fakes.runtime.blocking().wait_idle();
      t.fakes.runtime.run_until_idle();
      // Without this check the case could pass for the wrong reason, as the unwritten report alone
      // leads to the same error.
      ASSERT_TRUE(t.fakes.app->quit_hold().held());
    }
    EXPECT_EQ(t.call(url), fail(c.error));
    EXPECT_EQ(t.downloader.urls.size(), c.downloaded ? 1u : 0u);
    EXPECT_TRUE(t.elevation.launches().empty());
    EXPECT_FALSE(t.quit_asked());
    EXPECT_FALSE(t.fakes.process_exit);
  }
}

TEST(UpdateInstall, ElevatedCopyParametersQuoteThePackage) {
  // The space in the path calls for quotes, and the process id stays outside them as a separate
  // argument.
  EXPECT_EQ(apply_update_parameters(R"(C:\Users\Ann Lee\AppData\Local\Temp\Kestrova-update.msi)", 4242),
            R"(--apply-update "C:\Users\Ann Lee\AppData\Local\Temp\Kestrova-update.msi" 4242)");
  // A quote inside the path becomes \" so that it does not end the argument early. The other
  // backslashes stay single, and the & is kept as it is.
  EXPECT_EQ(apply_update_parameters(R"(C:\T\a"b & calc.msi)", 1), R"(--apply-update "C:\T\a\"b & calc.msi" 1)");
}

// Writes down each step with its arguments, so one comparison checks both the order and the
// values. Only the copy touches the disk; ending, installing and starting are merely recorded.
class RecordingUpdateHost final : public platform::UpdateHost {
 public:
  explicit RecordingUpdateHost(fs::path folder) : folder_(std::move(folder)) {}
  platform::SystemResult<fs::path> protected_folder() override {
    calls.push_back("folder");
    return folder_;
  }
  platform::SystemStatus copy_file(const fs::path& from, const fs::path& to) override {
    calls.push_back("copy " + from.string() + " -> " + to.filename().string());
    std::error_code ec;
    // The copy is a real one and replaces an earlier file, so a missing source fails here as it
    // would on a system.
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
      return std::unexpected(platform::SystemError{2, "The system cannot find the file specified."});
    if (after_copy) after_copy(to);
    return {};
  }
  bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds limit) override {
    calls.push_back("wait " + std::to_string(pid) + " " + std::to_string(limit.count()));
    return true;
  }
  std::uint32_t end_processes_of(const fs::path& executable) override {
    calls.push_back("end " + executable.string());
    return 0;
  }
  // The installer's exit code is the value of the result, so a failed installation arrives as a
  // success holding a nonzero code, and the caller has to look at it.
  platform::SystemResult<std::uint32_t> install_package(const fs::path& package) override {
    calls.push_back("install " + package.filename().string());
    return install_code;
  }
  platform::SystemStatus start_as_user(const fs::path& executable) override {
    calls.push_back("start " + executable.string());
    return {};
  }

  std::vector<std::string> calls;
  std::function<void(const fs::path&)> after_copy;
  platform::SystemResult<std::uint32_t> install_code = 0u;

 private:
  fs::path folder_;
};

// Stands for the elevated side: the package in the user's folder, the protected folder it is
// copied to, and the signer of the installed program. Neither package file has a signer until a
// test gives it one.
struct ElevatedCopy {
  ElevatedCopy() {
    fs::create_directories(temp.path() / "user");
    fs::create_directories(temp.path() / "admin");
    // The stream is a temporary, so the file is flushed and closed before the constructor goes on.
    std::ofstream(downloaded, std::ios::binary) << "package bytes";
    signers.set("/opt/kestrova/kestrova", "kestrova certificate");
  }
  // `args` are what follows --apply-update: the package path, then the process id in decimal.
  Status run(std::vector<std::string> args) {
    ApplyUpdateDeps deps{.signers = signers, .host = host, .program = "/opt/kestrova/kestrova", .exit_wait = kUpdateExitWait};
    return apply_update(deps, args);
  }
  // Must come before the two paths and the host, whose initialisers read it.
  TempFolder temp;
  fs::path downloaded = temp.path() / "user" / "Kestrova-update.msi";
  fs::path copy = temp.path() / "admin" / "Kestrova-update.msi";
  platform::FakeSigners signers;
  RecordingUpdateHost host{temp.path() / "admin"};
};

TEST(UpdateInstall, ElevatedCopyInstallsTheCheckedCopyAndRestartsTheProgram) {
  ElevatedCopy t;
  // Only the copy is signed here. Acceptance therefore shows that the check reads the protected
  // file, which is also the one installed; a file in the user's folder could still change between
  // check and installation.
  t.signers.set(t.copy, "kestrova certificate");
  ASSERT_TRUE(t.run({t.downloaded.string(), "4242"}));
  // The program gets 12000 ms to quit by itself before its remaining processes are ended, and both
  // come before the installation so that its files are no longer in use. The start comes last.
  EXPECT_EQ(t.host.calls, (std::vector<std::string>{"folder", "copy " + t.downloaded.string() + " -> Kestrova-update.msi",
                                                     "wait 4242 12000", "end /opt/kestrova/kestrova",
                                                     "install Kestrova-update.msi", "start /opt/kestrova/kestrova"}));
}

TEST(UpdateInstall, ElevatedCopyRefusals) {
  {
    ElevatedCopy t;  // the copy in the protected folder is what is checked: an unsigned one never installs
    t.signers.set(t.downloaded, "kestrova certificate");
    auto done = t.run({t.downloaded.string(), "4242"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "update package not accepted: it is not signed, or its signature does not verify");
    // Just the folder and the copy: the refusal comes before the wait, so the running program is
    // left alone.
    EXPECT_EQ(t.host.calls.size(), 2u);
  }
  // One argument, letters after the digits, no digits, a sign, a number above the 32-bit limit of
  // 4294967295, and one argument too many. Each is refused before the first step on the host.
  for (auto args : std::vector<std::vector<std::string>>{{"x.msi"}, {"x.msi", "12a"}, {"x.msi", ""}, {"x.msi", "-1"},
                                                         {"x.msi", "99999999999"}, {"x.msi", "1", "2"}}) {
    ElevatedCopy t;
    EXPECT_FALSE(t.run(args));
    EXPECT_TRUE(t.host.calls.empty());
  }
  {
    ElevatedCopy t;  // the installer failed: the program still comes back
    t.signers.set(t.copy, "kestrova certificate");
    t.host.install_code = 1603u;
    auto done = t.run({t.downloaded.string(), "7"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "installer exited with code 1603");
    EXPECT_EQ(t.host.calls.back(), "start /opt/kestrova/kestrova");
  }
}

}  // namespace
}  // namespace kestrova::app::testing
