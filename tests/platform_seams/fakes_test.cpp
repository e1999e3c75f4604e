// The recording fakes: what tests of supervision, power and the tune runner rely on.

#include <gtest/gtest.h>

#include "platform/fake/desktop_fake.h"
#include "platform/fake/power_fake.h"
#include "platform/fake/process_fake.h"
#include "platform/fake/process_snapshot_fake.h"
#include "platform/fake/service_manager_fake.h"

namespace kestrova::platform {
namespace {

using Calls = std::vector<std::string>;

// The test holds both sides of one process: `child` is the handle that code under test would use,
// while `played` stands for the program itself, seeing its options and input and supplying its
// output and exit code.
TEST(FakeProcesses, RecordsStartsAndPlaysTheChild) {
  FakeProcesses processes;
  auto containment = processes.create_containment({.memory_bytes = 1 << 30}).value();
  ProcessOptions o{.program = "/opt/kestrova-load", .arguments = {"--x"}};
  o.standard_input = StreamMode::Pipe;
  o.standard_output = StreamMode::Pipe;
  auto child = processes.start(*containment, o).value();
  auto played = processes.last_started();
  ASSERT_TRUE(played);
  EXPECT_EQ(played->options().program, "/opt/kestrova-load");
  EXPECT_EQ(played->options().arguments, Calls{"--x"});
  // The first containment has id 1, yet sits at index 0 of containments().
  EXPECT_EQ(played->containment_id(), 1u);
  EXPECT_EQ(processes.containments().at(0).memory_bytes, 1u << 30);
  EXPECT_EQ(child->process_id(), played->process_id());

  auto in = child->take_stdin();
  auto out = child->take_stdout();
  ASSERT_TRUE(in && out);
  // Standard error was not asked for as a pipe, so there is no reader to take.
  EXPECT_EQ(child->take_stderr(), nullptr);
  ASSERT_TRUE(in->write_all("start\n"));
  EXPECT_EQ(played->stdin_written(), "start\n");
  played->write_stdout("hello\n");
  char buffer[16];
  // The read returns the 6 bytes of "hello" and its line feed without waiting to fill all 16.
  EXPECT_EQ(out->read_some(buffer, sizeof buffer).value(), 6u);

  EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(500)).value());
  played->exit(2);
  EXPECT_EQ(child->exit_code().value(), 2u);
  // Once the child has exited and its output is drained, a read gives 0, the end of the stream,
  // and writes to its input fail.
  EXPECT_EQ(out->read_some(buffer, sizeof buffer).value(), 0u);
  EXPECT_FALSE(in->write_all("late\n"));
  // Only the wait and the exit code query appear here; taking the streams and writing to them
  // leave no entry.
  EXPECT_EQ(played->calls(), (Calls{"wait 500", "exit-code"}));
}

TEST(FakeProcesses, ScriptedFailuresAndSuspendedStarts) {
  FakeProcesses processes;
  processes.fail_next_containment("CreateJobObject: denied");
  // A scripted failure is used up by one call: the same request on the next line succeeds.
  EXPECT_EQ(processes.create_containment({}).error(), "CreateJobObject: denied");
  auto containment = processes.create_containment({}).value();

  processes.fail_next_start("The system cannot find the file specified.");
  EXPECT_FALSE(processes.start(*containment, {.program = "x"}));
  // A refused start leaves no entry, so started() lists only processes that came to exist.
  EXPECT_TRUE(processes.started().empty());

  ProcessOptions suspended{.program = "x", .suspended = true};
  auto ok = processes.start(*containment, suspended).value();
  EXPECT_FALSE(processes.last_started()->resumed());
  EXPECT_TRUE(ok->resume());
  EXPECT_TRUE(processes.last_started()->resumed());

  processes.fail_next_resume("gone");
  auto bad = processes.start(*containment, suspended).value();
  EXPECT_EQ(bad->resume().error(), "gone");
  // After a failed resume the child reads as ended with code 127, so code that asks for its exit
  // still gets an answer.
  EXPECT_EQ(bad->exit_code().value(), 127u);
}

TEST(FakeProcesses, ContainmentEndsItsProcesses) {
  FakeProcesses processes;
  // This is set before the containment is created, which then reports the limit as not applied
  // although creation itself succeeds.
  processes.set_not_applied({{ContainmentLimit::CpuRate, "no cap"}});
  auto containment = processes.create_containment({.cpu_rate = 5000}).value();
  EXPECT_EQ(containment->not_applied(), (std::vector<LimitNotApplied>{{ContainmentLimit::CpuRate, "no cap"}}));
  auto a = processes.start(*containment, {.program = "a"}).value();
  auto b = processes.start(*containment, {.program = "b"}).value();
  // started() keeps the order of the starts, so index 1 is `b`. It exits by itself with 0 before
  // the containment closes.
  processes.started()[1]->exit(0);
  ASSERT_TRUE(a->terminate(1));
  EXPECT_EQ(processes.open_containments(), 1u);
  // Dropping the handle closes the containment. `a` records this after its terminate call and
  // keeps exit code 1.
  containment.reset();
  EXPECT_EQ(processes.open_containments(), 0u);
  EXPECT_EQ(processes.started()[0]->calls(), (Calls{"terminate 1", "containment-closed"}));
  EXPECT_EQ(a->exit_code().value(), 1u);
  EXPECT_EQ(b->exit_code().value(), 0u);  // ended before; the close changes nothing
}

TEST(FakeProcessSnapshots, TerminationsAreRecordedAndRefusalsKeepTheProcess) {
  FakeProcessSnapshots snapshots;
  snapshots.add({.process_id = 600, .parent_process_id = 1, .image_name = "services.exe"});
  snapshots.add({.process_id = 700, .parent_process_id = 600, .image_name = "kestrova-engine.exe"});
  // Parent 42 is never added, so this entry and the next have a parent that is absent from the
  // list. The snapshot still returns all four entries, whatever their names or parents.
  snapshots.add({.process_id = 800, .parent_process_id = 42, .image_name = "KESTROVA-ENGINE.EXE"});
  snapshots.add({.process_id = 900, .parent_process_id = 42, .image_name = "kestrova-engine.exe"});
  snapshots.set_service_manager(600);
  snapshots.refuse_terminate(900, "Access is denied.");

  auto list = snapshots.snapshot().value();
  EXPECT_EQ(list.processes.size(), 4u);
  EXPECT_EQ(list.service_manager_pid, 600u);
  EXPECT_TRUE(snapshots.terminate(800, 1));
  EXPECT_EQ(snapshots.terminate(900, 1).error(), "Access is denied.");
  // An unknown pid fails too, without any refusal being arranged for it.
  EXPECT_FALSE(snapshots.terminate(12345, 1));
  EXPECT_FALSE(snapshots.is_alive(800));
  EXPECT_TRUE(snapshots.is_alive(900));
  // Each pair is a pid and its exit code. Of the three attempts only the one that succeeded is
  // listed.
  EXPECT_EQ(snapshots.terminated(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{800, 1}}));

  snapshots.fail_next_snapshot("snapshot failed");
  EXPECT_FALSE(snapshots.snapshot());
  snapshots.remove(600);
  // Removing process 600 also clears it as the service manager, so the snapshot no longer names a
  // pid that is gone.
  EXPECT_FALSE(snapshots.snapshot().value().service_manager_pid);
  // The count covers the first snapshot, the scripted failure and the one after the removal, so
  // failed attempts count as well.
  EXPECT_EQ(snapshots.snapshots_taken(), 3u);
}

TEST(FakeServiceManager, AnswersAsRegisteredAndRecordsCalls) {
  FakeServiceManager services;
  EXPECT_EQ(services.query_state("KestrovaEngine"), ServiceState::NotInstalled);
  // For an unregistered service the query answers with a state, whereas a start fails with an
  // error of the matching kind.
  EXPECT_EQ(services.start("KestrovaEngine").error().kind, ServiceErrorKind::NotInstalled);

  services.install("KestrovaEngine");
  EXPECT_EQ(services.query_state("KestrovaEngine"), ServiceState::Stopped);
  services.fail_next_start({ServiceErrorKind::AccessDenied, "Access is denied."});
  EXPECT_EQ(services.start("KestrovaEngine").error().kind, ServiceErrorKind::AccessDenied);
  // The denied start leaves the service stopped. state_of looks at the fake without adding to
  // calls(), unlike query_state.
  EXPECT_EQ(services.state_of("KestrovaEngine"), ServiceState::Stopped);
  EXPECT_TRUE(services.start("KestrovaEngine"));
  EXPECT_EQ(services.state_of("KestrovaEngine"), ServiceState::Running);
  EXPECT_TRUE(services.stop("KestrovaEngine"));
  EXPECT_EQ(services.state_of("KestrovaEngine"), ServiceState::Stopped);
  // All three starts are recorded, including the one before installation and the denied one, so a
  // test can count attempts as well as successes.
  EXPECT_EQ(services.calls(), (Calls{"query KestrovaEngine", "start KestrovaEngine", "query KestrovaEngine",
                                     "start KestrovaEngine", "start KestrovaEngine", "stop KestrovaEngine"}));
}

TEST(SystemServiceManager, KnowsNoServiceOnThisSystem) {
  // This is the system's own manager, not the fake. It gives the same NotInstalled answers, so
  // callers can handle both in one way.
  auto services = make_system_service_manager();
  EXPECT_EQ(services->query_state("KestrovaEngine"), ServiceState::NotInstalled);
  EXPECT_EQ(services->start("KestrovaEngine").error().kind, ServiceErrorKind::NotInstalled);
  EXPECT_EQ(services->stop("KestrovaEngine").error().kind, ServiceErrorKind::NotInstalled);
}

TEST(FakePowerEvents, DeliversToLiveSubscriptionsOnly) {
  FakePowerEvents power;
  std::vector<PowerEvent> first, second;
  auto a = power.subscribe([&](PowerEvent e) { first.push_back(e); });
  // Declared ahead of the subscribe call so that the callback can capture it by reference and
  // reset it. The fake must therefore cope with a subscription that ends in the middle of a
  // delivery.
  std::unique_ptr<PowerSubscription> b;
  // The second subscriber ends itself on its first message.
  b = power.subscribe([&](PowerEvent e) {
    second.push_back(e);
    b.reset();
  });
  EXPECT_EQ(power.live_subscriptions(), 2u);
  power.deliver(PowerEvent::Suspend);
  power.deliver(PowerEvent::ResumeAutomatic);
  a.reset();
  // Nobody is subscribed any more: `b` ended during Suspend and `a` was reset just above. The
  // event reaches neither list, yet delivered() counts it as the third.
  power.deliver(PowerEvent::QueryEndSession);
  EXPECT_EQ(first, (std::vector{PowerEvent::Suspend, PowerEvent::ResumeAutomatic}));
  EXPECT_EQ(second, (std::vector{PowerEvent::Suspend}));
  EXPECT_EQ(power.live_subscriptions(), 0u);
  EXPECT_EQ(power.delivered().size(), 3u);
}

TEST(FakeDesktop, AnswersAsArrangedAndCountsCalls) {
  FakeDesktop desktop;
  // No window has been arranged yet, so the answer is empty, but the call is still recorded as the
  // first "foreground".
  EXPECT_FALSE(desktop.foreground_window());
  DesktopWindow game{.process_id = 9, .process_name = "game.exe", .bounds = ScreenRect{0, 0, 1920, 1080}};
  desktop.set_foreground(game);
  desktop.set_monitors({{0, 0, 1920, 1080}});
  auto fg = desktop.foreground_window();
  ASSERT_TRUE(fg);
  // The window's bounds equal the only monitor's, 1920 by 1080 at the origin. The check works on
  // values already fetched, so only the monitors() argument adds a call.
  EXPECT_TRUE(is_full_screen(*fg, desktop.monitors()));
  EXPECT_EQ(desktop.calls(), (Calls{"foreground", "foreground", "monitors"}));
}

}  // namespace
}  // namespace kestrova::platform
