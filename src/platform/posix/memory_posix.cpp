#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrova::platform {

void give_back_free_memory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
  // Setting the bounds keeps them fixed. Up to 4 MiB free at the top of a heap stays, for the
  // blocks under a megabyte that come and go with every frame of a big machine.
  (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

}  // namespace kestrova::platform
