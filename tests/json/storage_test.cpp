#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/storage.h"
#include "json/writer.h"

namespace kestrova::json {
namespace {

// A document of many small records and a few long lists, as settings and replies are.
std::string records(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ",";
    text += R"({"id":")" + std::to_string(i) + R"(","point":[1.5,)" + std::to_string(i) + R"(],"tags":{"a":1}})";
  }
  text += R"(,{"long":[)";
  for (int i = 0; i < 500; ++i) text += (i ? ",\"x" : "\"x") + std::to_string(i) + "\"";
  return text + "]}]";
}

TEST(ContainerStorage, ACacheStaysBoundedAndGoesBackOnRequest) {
  const std::string text = records(20000);
  for (int round = 0; round < 3; ++round) {
    auto doc = parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(to_compact(*doc), text);
  }
  EXPECT_LE(storage::cached_bytes(), storage::kCachedBytes);
  release_cached_storage();
  EXPECT_EQ(storage::cached_bytes(), 0u);
  // Storage handed out again after a release is whole.
  auto doc = parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(to_compact(*doc), text);
}

TEST(ContainerStorage, AFullCacheMakesRoomForBlocksOfAnotherSize) {
  release_cached_storage();
  storage::release(storage::allocate(16), 16);
  if (storage::cached_bytes() == 0) GTEST_SKIP() << "this build hands container storage straight back";
  release_cached_storage();
  // Fill the cache with blocks of one size, as a run of one kind of document leaves it: arrays
  // of one value each.
  constexpr std::size_t kSmall = sizeof(Value);
  std::vector<void*> small;
  for (std::size_t held = 0; held + kSmall <= storage::kCachedBytes; held += kSmall)
    small.push_back(storage::allocate(kSmall));
  for (void* block : small) storage::release(block, kSmall);
  EXPECT_GT(storage::cached_bytes() + kSmall, storage::kCachedBytes);
  // A block of another size (an object of one member) freed now is kept in place of the old
  // ones, and the next request of its size gets it back.
  constexpr std::size_t kLarge = sizeof(Member);
  void* large = storage::allocate(kLarge);
  storage::release(large, kLarge);
  EXPECT_EQ(storage::cached_bytes(), kLarge);
  void* again = storage::allocate(kLarge);
  EXPECT_EQ(again, large);
  EXPECT_EQ(storage::cached_bytes(), 0u);
  storage::release(again, kLarge);
  release_cached_storage();
  EXPECT_EQ(storage::cached_bytes(), 0u);
}

TEST(ContainerStorage, ContainersMayEndOnAnotherThread) {
  const std::string text = records(2000);
  std::vector<Value> made(4);
  std::vector<std::thread> makers;
  for (auto& slot : made)
    makers.emplace_back([&slot, &text] {
      auto doc = parse(text);
      if (doc) slot = std::move(*doc);
    });
  for (auto& t : makers) t.join();
  // Freed here into this thread's cache, then reused by a parse here, while the makers' caches
  // went back as their threads ended.
  for (auto& v : made) {
    ASSERT_TRUE(v.is_array());
    v = Value();
  }
  auto again = parse(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(to_compact(*again), text);
  std::thread ender([doc = std::move(*again)]() mutable { doc = Value(); });
  ender.join();
}

}  // namespace
}  // namespace kestrova::json
