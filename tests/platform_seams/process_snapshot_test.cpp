// The /proc snapshot finds this test, its parent and its children, and refuses process ids that
// would name more than one process.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include <gtest/gtest.h>

#include "child_watch.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"

namespace kestrova::platform {
namespace {

// Compares snapshots of the running processes with what the system says about this test, its
// parent and children started for the purpose, then checks the liveness and terminate calls by
// process id. The lookup helper returns a pointer into the list it was given, or null when the id
// is absent, so the list must outlive the pointer. Children are started in a containment, which
// ends a sleeping one when the test returns.
const ProcessEntry* find(const ProcessList& list, std::uint32_t pid) {
  auto it = std::ranges::find(list.processes, pid, &ProcessEntry::process_id);
  return it == list.processes.end() ? nullptr : &*it;
}

TEST(ProcessSnapshot, ListsThisProcessAndItsChildWithNamesAndPaths) {
  auto processes = make_system_processes();
  auto containment = processes->create_containment({}).value();
  auto child = processes->start(*containment, ProcessOptions{.program = "/bin/sh", .arguments = {"-c", "sleep 30"}})
                   .value();

  auto snapshots = make_system_process_snapshots();
  auto list = snapshots->snapshot();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(std::ranges::is_sorted(list->processes, {}, &ProcessEntry::process_id));

  auto self = find(*list, static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parent_process_id, static_cast<std::uint32_t>(::getppid()));
  auto own_path = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(self->image_path, own_path);
  EXPECT_EQ(self->image_name, own_path.filename().string());

  auto kid = find(*list, child->process_id());
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(kid->parent_process_id, static_cast<std::uint32_t>(::getpid()));
  // Either the shell or the program it went on to run.
  auto shell = std::filesystem::canonical("/bin/sh").filename().string();
  // /bin/sh is often a link to a shell of another name, and a shell may replace itself with the
  // last command of its script. Both resolved names are therefore accepted.
  auto sleep = std::filesystem::canonical("/bin/sleep").filename().string();
  EXPECT_TRUE(kid->image_name == shell || kid->image_name == sleep) << kid->image_name;

  ASSERT_TRUE(list->service_manager_pid);
  // On Linux the service manager is the first process, so its id is always 1.
  EXPECT_EQ(*list->service_manager_pid, 1u);
}

TEST(ProcessSnapshot, AliveUntilEndedAndCollected) {
  auto snapshots = make_system_process_snapshots();
  EXPECT_TRUE(snapshots->is_alive(static_cast<std::uint32_t>(::getpid())));

  auto processes = make_system_processes();
  auto containment = processes->create_containment({}).value();
  auto child = processes->start(*containment, ProcessOptions{.program = "/bin/sh", .arguments = {"-c", "exit 0"}})
                   .value();
  // Waits for the end before asking, as the child could otherwise still be running. An ended
  // process keeps its id until its parent collects it, so a mere check that the id exists would
  // call it alive.
  ASSERT_EQ(child->wait_for(testing::kPatience).value(), 0u);
  // Ended, though its exit is not collected yet.
  EXPECT_FALSE(snapshots->is_alive(child->process_id()));

  auto sleeper = processes->start(*containment, ProcessOptions{.program = "/bin/sh", .arguments = {"-c", "sleep 30"}})
                     .value();
  EXPECT_TRUE(snapshots->is_alive(sleeper->process_id()));
  ASSERT_TRUE(snapshots->terminate(sleeper->process_id(), 1));
  // A kill takes effect a little later than the call that asks for it, so the end is awaited
  // before liveness is read again.
  EXPECT_TRUE(testing::ends_within(sleeper->process_id(), testing::kPatience));
  EXPECT_FALSE(snapshots->is_alive(sleeper->process_id()));
}

TEST(ProcessSnapshot, IdsThatNameGroupsOrEveryProcessAreRefused) {
  auto snapshots = make_system_process_snapshots();
  // 0 is this process group, 0xFFFFFFFF is -1 (every process), 0x80000001 a negative group id.
  for (std::uint32_t pid : {0u, 0xFFFFFFFFu, 0x80000001u, static_cast<std::uint32_t>(INT_MAX) + 1}) {
    // INT_MAX + 1 is 0x80000000, the smallest id that turns negative as a signed pid; 0x80000001
    // becomes -2147483647. The kill call reads zero and negative numbers as groups, or as every
    // process it may signal.
    EXPECT_FALSE(snapshots->is_alive(pid)) << pid;
    EXPECT_FALSE(snapshots->terminate(pid, 1)) << pid;
  }
  // Still running after the terminate calls above, which would have reached this very process had
  // id 0 been passed on.
  EXPECT_TRUE(snapshots->is_alive(static_cast<std::uint32_t>(::getpid())));
}

}  // namespace
}  // namespace kestrova::platform
