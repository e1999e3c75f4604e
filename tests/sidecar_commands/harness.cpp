/*
 * Supplies the sample configuration, the harness that links the commands to a scripted engine, and
 * helpers that reduce results to plain text or numbers. connect() puts an open link into the
 * shared slot and disconnect() takes it out again; between the two, commands find it there.
 */
#include "sidecar_commands/harness.h"

namespace kestrova::sidecar::test {

schema::KestrovaConfig sample_config() {
  constexpr std::string_view text = R"({
    "channels": [{"channelId": "fan1", "kind": "fan",
                  "curve": {"points": [{"tempC": 70, "pwmPct": 100}, {"tempC": 30, "pwmPct": 20}]}}],
    "profiles": {
      "Gaming": {"channelOverrides": {"fan1": {"curve": {"points": [{"tempC": 30, "pwmPct": 60}, {"tempC": 70, "pwmPct": 100}]}}},
                 "smart": {"ceilingC": 75}},
      "Quiet": {"channelOverrides": {"fan1": {"curve": {"points": [{"tempC": 30, "pwmPct": 10}, {"tempC": 70, "pwmPct": 80}]}}}}
    },
    "profileRules": [{"match": {"process": "game.exe"}, "profile": "Gaming"}]
  })";
  auto config = schema::read_control_config_text(text);
  // A sample that cannot be read fails the test here, and the caller still gets a usable default.
  EXPECT_TRUE(config) << config.error();
  return config.value_or(schema::KestrovaConfig{});
}

// Reads the first point in the order given: the sample yields 100 unsorted and 20 once sorted. -1
// stands for anything missing or of the wrong type.
double first_fan_pwm(const json::Value& config) {
  if (!config.is_object()) return -1;
  const auto* channels = config.find("channels");
  if (!channels || !channels->is_array()) return -1;
  for (const auto& c : channels->as_array()) {
    const auto* id = c.find("channelId");
    if (!id || !id->is_string() || id->as_string() != "fan1") continue;
    const auto* curve = c.find("curve");
    const auto* points = curve ? curve->find("points") : nullptr;
    if (!points || !points->is_array() || points->as_array().empty()) return -1;
    const auto* pwm = points->as_array().front().find("pwmPct");
    return pwm && pwm->is_number() ? pwm->to_double() : -1;
  }
  return -1;
}

Harness::Harness(EngineStateInit init, Seams seams)
    : FakeSupervision({.temp_prefix = "kestrova-cmds", .blocking_threads = 2, .connector = seams.connector}),
      ctx(context(smart, {}, seams.processes)) {
  // Built last, because the cell needs the finished context.
  cell_.emplace(ctx, std::move(init));
}

Harness::~Harness() {
  // Tasks still waiting hold links and locks; they unwind before the state goes.
  disconnect();
  runtime.run_until_idle();
}

void Harness::connect() {
  engine_ = connector.accept_next();
  // The engine must be answering before the pipe is opened, as block_on() waits for the opening to
  // end.
  play(engine_);
  auto [tx, rx] = rt::channel<pipe::Event>();
  auto opened = runtime.block_on(pipe::connect_engine_pipe(link_context, std::move(tx))).value();
  ASSERT_TRUE(opened) << opened.error();
  // Keeps the receiving end of the event channel open while the link is in use.
  events_ = std::move(rx);
  auto s = shared();
  auto guard = s.link_slot->mutex.try_lock();
  ASSERT_TRUE(guard);
  s.link_slot->link = *opened;
}

void Harness::disconnect() {
  if (!cell_) return;
  auto s = shared();
  std::shared_ptr<pipe::PipeLink> link;
  // The link leaves the slot under the lock, which is released before the close below is waited
  // for.
  if (auto guard = s.link_slot->mutex.try_lock()) link = std::exchange(s.link_slot->link, nullptr);
  if (link) {
    (void)runtime.block_on(link->close());
    link.reset();
  }
  runtime.run_until_idle();
}

// Flattens both layers: "task: " marks a task that failed, "error: " a command that refused.
std::string Harness::reply(rt::Async<Result<std::string>> body) {
  auto r = run(std::move(body));
  if (!r) return "task: " + r.error();
  return *r ? **r : "error: " + r->error();
}

double Harness::pending_pwm() {
  auto s = shared();
  auto guard = s.pending_config->mutex.try_lock();
  EXPECT_TRUE(guard) << "the pending slot is busy";
  // A reference into the slot, valid while the guard is held; an empty slot gives -1.
  const auto& c = s.pending_config->content.config;
  return c ? first_fan_pwm(json::parse(schema::control_config_to_json(*c)).value()) : -1;
}

std::vector<double> Harness::pushed_pwms() const {
  std::vector<double> out;
  for (const auto& r : requests_of("setControlConfig")) out.push_back(first_fan_pwm(*r.find("config")));
  return out;
}

std::string Harness::settings_text() const { return read_text(settings_path()); }

}  // namespace kestrova::sidecar::test
