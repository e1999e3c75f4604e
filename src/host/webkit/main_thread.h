#pragma once

// GTK may be touched only from the thread that runs its loop. The shell's seams are called from the
// program's task threads too, so every GTK step goes through here: run at once when already on the
// window thread, else queued to the loop. Queued work that finds its owner gone does nothing.

#include <functional>
#include <thread>

namespace kestrova::host::webkit {

class MainThread {
 public:
  // The calling thread becomes the window thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool current() const { return std::this_thread::get_id() == id_; }

  // Runs `work` now when on the window thread, else queues it to the window thread's loop.
  void run(std::function<void()> work) const;
  // Always queues `work`, even from the window thread (for work that must not run inside the
  // caller, such as a handler of the application called from inside a page message).
  static void post(std::function<void()> work);

 private:
  std::thread::id id_;
};

}  // namespace kestrova::host::webkit
