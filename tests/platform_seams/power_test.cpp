// logind's sleep and shutdown signals through a message bus the test runs for itself, and a
// subscription without any bus.

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/power.h"
#include "server_process.h"

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;

// Sends logind's signals over a private message bus and checks which events a subscriber receives,
// and that a bus address leading nowhere yields none. Two peers join the bus: one owns logind's
// name, the other sends the same kind of signal without it and must be ignored. Events come in
// through a callback and are collected under a mutex, while the test waits on conditions over the
// collected list. The bus must run before peers and subscription connect, and the subscription
// ends before the bus stops.
TEST(SystemPower, WithoutABusNothingArrivesAndTheSubscriptionEnds) {
  FakeEnvironment env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-bus");
  auto power = make_system_power_events(env);
  int calls = 0;
  auto subscription = power->subscribe([&](PowerEvent) { ++calls; });
  // Ending the subscription has to return although no connection was ever made; the plain counter
  // is read only after that.
  subscription.reset();
  EXPECT_EQ(calls, 0);
}

// One connection to the test's bus, optionally owning logind's name.
class BusPeer {
 public:
  BusPeer(const std::string& address, const char* own_name) {
    // A private connection, because libdbus otherwise shares one per address within a process.
    // Both peers would then be the same sender, and the one without logind's name could not be
    // told apart.
    c_ = dbus_connection_open_private(address.c_str(), nullptr);
    if (!c_ || !dbus_bus_register(c_, nullptr)) return;
    // Without queueing, a name that is already taken gives a failure at once instead of a place in
    // line. Only the primary owner's signals count as coming from that name.
    registered_ = !own_name || dbus_bus_request_name(c_, own_name, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
                                   DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
  }
  ~BusPeer() {
    if (!c_) return;
    // libdbus wants a private connection closed before its last reference is dropped.
    dbus_connection_close(c_);
    dbus_connection_unref(c_);
  }
  bool ok() const { return c_ && registered_; }

  void emit(const char* member, bool value) {
    DBusMessage* m = dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", member);
    // D-Bus booleans are 32 bits wide and passed by address, so a pointer to the C++ bool would
    // not do.
    dbus_bool_t v = value ? TRUE : FALSE;
    dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &v, DBUS_TYPE_INVALID);
    dbus_connection_send(c_, m, nullptr);
    // Sending only queues the message; the flush blocks until it has been written out. The queue
    // holds its own reference, so the one held here can be dropped.
    dbus_connection_flush(c_);
    dbus_message_unref(m);
  }

 private:
  DBusConnection* c_ = nullptr;
  bool registered_ = false;
};

// Hands events from the subscription's callback to the waiting test; the list is touched only with
// the mutex held.
class Received {
 public:
  void add(PowerEvent e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  bool wait_for_count(std::size_t n, std::chrono::milliseconds limit) {
    return wait_until([n](const std::vector<PowerEvent>& events) { return events.size() >= n; }, limit);
  }
  template <class Done>
  bool wait_until(Done done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first sleep, so events that came in earlier count. It
    // runs under the lock and must not call back into this object. After the limit the result is
    // whatever the condition says then.
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }
  std::vector<PowerEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PowerEvent> events_;
};

TEST(SystemPower, LogindSignalsBecomePowerEvents) {
  auto folder = std::filesystem::temp_directory_path() / ("kestrova-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto config = folder / "bus.conf";
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" << (folder / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // Staying in the foreground keeps the daemon a direct child that the test can stop, and its
  // printed address becomes first_line.
  auto bus = testing::start_server("/usr/bin/dbus-daemon",
                                   {"--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config.string()});
  ASSERT_TRUE(bus) << "dbus-daemon did not start";

  BusPeer logind(bus->first_line, "org.freedesktop.login1");
  BusPeer impostor(bus->first_line, nullptr);
  ASSERT_TRUE(logind.ok() && impostor.ok());

  FakeEnvironment env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", bus->first_line);
  auto power = make_system_power_events(env);
  Received received;
  auto subscription = power->subscribe([&](PowerEvent e) { received.add(e); });

  // The subscription listens once its match rules are in place: until then, suspends are sent
  // again and again.
  bool listening = false;
  // At most 400 tries of 50 ms each, about 20 seconds, before the test gives up.
  for (int i = 0; i < 400 && !listening; ++i) {
    logind.emit("PrepareForSleep", true);
    listening = received.wait_for_count(1, 50ms);
  }
  ASSERT_TRUE(listening);

  // Sent without logind's name. If it were accepted, an additional QueryEndSession would join the
  // events compared below.
  impostor.emit("PrepareForShutdown", true);
  logind.emit("PrepareForShutdown", false);  // a shutdown called off asks nothing
  logind.emit("PrepareForSleep", false);
  logind.emit("PrepareForShutdown", true);
  // Leading suspends are the repeats sent while waiting for the subscription; the events asked for
  // may already be in by now, so wait on what arrived rather than on a count taken after sending.
  auto after_suspends = [](const std::vector<PowerEvent>& events) {
    // For Suspend, Suspend, ResumeAutomatic, QueryEndSession this keeps the last two; a list of
    // nothing but suspends gives an empty result.
    auto first_other = std::ranges::find_if(events, [](PowerEvent e) { return e != PowerEvent::Suspend; });
    return std::vector<PowerEvent>(first_other, events.end());
  };
  ASSERT_TRUE(received.wait_until([&](const auto& events) { return after_suspends(events).size() >= 2; }, 20s));
  auto rest = after_suspends(received.events());
  // Signals from one sender keep their order on the bus, so the end of the sleep has to come
  // before the shutdown.
  EXPECT_EQ(rest, (std::vector{PowerEvent::ResumeAutomatic, PowerEvent::QueryEndSession}));

  subscription.reset();
  bus.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrova::platform
