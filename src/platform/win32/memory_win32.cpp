#include "platform/memory.h"

#include <malloc.h>

namespace kestrova::platform {

// The C runtime's heap returns its free blocks to the process heap, which decommits them.
void give_back_free_memory() { (void)::_heapmin(); }

// The process heap already takes blocks this large straight from the system and gives them back
// when they are freed.
void return_large_blocks_when_freed() {}

}  // namespace kestrova::platform
