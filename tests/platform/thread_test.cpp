#include <gtest/gtest.h>

#include <thread>

#include "platform/thread.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace kestrova::platform {
namespace {

// The stack of the calling thread, in bytes; 0 where the system does not say.
std::size_t own_stack_bytes() {
#if defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
#else
  return 0;
#endif
}

TEST(RunOnThread, RunsTheBodyOnAThreadOfItsOwnWithTheStackAskedForAndWaitsForIt) {
  // Twice the usual default of the system, so that a thread of the default size fails.
  constexpr std::size_t kAsked = std::size_t{16} << 20;
  std::thread::id ran_on;
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_thread(kAsked, [&] {
    ran_on = std::this_thread::get_id();
    stack = own_stack_bytes();
  }));
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
#if defined(__linux__)
  EXPECT_GE(stack, kAsked);
#endif
}

#if !defined(_WIN32)
// Windows rounds any reservation up to its own minimum; a POSIX system refuses one below it.
TEST(RunOnThread, ASizeTheSystemRefusesStartsNothing) {
  bool ran = false;
  // Below the smallest stack a thread may have.
  EXPECT_FALSE(run_on_thread(16, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}
#endif

}  // namespace
}  // namespace kestrova::platform
