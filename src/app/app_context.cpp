/*
 * Builds the description of the program that a window host starts from: its default icon and its
 * asset table. The public entry runs the build on a thread with an enlarged stack and waits, so
 * the caller gets either a finished context or an error message.
 */
#include "app/app_context.h"

#include <exception>
#include <optional>

#include "app/program_icon.h"
#include "platform/thread.h"

namespace kestrova::app {

platform::RgbaImage default_window_icon() { return program_icon(32); }

host::AppContext build_app_context(const host::AssetTable& assets) {
  host::AppContext context;
  context.default_icon = default_window_icon();
  // Only the address is stored, so the table must outlive the context and every copy of it.
  context.assets = &assets;
  return context;
}

host::AppContext context_thread_main(const host::AssetTable& assets) { return build_app_context(assets); }

Result<host::AppContext> build_app_context_on_thread(const host::AssetTable& assets) {
  std::optional<host::AppContext> built;
  std::exception_ptr failure;
  bool ran = platform::run_on_thread(kContextStackBytes, [&] {
    try {
      built = context_thread_main(assets);
    } catch (...) {
      // The exception is kept here instead of leaving the thread's body; the caller's thread turns
      // it into an error below.
      failure = std::current_exception();
    }
  });
  // The message spells out the size: kContextStackBytes is 8 << 20, that is 8 MiB. Change both
  // together.
  if (!ran) return fail("unable to create thread with 8MiB stack");
  if (failure || !built) return fail("failed to create the generated application context");
  return std::move(*built);
}

}  // namespace kestrova::app
