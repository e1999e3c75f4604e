/*
 * Sets up a program state over a played engine and fake processes, and moves a test's start
 * through its stages. begin_start spawns the start and leaves it waiting, finish_start plays the
 * generator's hello and steps the virtual clock until the task ends, and start does both. What the
 * program told the generator is read back by parsing the fake child's input. Real threads carry
 * those lines, so waiting for them takes real time, while timeouts inside the start run on virtual
 * time.
 */
#include "tune_program/world.h"

#include <thread>

#include "json/reader.h"

namespace kestrova::tune::test {

namespace {

// Real-time bound for the generator's two threads, which are real threads.
constexpr auto kThreadWait = std::chrono::seconds(10);

}  // namespace

// The scripted replies are defaults for a start that succeeds; a test scripts the same command
// again to change one. The two adapter kinds differ in letter case on purpose, for the adapter
// hint.
TuneWorld::TuneWorld() {
  connect();
  reports = dir.path() / "tunes";
  TuneDeps deps{disk, processes, tokens, 4242, 4};
  runner = init_tune_context(ctx, shared(), deps, tune_events, probe, reports);
  // A hello the real reader thread hands on late must not miss a window that virtual time crosses
  // in a few real milliseconds.
  timings.hello_wait = 10s;
  script("tuneBegin", plan_reply());
  script("enumerate", Reply{.members = R"("hardware":[{"kind":"GpuIntel","name":"Arc"},{"kind":"gpuamd","name":"Radeon"}])"});
}

// This body runs before the members and the Harness base are destroyed, so the runtime and the
// fakes still exist here.
TuneWorld::~TuneWorld() {
  // A session still running ends with the runtime; its generator first.
  for (const auto& p : processes.started()) p->exit(1);
}

Reply TuneWorld::plan_reply(bool drill) {
  return Reply{.members = std::string(R"("tuneId":"t-1","startedAtMs":1000,"phases":[{"id":"P0","startS":0,"durS":60},{"id":"P1","startS":60,"durS":60}],"totalS":120,"thresholds":{"tctlC":95},"drill":)") +
                          (drill ? "true" : "false")};
}

void TuneWorld::begin_start(TuneStartArgs args) {
  starting = runtime.spawn(start_tune(runner, runner->engine_link(), std::move(args), timings));
  settle();
}

// Needs begin_start first, which fills starting. Without a generator, when the start ended before
// its launch, no hello is played and the outcome is simply collected.
Result<TunePlan> TuneWorld::finish_start(HelloPlay hello) {
  auto child = generator();
  // Tested first because answer is true by default and would otherwise win.
  if (child && hello.close_output) {
    child->exit(3);
  } else if (child && hello.answer && wait_generator_cmd("start")) {
    std::string nonce;
    for (const auto& line : generator_lines()) {
      const auto* cmd = line.find("cmd");
      if (cmd && cmd->is_string() && cmd->as_string() == "start") nonce = line.find("nonce")->as_string();
    }
    if (hello.wrong_nonce) nonce = "ffffffffffffffff";
    std::string text = R"({"ev":"hello","v":1,"nonce":")" + nonce +
                       R"(","pid":77,"isa":"avx2","workers":3,"gpu":{"ok":true,"name":"Radeon"},"elevated":false,"inJob":true)" +
                       hello.extra + "}";
    generator_says(text);
  }
  // The generator's lines travel through real threads: each step of virtual time leaves them a
  // moment of real time.
  for (int i = 0; i < 400 && !starting->finished(); ++i) {
    // 400 steps of 100 ms give the start up to 40 s of virtual time, well beyond the 10 s hello
    // wait.
    advance(100ms, 50ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!starting->finished()) return fail(std::string("(still starting)"));
  auto outcome = starting->wait();
  // A failure of the task itself is marked "task: " to keep it apart from an error the start
  // returned.
  if (!outcome) return fail("task: " + outcome.error());
  return std::move(*outcome);
}

Result<TunePlan> TuneWorld::start(TuneStartArgs args, HelloPlay hello) {
  begin_start(std::move(args));
  return finish_start(hello);
}

std::vector<json::Object> TuneWorld::generator_lines() const {
  std::vector<json::Object> out;
  auto child = generator();
  if (!child) return out;
  auto text = child->stdin_written();
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    // A last line without its newline is still being written; it is left for a later call.
    if (nl == std::string::npos) break;
    auto parsed = json::parse(std::string_view(text).substr(at, nl - at));
    if (parsed && parsed->is_object()) out.push_back(parsed->as_object());
    at = nl + 1;
  }
  return out;
}

std::vector<std::string> TuneWorld::generator_commands() const {
  std::vector<std::string> out;
  for (const auto& line : generator_lines()) {
    const auto* cmd = line.find("cmd");
    std::string word = cmd && cmd->is_string() ? cmd->as_string() : "?";
    // A stop carries its reason, so "why":"aborted" gives "stop aborted"; other commands stay one
    // word.
    if (word == "stop") word += " " + line.find("why")->as_string();
    out.push_back(word);
  }
  return out;
}

// Counts matches since the generator's launch, not since the call. The added space lets "stop"
// match "stop aborted" but not a longer word. The virtual clock stands still meanwhile.
bool TuneWorld::wait_generator_cmd(std::string_view cmd, int count) {
  const auto until = std::chrono::steady_clock::now() + kThreadWait;
  while (std::chrono::steady_clock::now() < until) {
    int seen = 0;
    for (const auto& word : generator_commands())
      if (word == cmd || word.starts_with(std::string(cmd) + " ")) ++seen;
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void TuneWorld::generator_says(std::string_view line) {
  auto child = generator();
  // A fatal assertion returns from this function alone; the calling test goes on.
  ASSERT_TRUE(child);
  child->write_stdout(std::string(line) + "\n");
  // The reader thread hands it on: it has, once it reads again and waits for the next line.
  EXPECT_TRUE(child->wait_stdout_taken(kThreadWait)) << "the program did not read: " << line;
  settle();
}

std::string TuneWorld::reply_after(rt::Async<Result<std::string>> body, rt::Duration by) {
  auto task = runtime.spawn(std::move(body));
  // Counts virtual time: the default of 3 s allows 30 steps.
  for (auto waited = rt::Duration::zero(); !task.finished() && waited < by; waited += 100ms) advance(100ms, 50ms);
  if (!task.finished()) return "(still running)";
  auto outcome = task.wait();
  if (!outcome) return "task: " + outcome.error();
  return *outcome ? **outcome : "error: " + outcome->error();
}

std::vector<std::string> TuneWorld::tune_log() const {
  std::vector<std::string> out;
  for (const auto& line : program_log())
    if (line.starts_with("tune: ")) out.push_back(line);
  return out;
}

}  // namespace kestrova::tune::test
