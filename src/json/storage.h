#pragma once

// Storage for the elements of arrays and the members of objects.
//
// A parsed document is thousands of small containers, freed all at once and made again by the next
// parse of the same shape. Each thread keeps the blocks it frees in lists by size, bounded to
// kCachedBytes, and hands them out again before asking the system allocator. A block that would
// pass the bound sends everything held back first; the rest goes back when the thread ends or
// calls release_cached_storage(). Builds with the address sanitizer skip the cache, so that a container
// used after it was freed is still reported, and so do Windows builds (see storage.cpp).

#include <cstddef>

namespace kestrova::json {

namespace storage {

// At most this much freed container storage stays with a thread.
inline constexpr std::size_t kCachedBytes = std::size_t{1} << 20;

void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes) noexcept;
// What the calling thread holds in its cache, in bytes.
std::size_t cached_bytes() noexcept;

}  // namespace storage

// Hands the calling thread's cached container storage back to the system allocator.
void release_cached_storage() noexcept;

template <class T>
struct StorageAllocator {
  using value_type = T;

  StorageAllocator() noexcept = default;
  template <class U>
  StorageAllocator(const StorageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(storage::allocate(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { storage::release(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const StorageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kestrova::json
