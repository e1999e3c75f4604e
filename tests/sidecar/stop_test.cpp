// Stopping supervision with the fakes: an own fallback engine is asked to shut down on the live
// link and ended with exit code 1 whatever it answered; a service's engine is left alone.

#include <gtest/gtest.h>

#include <fstream>

#include "json/writer.h"
#include "sidecar/fallback.h"
#include "sidecar/world.h"

namespace kestrova::sidecar::test {
namespace {

// An engine that answers every request line the moment it is written, so that the stop, which
// blocks its caller, sees its reply without the clock moving.
class AnsweringStream final : public platform::EnginePipeStream {
 public:
  // Initialisation follows the order in which the members are declared: inner_ copies the pointer
  // first, then pipe_ moves it away. With pipe_ declared before inner_, inner_ would be built from
  // an emptied pointer.
  AnsweringStream(std::shared_ptr<platform::FakeEnginePipe> pipe, std::string members)
      : inner_(pipe), pipe_(std::move(pipe)), members_(std::move(members)) {}

  void async_read_some(asio::mutable_buffer buffer, Completion completion) override {
    inner_.async_read_some(buffer, std::move(completion));
  }
  void async_write(asio::const_buffer buffer, Completion completion) override {
    // The bytes are copied before the write is passed on, because the buffer belongs to the caller
    // and need not outlive the completion.
    std::string line(static_cast<const char*>(buffer.data()), buffer.size());
    inner_.async_write(buffer, std::move(completion));
    auto request = json::parse(line);
    // A line that is not JSON, or carries no id, is written but gets no answer.
    if (!request || !request->find("id")) return;
    // members_ must begin with a comma, since it is spliced in right after the id: id 7 with
    // ,"ok":true gives {"id":7,"ok":true}.
    pipe_->send("{\"id\":" + json::to_compact(*request->find("id")) + members_ + "}\n");
  }
  void async_flush(Completion completion) override { inner_.async_flush(std::move(completion)); }
  void close() override { inner_.close(); }
  std::optional<std::uint32_t> peer_process_id() const override { return inner_.peer_process_id(); }

 private:
  platform::FakeEnginePipeStream inner_;
  std::shared_ptr<platform::FakeEnginePipe> pipe_;
  std::string members_;
};

class AnsweringConnector final : public platform::EnginePipeConnector {
 public:
  explicit AnsweringConnector(std::string members) : members_(std::move(members)) {}
  std::expected<std::shared_ptr<platform::EnginePipeStream>, platform::PipeOpenError> open(
      asio::any_io_executor, std::string_view) override {
    // Each open gets a new stream over the same pipe, so the pipe handed to the test shows the
    // lines of whichever stream wrote them.
    return std::make_shared<AnsweringStream>(pipe, members_);
  }
  std::shared_ptr<platform::FakeEnginePipe> pipe = std::make_shared<platform::FakeEnginePipe>();

 private:
  std::string members_;
};

class Stop : public World {
 public:
  Stop() {
    auto folder = dir.path() / "program";
    std::filesystem::create_directories(folder);
    // An empty file is enough to stand for the engine's executable, as the processes here are
    // fakes and nothing is run.
    std::ofstream(folder / engine_exe_name()) << "";
    ctx.locations.program_dir = folder;
  }
  // The links made here go before the connector they were made with.
  ~Stop() {
    // The link is taken out of the slot under the lock and closed after the guard has gone, so
    // closing never runs with the slot locked.
    std::shared_ptr<pipe::PipeLink> link;
    if (auto guard = supervisor.shared().link_slot->mutex.try_lock())
      link = std::exchange(supervisor.shared().link_slot->link, nullptr);
    if (link) (void)runtime.block_on(link->close());
    link.reset();
    // Whatever the closed link left to unwind runs here, while answering and its context still
    // exist; members are destroyed after this body.
    runtime.run_until_idle();
  }

  // Connects outside supervision's own tasks and puts the link into the slot where stop() looks
  // for a live one. The pipe is returned so that a case can read what was written to it.
  std::shared_ptr<platform::FakeEnginePipe> link_answering(std::string members) {
    answering.emplace(std::move(members));
    answering_context.emplace(pipe::LinkContext{runtime, *answering, ids});
    auto [tx, rx] = rt::channel<pipe::Event>();
    auto opened = runtime.block_on(pipe::connect_engine_pipe(*answering_context, std::move(tx))).value();
    EXPECT_TRUE(opened);
    // The receiving end is kept as a member; as a local it would go at the end of this function
    // and leave the link without a receiver.
    events.emplace(std::move(rx));
    auto guard = supervisor.shared().link_slot->mutex.try_lock();
    supervisor.shared().link_slot->link = *opened;
    return answering->pipe;
  }

  std::vector<std::string> written_commands(const platform::FakeEnginePipe& engine) const {
    std::vector<std::string> out;
    for (const auto& line : engine.written_lines()) out.push_back(json::parse(line)->find("cmd")->as_string());
    return out;
  }

  std::optional<AnsweringConnector> answering;
  std::optional<pipe::LinkContext> answering_context;
  std::optional<pipe::EventReceiver> events;
  // Declared last so that it is destroyed first, before the connector and the context that its
  // link was made with.
  EngineSupervisor supervisor{ctx};
};

TEST(Stop, AnOwnFallbackEngineIsAskedToShutDownThenEnded) {
  // An acceptance and a refusal each get a fresh fixture, and both must lead to the same end.
  for (const char* answer : {R"(,"ok":true)", R"(,"ok":false,"error":"no")"}) {
    Stop stop;
    ASSERT_EQ(spawn_fallback_engine(stop.ctx, *stop.supervisor.fallback(), *stop.supervisor.job()), FallbackStart::Started);
    // Taken before the stop, because the fallback slot no longer names a process afterwards while
    // the exit code is still to be read.
    auto child = stop.processes.last_started();
    auto engine = stop.link_answering(answer);
    stop.supervisor.stop();
    EXPECT_EQ(stop.written_commands(*engine), std::vector<std::string>{"shutdown"}) << answer;
    EXPECT_EQ(child->exit_code(), 1u) << answer;
    EXPECT_FALSE(fallback_process_id(*stop.supervisor.fallback())) << answer;
    EXPECT_TRUE(stop.supervisor.shutdown_requested()->load());
  }
}

TEST(Stop, AFallbackEngineWithoutALinkIsEndedWithoutARequest) {
  Stop stop;
  ASSERT_EQ(spawn_fallback_engine(stop.ctx, *stop.supervisor.fallback(), *stop.supervisor.job()), FallbackStart::Started);
  auto child = stop.processes.last_started();
  stop.supervisor.stop();
  EXPECT_EQ(child->exit_code(), 1u);
  EXPECT_FALSE(fallback_process_id(*stop.supervisor.fallback()));
}

TEST(Stop, TheServicesEngineIsLeftRunningAndOnlyTheTasksStop) {
  Stop stop;
  stop.services.install("KestrovaEngine", platform::ServiceState::Running);
  stop.supervisor.start();
  stop.settle();
  ASSERT_TRUE(stop.supervisor.running());
  // The link goes into the slot once supervision is running, so the empty list of written lines
  // below means that stop() had a link at hand and sent nothing over it.
  auto engine = stop.link_answering(R"(,"ok":true)");
  stop.supervisor.stop();
  stop.settle();
  EXPECT_FALSE(stop.supervisor.running());
  EXPECT_TRUE(engine->written_lines().empty());
  EXPECT_TRUE(stop.processes.started().empty());
  EXPECT_EQ(stop.services.state_of("KestrovaEngine"), platform::ServiceState::Running);
  EXPECT_EQ(stop.runtime.live_tasks(), 1u);  // the link's own reader
}

TEST(Stop, TheShutdownRequestIsGivenAtMostItsLimit) {
  Stop stop;
  stop.accept_next();
  // The request is taken and never answered, which leaves the time limit as what ends the task.
  stop.script("shutdown", Reply{.silent = true});
  auto [tx, rx] = rt::channel<pipe::Event>();
  auto opened = stop.runtime.block_on(pipe::connect_engine_pipe(stop.link_context, std::move(tx))).value();
  ASSERT_TRUE(opened);
  {
    auto guard = stop.supervisor.shared().link_slot->mutex.try_lock();
    stop.supervisor.shared().link_slot->link = *opened;
  }
  auto body = send_engine_shutdown(stop.ctx, stop.supervisor.shared(), 1500ms);
  auto task = stop.runtime.spawn(std::move(body));
  // At 1400 of 1500 ms the request is out and the task still waits; the next 100 ms reach the
  // limit exactly and must finish it.
  stop.advance(1400ms);
  EXPECT_EQ(stop.commands(), std::vector<std::string>{"shutdown"});
  EXPECT_FALSE(task.finished());
  stop.advance(100ms);
  EXPECT_TRUE(task.finished());
}

}  // namespace
}  // namespace kestrova::sidecar::test
