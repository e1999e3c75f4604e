/*
 * Implements the recording smart store, which notes each hand-off and succeeds at once, and the
 * set-up and unwinding of the virtual-clock world.
 */
#include "sidecar/world.h"

namespace kestrova::sidecar::test {

rt::Async<void> SmartRecorder::adopt_learned_model(pipe::SmartModelEvent event) {
  adopted_reasons.push_back(event.reason);
  co_return;
}

rt::Async<void> SmartRecorder::handle_model_promotion(std::string tune_id) {
  promotions.push_back(std::move(tune_id));
  co_return;
}

Result<std::string> SmartRecorder::archive_model(const schema::SmartModel& model, std::string_view reason,
                                                 std::uint64_t) {
  archived.push_back(model_label(model) + " " + std::string(reason));
  // The same id is returned for each model, so cases tell them apart by the archived list.
  return std::string("archive-1");
}

void SmartRecorder::save_curves_snapshot(const schema::KestrovaConfig&, std::uint64_t) { ++snapshots; }

World::World() : FakeSupervision({.temp_prefix = "kestrova-sidecar"}) {}

World::~World() {
  // An aborted task still has to unwind, so the runtime runs on while the members are alive.
  for (auto& task : tasks_) task.abort();
  runtime.run_until_idle();
}

std::shared_ptr<platform::FakeEnginePipe> World::accept_next(std::uint32_t pid) {
  auto pipe = connector.accept_next();
  // Set before the engine is played, so its peer id is in place from the first exchange.
  pipe->set_peer_process_id(pid);
  play(pipe);
  return pipe;
}

}  // namespace kestrova::sidecar::test
