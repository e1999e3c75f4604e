/*
 * Plays several launches of the program against one private folder and checks which role each
 * claim gets: first copy, second copy, or one that cannot reach the holder. Most launches are
 * claims made inside the test process; one test starts the probe program to cross a real process
 * boundary. The first claim's guard keeps the role until it is destroyed, and its handler collects
 * later launches in Heard. The last test puts the fake through the same roles over a shared host.
 */
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "app_shell/test_folder.h"
#include "platform/fake/single_instance_fake.h"
#include "platform/posix/single_instance_posix.h"

extern char** environ;

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

// Second launches, as the handler of the first copy heard them.
struct Heard {
  // A second claim waits in the test's thread while the first copy's handler runs, so the handler
  // is on another thread and the list needs a lock.
  std::mutex mutex;
  std::vector<LaunchRequest> launches;

  // The handler keeps a pointer to this object, so a Heard must outlive the claim it is given to;
  // the tests declare it before the claim for that reason.
  SecondLaunchHandler handler() {
    return [this](LaunchRequest r) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(r));
    };
  }
  std::vector<LaunchRequest> all() {
    std::lock_guard lock(mutex);
    return launches;
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // A new object per call stands for a new launch. It is gone at the end of the statement that
  // claims, so what holds the role afterwards is the guard inside the claim's result.
  std::unique_ptr<SingleInstance> guard() { return make_posix_single_instance(dir_, {.connect_attempts = 1}); }

  test_support::TestFolder folder_{"instance"};
  const fs::path& dir_ = folder_.path();
};

TEST_F(SingleInstanceTest, SecondLaunchIsHandedToTheFirst) {
  Heard heard;
  auto first = guard()->claim({{"--minimized"}, "/"}, heard.handler());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->role, InstanceRole::Primary);
  ASSERT_NE(first->guard, nullptr);

  // An empty argument, one with a space and one outside ASCII show that the boundaries and bytes
  // of the arguments survive the transfer.
  const LaunchRequest second_launch{{"--minimized", "", "with space", "é"}, "/home/me/some folder"};
  auto second = guard()->claim(second_launch, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->role, InstanceRole::Secondary);
  EXPECT_EQ(second->guard, nullptr);
  // The first copy answers once its handler has run.
  EXPECT_EQ(heard.all(), std::vector<LaunchRequest>{second_launch});

  // A further launch with no arguments shows that the first copy goes on listening after its first
  // answer and that an empty list still counts as a launch.
  auto third = guard()->claim({{}, "/tmp"}, nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->role, InstanceRole::Secondary);
  EXPECT_EQ(heard.all().size(), 2u);
  EXPECT_EQ(heard.all()[1], (LaunchRequest{{}, "/tmp"}));
}

TEST_F(SingleInstanceTest, ReleasingTheGuardLetsTheNextLaunchBeFirst) {
  {
    auto first = guard()->claim({}, nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->role, InstanceRole::Primary);
  }
  // Leaving the block destroyed the claim and its guard, which must take the socket file with it.
  EXPECT_FALSE(fs::exists(dir_ / "kestrova-instance.sock"));
  Heard heard;
  auto next = guard()->claim({}, heard.handler());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->role, InstanceRole::Primary);
  auto later = guard()->claim({{"x"}, "/"}, nullptr);
  EXPECT_EQ(later->role, InstanceRole::Secondary);
  EXPECT_EQ(heard.all().size(), 1u);
}

TEST_F(SingleInstanceTest, AStaleSocketOfACopyThatDiedIsReplaced) {
  // A socket file nobody listens on, as a crashed copy leaves it.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (dir_ / "kestrova-instance.sock").string();
  // The address was zeroed, so the copied path is ended by a NUL although the copy leaves the
  // terminator out. Closing the socket below does not remove its file, which is what makes it
  // stale.
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(s);

  Heard heard;
  auto first = guard()->claim({}, heard.handler());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->role, InstanceRole::Primary);
  EXPECT_EQ(guard()->claim({{"again"}, "/"}, nullptr)->role, InstanceRole::Secondary);
  EXPECT_EQ(heard.all().size(), 1u);
}

TEST_F(SingleInstanceTest, HolderThatCannotBeReachedLetsTheLaunchStart) {
  // Another copy holds the lock but does not listen.
  int lock = ::open((dir_ / "kestrova-instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A flock lock belongs to the open file description, so it conflicts with a second open of the
  // same file even inside one process. It has to stay open until the claim has returned.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto claim = guard()->claim({}, nullptr);
  ::close(lock);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->role, InstanceRole::Unreachable);
  EXPECT_EQ(claim->guard, nullptr);
}

TEST_F(SingleInstanceTest, FolderOthersCanWriteIsRefused) {
  fs::permissions(dir_, fs::perms::all);
  auto claim = guard()->claim({}, nullptr);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), dir_.string() + " is not a folder private to this user");

  // The claim creates a folder that does not exist yet, with access for its owner alone. Its
  // parent is still writable by others here, so the claim judges the folder itself.
  auto made = make_posix_single_instance(dir_ / "made", {})->claim({}, nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(fs::status(dir_ / "made").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SingleInstanceTest, ARealSecondProcessIsToldAndEndsWithZero) {
  Heard heard;
  auto first = guard()->claim({}, heard.handler());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->role, InstanceRole::Primary);

  auto run_probe = [&](std::vector<std::string> args) {
    std::vector<std::string> all{SINGLE_INSTANCE_PROBE, dir_.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of all, which therefore must not change until the spawn
    // has returned; posix_spawn also needs the null pointer at the end.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A probe ended by a signal gives -1, which no expected exit code can match.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run_probe({"--minimized"}), 0);
  ASSERT_EQ(heard.all().size(), 1u);
  EXPECT_EQ(heard.all()[0].arguments, std::vector<std::string>{"--minimized"});
  EXPECT_EQ(heard.all()[0].working_folder, fs::current_path().string());

  first->guard.reset();
  EXPECT_EQ(run_probe({}), 3) << "with the first copy gone the probe is first itself";
}

TEST(FakeSingleInstance, GuardsOverOneHostSeeEachOther) {
  auto host = std::make_shared<FakeInstanceHost>();
  FakeSingleInstance a(host), b(host);
  std::vector<LaunchRequest> heard;
  auto first = a.claim({}, [&](LaunchRequest r) { heard.push_back(std::move(r)); });
  ASSERT_EQ(first->role, InstanceRole::Primary);
  EXPECT_EQ(b.claim({{"--minimized"}, "/x"}, nullptr)->role, InstanceRole::Secondary);
  EXPECT_EQ(heard, (std::vector<LaunchRequest>{{{"--minimized"}, "/x"}}));
  host->set_reachable(false);
  EXPECT_EQ(b.claim({}, nullptr)->role, InstanceRole::Unreachable);
  first->guard.reset();
  EXPECT_FALSE(host->held());
  // The host is still marked unreachable, but that matters just while somebody holds it: a free
  // host gives the first role.
  EXPECT_EQ(b.claim({}, nullptr)->role, InstanceRole::Primary);
}

}  // namespace
}  // namespace kestrova::platform
