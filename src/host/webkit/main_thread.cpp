#include "host/webkit/main_thread.h"

#include <glib.h>

#include <memory>

namespace kestrova::host::webkit {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MainThread::run(std::function<void()> work) const {
  if (current()) {
    work();
    return;
  }
  post(std::move(work));
}

void MainThread::post(std::function<void()> work) {
  // An idle source on the default context, never g_main_context_invoke: that one may run the work
  // on the calling thread when the loop is not running at the moment.
  auto* held = new std::function<void()>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, held, drop);
}

}  // namespace kestrova::host::webkit
