/*
 * Turns logind's sleep and shutdown signals on the system D-Bus into power events. Subscribing
 * starts a thread with its own bus connection, which waits on the bus socket and a stop descriptor
 * together and calls the handler on that thread. Destroying the subscription signals the
 * descriptor and waits for the thread, unless the handler itself is doing the destroying. If the
 * bus cannot be reached or is lost, the thread ends without a report and no more events come.
 */
#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/power.h"

namespace kestrova::platform {

namespace {

constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSleepMatch =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";
constexpr const char* kShutdownMatch =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForShutdown'";

// Pairs the init libdbus requires before use with the free that releases a set error's text; a
// copy would free that text twice.
struct BusError {
  BusError() { dbus_error_init(&error); }
  ~BusError() { dbus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  DBusError error;
};

struct PrivateBus {
  explicit PrivateBus(DBusConnection* c) : connection(c) {}
  // A private connection must be closed before its last reference is dropped; unref alone is not
  // enough.
  ~PrivateBus() {
    if (!connection) return;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  DBusConnection* connection;
};

// The message logind sent to everybody, as one of ours. A signal addressed to this program alone
// is refused: only the bus's routing by sender tells that it comes from logind.
std::optional<PowerEvent> power_event_of(DBusMessage* message) {
  if (dbus_message_get_destination(message) != nullptr) return std::nullopt;
  bool sleep = dbus_message_is_signal(message, kManager, "PrepareForSleep");
  bool shutdown = dbus_message_is_signal(message, kManager, "PrepareForShutdown");
  if (!sleep && !shutdown) return std::nullopt;
  BusError error;
  dbus_bool_t starting = FALSE;
  // A signal whose body does not start with a boolean is ignored.
  if (!dbus_message_get_args(message, &error.error, DBUS_TYPE_BOOLEAN, &starting, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  // logind sends true before the sleep and false after waking.
  if (sleep) return starting ? PowerEvent::Suspend : PowerEvent::ResumeAutomatic;
  // A shutdown that was called off needs no answer.
  if (starting) return PowerEvent::QueryEndSession;
  return std::nullopt;
}

// Shared by the subscription and its thread. The fields are filled before the thread starts and
// not reassigned afterwards, so they need no lock.
struct Listener {
  std::string address;
  PowerEvents::Handler handler;
  Fd stop;

  // A zero timeout makes this a check, not a wait. The eventfd is never read, so once signalled it
  // stays readable and a stop cannot be missed.
  bool stop_requested() const {
    pollfd p{stop.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void run() {
    BusError error;
    DBusConnection* raw = dbus_connection_open_private(address.c_str(), &error.error);
    if (!raw) return;
    PrivateBus bus(raw);
    // Keeps libdbus from ending the whole process when the bus goes away; here only the thread
    // ends.
    dbus_connection_set_exit_on_disconnect(raw, FALSE);
    if (!dbus_bus_register(raw, &error.error)) return;
    // Passing an error makes the call wait for the bus's answer, so a refused rule is noticed at
    // once.
    dbus_bus_add_match(raw, kSleepMatch, &error.error);
    if (dbus_error_is_set(&error.error)) return;
    dbus_bus_add_match(raw, kShutdownMatch, &error.error);
    if (dbus_error_is_set(&error.error)) return;
    int fd = -1;
    if (!dbus_connection_get_unix_fd(raw, &fd)) return;
    for (;;) {
      // Queued messages are drained before polling: the calls above may already have read signals
      // off the socket, and poll would not wake for those.
      while (DBusMessage* message = dbus_connection_pop_message(raw)) {
        auto event = power_event_of(message);
        dbus_message_unref(message);
        // Checked for each message, so after a handler releases its subscription the remaining
        // queued events are not delivered.
        if (event && !stop_requested()) handler(*event);
      }
      if (!dbus_connection_get_is_connected(raw)) return;
      pollfd p[2] = {{fd, POLLIN, 0}, {stop.get(), POLLIN, 0}};
      // An interrupted poll leaves both revents at 0, so the loop simply goes round again.
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      // Poll has done the waiting, so this moves only what is ready; false means the connection is
      // lost.
      if (!dbus_connection_read_write(raw, 0)) return;
    }
  }
};

class LogindSubscription final : public PowerSubscription {
 public:
  explicit LogindSubscription(std::shared_ptr<Listener> listener)
      : listener_(std::move(listener)), thread_([l = listener_] { l->run(); }) {}

  // When called from another thread, the join means no handler is running once this returns; it
  // also waits for a handler in progress, so the caller must not hold a lock that handler needs.
  ~LogindSubscription() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(listener_->stop.get(), &one, sizeof one);
    // Released from inside its own handler: the thread ends by itself after the handler returns.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }

 private:
  std::shared_ptr<Listener> listener_;
  std::thread thread_;
};

// A subscription that never delivers (the stop descriptor could not be made).
class SilentSubscription final : public PowerSubscription {};

class LogindPowerEvents final : public PowerEvents {
 public:
  explicit LogindPowerEvents(const Environment& env) : env_(env) {}

  std::unique_ptr<PowerSubscription> subscribe(Handler handler) override {
    auto listener = std::make_shared<Listener>();
    auto address = env_.get("DBUS_SYSTEM_BUS_ADDRESS");
    listener->address = address && !address->empty() ? *address : kDefaultSystemBus;
    listener->handler = std::move(handler);
    listener->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    // The caller still gets a valid object, but no events.
    if (!listener->stop) return std::make_unique<SilentSubscription>();
    return std::make_unique<LogindSubscription>(std::move(listener));
  }

 private:
  const Environment& env_;
};

}  // namespace

std::unique_ptr<PowerEvents> make_system_power_events(const Environment& env) {
  return std::make_unique<LogindPowerEvents>(env);
}

}  // namespace kestrova::platform
