/*
 * Runs a callable on a new pthread with a chosen stack size and blocks until it returns.
 */
#include <pthread.h>

#include "platform/thread.h"

namespace kestrova::platform {
namespace {

void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

bool run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool sized = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread;
  // Passing the caller's `body` by address works because the join below outlasts its use. False
  // means that it never ran, also when the stack size was rejected.
  bool started = sized && pthread_create(&thread, &attributes, run_body, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace kestrova::platform
