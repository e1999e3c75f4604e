/*
 * Both commands hold the state's lock only to copy or replace the rig; serializing and saving
 * happen after its release. A replacement takes its revision in the same locked section, so a
 * later change carries a higher number.
 */
#include "app/rig_commands.h"

namespace kestrova::app {

rt::Async<std::string> get_rig(sidecar::EngineStateCell& cell) {
  schema::RigConfig rig;
  {
    auto locked = co_await cell.lock();
    rig = locked->config.rig;
  }
  co_return schema::serialize_rig(rig);
}

rt::Async<Status> set_rig(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell, schema::RigConfig rig) {
  sidecar::SettingsSave save;
  {
    auto locked = co_await cell.lock();
    if (sidecar::is_tune_active(locked->supervisor.shared().tune)) co_return fail(std::string(kTuning));
    locked->config.rig = std::move(rig);
    save.request.rig = locked->config.rig;
    save.request.revision = ++locked->save_revision;
    save.read_only = locked->settings_read_only;
  }
  auto saving = sidecar::persist_settings_async(ctx, std::move(save));
  co_return co_await std::move(saving);
}

}  // namespace kestrova::app
