#include <windows.h>

#include "platform/thread.h"

namespace kestrova::platform {
namespace {

DWORD WINAPI run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}

}  // namespace

bool run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  // The size is the reservation of the new thread's stack, not only its first commit.
  HANDLE thread = CreateThread(nullptr, stack_bytes, run_body, const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace kestrova::platform
