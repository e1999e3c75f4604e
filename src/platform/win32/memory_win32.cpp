#include "platform/memory.h"

#include <malloc.h>

namespace kestrova::platform {

// The C runtime's heap returns its free blocks to the process heap, which decommits them.
void give_back_free_memory() { (void)::_heapmin(); }

}  // namespace kestrova::platform
