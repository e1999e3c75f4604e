/*
 * Takes the engine's events one at a time and turns them into status changes, log lines, messages
 * to the interface and follow-up tasks. The pump awaits the handling of one event before it
 * receives the next, so their direct effects keep the order of arrival. Model promotion and
 * adoption are spawned as tasks of their own, so the pump does not wait for them. The results of
 * emitting are discarded, so a message that could not be delivered does not stop the pump.
 */
#include "sidecar/event_pump.h"

#include "sidecar/text.h"

#include "json/writer.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/status.h"
#include "sidecar/tune_state.h"

namespace kestrova::sidecar {

namespace {

json::Value text_list(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(item);
  return json::Value(std::move(out));
}

template <class T>
json::Value or_null(const std::optional<T>& v) {
  // An absent value becomes JSON null, so the key is still present in the payload.
  if (!v) return json::Value(nullptr);
  return json::Value(*v);
}

void emit(SupervisionContext& ctx, std::string_view event, const json::Object& payload) {
  (void)ctx.emitter.emit(event, json::to_compact(json::Value(payload)));
}

std::string flag(bool b) { return b ? "true" : "false"; }

}  // namespace

rt::Async<void> handle_engine_event(SupervisionContext& ctx, const EngineShared& shared, pipe::Event event) {
  auto& log = ctx.supervisor_log;
  if (auto* e = std::get_if<pipe::Telemetry>(&event)) {
    // Telemetry is neither logged nor emitted here; it only goes into the shared cache, under the
    // cache's lock.
    auto guard = co_await shared.telemetry->mutex.lock();
    shared.telemetry->replace(std::move(*e));
  } else if (auto* e = std::get_if<pipe::Failsafe>(&event)) {
    if (e->reason == "schemaVersion") {
      // This reason takes a shorter path: the reverted controls are recorded, but there is no log
      // line and no fail-safe record. The interface still gets the event below.
      record_failsafe_controls(shared, e->reverted);
    } else {
      log.line(text_of("engine fail-safe: ", e->reason, " (", e->reverted.size(), " control(s) reverted",
                        e->partial ? ", PARTIAL: the HAL was busy or the revert ran out of time" : "", ")"));
      record_failsafe(shared, {.reason = e->reason,
                               .reverted = e->reverted,
                               .at_ms = platform::unix_now_ms(ctx.runtime.clock()),
                               .partial = e->partial});
    }
    json::Object payload{{"reason", e->reason}, {"reverted", text_list(e->reverted)}, {"partial", e->partial}};
    // These two keys are left out when the engine sent no value, unlike the conflict payload,
    // where an absent value is sent as null.
    if (e->reverted_stateless) payload.set("revertedStateless", *e->reverted_stateless);
    if (e->orphaned) payload.set("orphaned", *e->orphaned);
    emit(ctx, "engine-failsafe", payload);
  } else if (auto* e = std::get_if<pipe::Conflict>(&event)) {
    // The status record takes plain values, so a missing percentage becomes 0 and a missing start
    // time becomes the present time. The payload below keeps the same gaps as null, so the
    // interface can tell a missing value from a real 0.
    record_conflict(shared,
                    {.control = e->control,
                     .commanded_pct = e->commanded_pct.value_or(0),
                     .actual_pct = e->actual_pct.value_or(0),
                     .since_ms = e->since_ms.value_or(platform::unix_now_ms(ctx.runtime.clock())),
                     .suspects = e->suspects},
                    e->active);
    json::Object payload{{"control", e->control},           {"detail", or_null(e->detail)},
                         {"active", e->active},             {"commandedPct", or_null(e->commanded_pct)},
                         {"actualPct", or_null(e->actual_pct)}, {"sinceMs", or_null(e->since_ms)},
                         {"suspects", text_list(e->suspects)}};
    emit(ctx, "engine-conflict", payload);
  } else if (auto* e = std::get_if<pipe::CalibrationProgress>(&event)) {
    json::Object payload{{"control", e->control}, {"step", e->step},          {"steps", e->steps},
                         {"dutyPct", or_null(e->duty_pct)}, {"rpm", or_null(e->rpm)}};
    emit(ctx, "calibration-progress", payload);
  } else if (auto* e = std::get_if<pipe::SentinelEvent>(&event)) {
    // Other kinds are not logged, but they still change the status and reach the interface.
    if (e->kind == "guardOn" || e->kind == "guardOff" || e->kind == "pumpFault")
      log.line(text_of("engine sentinel: ", e->kind, " (active=", flag(e->active), ", actuated=", flag(e->actuated),
                        ") ", e->detail));
    apply_sentinel_event(shared, *e);
    (void)ctx.emitter.emit("engine-sentinel", pipe::serialize_sentinel_event(*e));
  } else if (auto* e = std::get_if<pipe::SmartEvent>(&event)) {
    log.line(text_of("engine smart: ", e->kind, " ", e->reason, " ", e->detail, e->group ? " group " + *e->group : "",
                      e->tune_id ? " tuneId " + *e->tune_id : ""));
    apply_smart_event(shared, *e);
    // The promoted model's test: its `tuneId`, or, from an engine that names it only as the
    // event's group, that group.
    if (e->kind == "promoted") {
      // An empty tuneId counts as missing: tuneId "" with group "g1" gives "g1". When neither
      // yields a name, no promotion is started.
      std::string tune;
      if (e->tune_id && !e->tune_id->empty()) tune = *e->tune_id;
      else if (e->group) tune = *e->group;
      if (!tune.empty()) {
        auto promotion = ctx.smart.handle_model_promotion(std::move(tune));
        ctx.runtime.spawn(std::move(promotion));
      }
    }
    (void)ctx.emitter.emit("engine-smart", pipe::serialize_smart_event(*e));
  } else if (auto* e = std::get_if<pipe::SmartModelEvent>(&event)) {
    // A model whose summary cannot be read is logged as e0/r0 and leaves the watermark alone, but
    // it is still emitted and handed on for adoption.
    auto summary = model_schema_summary(e->model);
    log.line(text_of("engine smart model: ", e->reason, " e", summary ? summary->epoch : 0u, "/r",
                      summary ? summary->revision : 0u));
    if (summary) raise_model_watermark(shared, {.revision = summary->revision, .epoch = summary->epoch});
    (void)ctx.emitter.emit("engine-smart-model", pipe::serialize_smart_model_event(*e));
    // The event is moved away here, so the log line, the watermark and the serialized message,
    // which read it, have to come before.
    auto adoption = ctx.smart.adopt_learned_model(std::move(*e));
    ctx.runtime.spawn(std::move(adoption));
  } else if (std::holds_alternative<pipe::UnknownEvent>(event)) {
    // Nothing: an event this program does not know.
  } else {
    // The seven test events.
    if (auto* e = std::get_if<pipe::TuneEndedEvent>(&event))
      log.line(text_of("engine tune: ended ", e->tune_id, " ", e->outcome, " ", e->level.value_or("-"), " ",
                        e->reason.value_or("-"), " (", e->detail, ")"));
    // A tune-ended event is routed here as well, after its log line; the others go straight
    // through.
    route_engine_tune_event(*shared.tune, event, ctx.log);
  }
}

rt::Async<void> engine_event_pump(SupervisionContext& ctx, EngineShared shared, pipe::EventReceiver events) {
  for (;;) {
    auto next = co_await events.receive();
    if (!next) co_return;
    auto handling = handle_engine_event(ctx, shared, std::move(*next));
    co_await std::move(handling);
  }
}

}  // namespace kestrova::sidecar
