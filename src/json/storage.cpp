#include "json/storage.h"

#include <cstdlib>
#include <new>

// Blocks go straight back to the system allocator, uncached, where the build asks for it (the
// Windows build: json/CMakeLists.txt) and under the address sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_JSON_UNCACHED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_JSON_UNCACHED 1
#endif
#endif

namespace kestrova::json {

namespace {

#if defined(KESTROVA_JSON_UNCACHED)
constexpr bool kCached = false;
#else
constexpr bool kCached = true;
#endif

// Blocks come in sizes a grain apart; the largest cached size covers the records and short lists
// documents are made of, longer containers are rare enough for the system allocator. Each size
// is a whole number of grains less the system allocator's own header, so that rounding a request
// up to its class never takes more memory than the request alone would.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kSmallest = kGrain + kHeader;
constexpr std::size_t kLargestCached = 1024 + kHeader;
constexpr std::size_t kSizes = (kLargestCached - kSmallest) / kGrain + 1;

std::size_t size_index(std::size_t bytes) {
  return bytes <= kSmallest ? 0 : (bytes - kSmallest + kGrain - 1) / kGrain;
}
std::size_t block_size(std::size_t index) { return kSmallest + index * kGrain; }

struct FreeBlock {
  FreeBlock* next;
};

struct StorageCache {
  FreeBlock* free[kSizes];
  std::size_t bytes;
  bool drain_registered;
  bool closed;  // the thread is ending: blocks go straight back from here on
};

constinit thread_local StorageCache cache{};

void drain_cache() noexcept {
  for (FreeBlock*& head : cache.free) {
    while (head) {
      FreeBlock* block = head;
      head = block->next;
      std::free(block);
    }
  }
  cache.bytes = 0;
}

// Gives the cache back when the thread ends. Values destroyed later still in that thread (other
// thread-local objects made before the first container was freed) free their storage directly.
struct CacheDrain {
  ~CacheDrain() {
    drain_cache();
    cache.closed = true;
  }
};

void register_drain() noexcept {
  thread_local CacheDrain drain;
  (void)drain;
  cache.drain_registered = true;
}

}  // namespace

namespace storage {

void* allocate(std::size_t bytes) {
  if (kCached && bytes <= kLargestCached) {
    const std::size_t index = size_index(bytes);
    if (FreeBlock* block = cache.free[index]) {
      cache.free[index] = block->next;
      cache.bytes -= block_size(index);
      return block;
    }
    // Made at the full size of its class, so that any request of the class can reuse it.
    bytes = block_size(index);
  }
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void release(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (kCached && bytes <= kLargestCached && !cache.closed) {
    const std::size_t index = size_index(bytes);
    const std::size_t size = block_size(index);
    // A full cache holds what an earlier kind of document left: it starts over, so that a thread
    // moving on to documents of other sizes does not keep blocks it no longer asks for.
    if (cache.bytes + size > kCachedBytes) drain_cache();
    if (!cache.drain_registered) register_drain();
    cache.free[index] = new (block) FreeBlock{cache.free[index]};
    cache.bytes += size;
    return;
  }
  std::free(block);
}

std::size_t cached_bytes() noexcept { return cache.bytes; }

}  // namespace storage

void release_cached_storage() noexcept { drain_cache(); }

}  // namespace kestrova::json
