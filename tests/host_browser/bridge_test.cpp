// The command bridge: the page's messages in, replies and events out, the capability set checked
// before anything runs.

#include "host/bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "host_browser/fake_command_sink.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log/program_log.h"
#include "platform/clock.h"

namespace kestrova::host {
namespace {

// Stands in for the transport to a page. The lock is needed because a late answer is delivered
// from another thread than the one that reads the messages.
class RecordingLink final : public PageLink {
 public:
  void deliver(std::string message) override {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
  }
  // Hands over the messages and leaves the list empty, so each call sees only what arrived since
  // the one before.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  }
  std::mutex mutex;
  std::vector<std::string> messages;
};

// Notes the name of each operation that gets through and reports success, so a test can tell a
// call that was refused by the bridge from one that reached the window.
class RecordingWindow final : public WindowControl {
 public:
  Status minimize() override { return record("minimize"); }
  Status toggle_maximize() override { return record("toggle_maximize"); }
  Status close() override { return record("close"); }
  Result<bool> is_visible() override {
    calls.push_back("is_visible");
    return visible;
  }
  Status record(std::string name) {
    calls.push_back(std::move(name));
    return {};
  }
  std::vector<std::string> calls;
  bool visible = false;
};

// Members are built in the order they are declared: the bridge's initializer uses the sink, the
// window and the log, so these must stay above it. The page is attached in the constructor body,
// when the link exists as well.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : log(clock, [] { return std::optional<std::filesystem::path>(); }) {
    page = bridge.attach(link);
  }

  // The one message the page received for `message`.
  std::string reply_to(std::string_view message) {
    // The link is read as soon as `receive` returns, so this helper suits only messages that are
    // answered before that; a held command such as `later` would fail the count.
    bridge.receive(page, message);
    auto got = link->taken();
    EXPECT_EQ(got.size(), 1u) << message;
    // EXPECT_EQ does not stop the test, so the empty case must be handled before `front()` is
    // called.
    return got.empty() ? std::string() : got.front();
  }

  platform::SystemClock clock;
  AppLog log;
  testing::FakeCommandSink sink;
  RecordingWindow window;
  Bridge bridge{sink, window, page_capabilities(), AppInfo{}, log};
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  Bridge::PageId page = 0;
};

TEST_F(BridgeTest, CommandRepliesCarryTheValueOrTheErrorTextUnderTheCallId) {
  struct Case {
    std::string_view message;
    std::string_view reply;
  };
  // A missing `args` and a null one both reach the command as an empty object, while an array is
  // refused. Replies are compared as whole text, so the order of the keys and the lack of spaces
  // are part of what is checked.
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"control":"fan1","holdMs":0}})",
       R"({"id":1,"ok":true,"value":{"control":"fan1","holdMs":0}})"},
      {R"({"id":2,"cmd":"echo"})", R"({"id":2,"ok":true,"value":{}})"},
      {R"({"id":3,"cmd":"echo","args":null})", R"({"id":3,"ok":true,"value":{}})"},
      {R"({"id":4,"cmd":"fail","args":{"message":"tuning"}})", R"({"id":4,"ok":false,"error":"tuning"})"},
      {R"({"id":5,"cmd":"drop","args":{}})", R"({"id":5,"ok":false,"error":"the command ended without a reply"})"},
      // Names are compared exactly.
      {R"({"id":6,"cmd":"Echo","args":{}})", R"({"id":6,"ok":false,"error":"unknown command Echo"})"},
      {R"({"id":7,"cmd":"echo ","args":{}})", R"({"id":7,"ok":false,"error":"unknown command echo "})"},
      {R"({"id":8,"cmd":"echo","args":[1]})",
       R"({"id":8,"ok":false,"error":"invalid args for command echo: expected an object"})"},
      {R"({"id":9,"cmd":5})", R"({"id":9,"ok":false,"error":"invalid command name: expected a string"})"},
      {R"({"id":10})", R"({"id":10,"ok":false,"error":"unrecognised message: expected `cmd`, `window` or `app`"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_to(c.message), c.reply) << c.message;
  // The refused argument object never reached the sink.
  EXPECT_EQ(sink.calls(), (std::vector<std::string>{"echo", "echo", "echo", "fail", "drop"}));
}

// A huge name from the page comes back as its first 200 characters and "…", not whole.
TEST_F(BridgeTest, ErrorTextsQuoteAtMostTheStartOfAHugeName) {
  // Ten MiB of a one-byte character, so the cut after 200 characters falls at byte 200 as well.
  const std::string huge(10 * 1024 * 1024, 'x');
  const std::string start = std::string(200, 'x') + "…";
  struct Case {
    std::string message;
    std::string error;
  };
  // Each raw string ends at its `)"`, so the quote just before that belongs to the JSON and opens
  // the huge name. The window name is all lower case, which the change to snake case leaves as it
  // is.
  const Case cases[] = {
      {R"({"id":1,"cmd":")" + huge + R"("})", "unknown command " + start},
      {R"({"id":2,"cmd":")" + huge + R"(","args":[]})", "invalid args for command " + start + ": expected an object"},
      {R"({"id":3,"window":")" + huge + R"("})",
       "window." + start + " not allowed: not in the capability set of window main"},
  };
  for (const Case& c : cases) {
    auto reply = json::parse(reply_to(c.message));
    ASSERT_TRUE(reply && reply->is_object());
    const json::Value* error = reply->as_object().find("error");
    ASSERT_TRUE(error && error->is_string());
    EXPECT_EQ(error->as_string(), c.error);
  }
}

TEST_F(BridgeTest, MessagesWithoutAnIdAreDroppedWithoutAnswer) {
  // Deep enough to go past the parser's recursion limit, which makes the message unreadable
  // although its brackets match.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  for (std::string message : {std::string(), std::string("not json"), std::string("[1,2]"), std::string(R"({"cmd":"echo"})"),
                              std::string(R"({"id":"7","cmd":"echo"})"), std::string(R"({"id":"7","cmd":"e)") + "\xff\"}",
                              // The id comes after what cannot be read.
                              R"({"cmd":"echo","args":{"a":)" + deep + R"(},"id":1})", std::string(R"({"cmd":"e)") + "\xff\",\"id\":1}"}) {
    // False means there was no usable id to answer under: the id is absent, is a string rather
    // than a number, or stands behind the part that cannot be read. The failure text is cut to 40
    // characters because one message holds 10,000 brackets.
    EXPECT_FALSE(bridge.receive(page, message)) << message.substr(0, 40);
  }
  EXPECT_TRUE(link->taken().empty());
  EXPECT_TRUE(sink.calls().empty());
}

// A message that cannot be read but whose id can is answered under that id with the reason, so
// the call does not wait out its time; nothing of it reaches the sink.
TEST_F(BridgeTest, AnUnreadableMessageWithAReadableIdIsAnsweredWithTheError) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    std::string message;
    std::string id;
    std::string error;
  };
  // The id is found with spaces around it, as a fraction, and behind another key, as long as it
  // comes before the place where reading fails. In the last case the object itself is complete and
  // only the text after it is wrong.
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"a":)" + deep + "}}", "1", "recursion limit exceeded at line 1 column "},
      {std::string(R"({"id":2.5,"cmd":"e)") + "\xff\"}", "2.5", "invalid UTF-8 in string at line 1 column "},
      {R"(  { "id" : 3 , "cmd":"echo","args":{"a":1,}})", "3", "trailing comma at line 1 column "},
      {R"({"cmd":"echo","id":4,"args":)", "4", "EOF while parsing a value at line 1 column "},
      {R"({"id":5,"cmd":"echo"} trailing)", "5", "trailing characters at line 1 column "},
  };
  for (const Case& c : cases) {
    // True although the message was unreadable: the result tells whether an id could be answered,
    // not whether the call ran.
    EXPECT_TRUE(bridge.receive(page, c.message)) << c.message.substr(0, 40);
    auto got = link->taken();
    ASSERT_EQ(got.size(), 1u) << c.message.substr(0, 40);
    auto reply = json::parse(got.front());
    ASSERT_TRUE(reply && reply->is_object()) << got.front();
    // Writing the id back as text lets one comparison serve whole numbers and 2.5 alike.
    EXPECT_EQ(json::to_compact(*reply->find("id")), c.id);
    EXPECT_EQ(*reply->find("ok"), json::Value(false));
    ASSERT_TRUE(reply->find("error") && reply->find("error")->is_string()) << got.front();
    // Only the start is compared, since the expected text stops before the column number.
    EXPECT_TRUE(reply->find("error")->as_string().starts_with("unreadable message: " + c.error)) << got.front();
  }
  EXPECT_TRUE(sink.calls().empty());
}

TEST_F(BridgeTest, ShellCallsRunOnlyInsideTheCapabilitySet) {
  window.visible = false;
  struct Case {
    std::string_view message;
    std::string_view reply;
  };
  // The page sends camel-case names, while refusals name the operation in snake case:
  // `setAlwaysOnTop` comes back as `window.set_always_on_top`. An operation without a result
  // answers with a null value.
  const Case cases[] = {
      {R"({"id":1,"window":"minimize"})", R"({"id":1,"ok":true,"value":null})"},
      {R"({"id":2,"window":"toggleMaximize"})", R"({"id":2,"ok":true,"value":null})"},
      {R"({"id":3,"window":"close"})", R"({"id":3,"ok":true,"value":null})"},
      {R"({"id":4,"window":"isVisible"})", R"({"id":4,"ok":true,"value":false})"},
      {R"({"id":5,"app":"version"})", R"({"id":5,"ok":true,"value":"0.1.49"})"},
      {R"({"id":6,"app":"identifier"})", R"({"id":6,"ok":true,"value":"com.quorel.kestrova"})"},
      {R"({"id":7,"window":"setAlwaysOnTop"})",
       R"({"id":7,"ok":false,"error":"window.set_always_on_top not allowed: not in the capability set of window main"})"},
      {R"({"id":8,"window":"setFullscreen"})",
       R"({"id":8,"ok":false,"error":"window.set_fullscreen not allowed: not in the capability set of window main"})"},
      {R"({"id":9,"app":"exit"})",
       R"({"id":9,"ok":false,"error":"app.exit not allowed: not in the capability set of window main"})"},
      // Granted, but nothing in this shell answers it.
      {R"({"id":10,"window":"title"})", R"({"id":10,"ok":false,"error":"window.title is not available in this shell"})"},
      {R"({"id":11,"window":7})", R"({"id":11,"ok":false,"error":"invalid window operation: expected a string"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_to(c.message), c.reply) << c.message;
  // Just the four operations that were both granted and implemented arrive; `title` passes the
  // capability check but never gets to the window.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "toggle_maximize", "close", "is_visible"}));
}

TEST_F(BridgeTest, APageOfAnotherWindowHasNoShellOperationsButKeepsTheCommands) {
  auto other_link = std::make_shared<RecordingLink>();
  // The second argument names the window whose grants apply. The fixture's page is attached
  // without it and is treated as `main`, as its refusal texts show.
  auto other = bridge.attach(other_link, "settings");
  bridge.receive(other, R"({"id":1,"window":"minimize"})");
  bridge.receive(other, R"({"id":2,"cmd":"echo","args":{"a":1}})");
  EXPECT_EQ(other_link->taken(),
            (std::vector<std::string>{
                R"({"id":1,"ok":false,"error":"window.minimize not allowed: not in the capability set of window settings"})",
                R"({"id":2,"ok":true,"value":{"a":1}})"}));
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(BridgeTest, LateAnswersReachThePageFromAnyThreadUnlessItLeft) {
  // The sink keeps this command's responder until `answer_held`, so nothing is sent yet.
  bridge.receive(page, R"({"id":41,"cmd":"later","args":{}})");
  EXPECT_TRUE(link->taken().empty());
  // Joining at once means the answer has finished before the link is read, so the test needs no
  // waiting or polling.
  std::thread([&] { sink.answer_held(json::Value(json::Array{1, 2})); }).join();
  EXPECT_EQ(link->taken(), std::vector<std::string>{R"({"id":41,"ok":true,"value":[1,2]})"});

  bridge.receive(page, R"({"id":42,"cmd":"later","args":{}})");
  // The responder for id 42 is still held when its page goes. Answering it afterwards must neither
  // reach for the released link nor bring the page back.
  bridge.detach(page);
  link.reset();  // the transport let go of the page too
  sink.answer_held(json::Value(nullptr));
  EXPECT_EQ(bridge.pages(), 0u);
}

TEST_F(BridgeTest, EventsReachEveryAttachedPage) {
  auto second = std::make_shared<RecordingLink>();
  auto second_page = bridge.attach(second);
  bridge.emit("engine-health", json::Value(json::Object{{"health", "ok"}}));
  // Detaching between the two events shows that the second page gets the first event and not the
  // next, while the other page gets both.
  bridge.detach(second_page);
  bridge.emit_json("tune-open", "");
  EXPECT_EQ(link->taken(), (std::vector<std::string>{R"({"event":"engine-health","payload":{"health":"ok"}})",
                                                     R"({"event":"tune-open","payload":null})"}));
  EXPECT_EQ(second->taken(), std::vector<std::string>{R"({"event":"engine-health","payload":{"health":"ok"}})"});
}

TEST_F(BridgeTest, EverythingSentIsValidUtf8Json) {
  // An error text of the operating system may come in another encoding.
  Responder bad_error([&](Result<std::string> r) { link->deliver(reply_message(json::Value(1), r)); });
  // `\xe9` followed by a space is not valid UTF-8. In an error text the bad byte is replaced by
  // U+FFFD, the bytes EF BF BD expected below, and the rest of the text is kept.
  bad_error.answer_error("caf\xe9 closed");
  Responder bad_reply([&](Result<std::string> r) { link->deliver(reply_message(json::Value(2), r)); });
  // A command's value is JSON text and is not repaired: the whole reply turns into an error under
  // the same id, so the page still gets an answer.
  bad_reply.answer("\"\xff\"");
  bridge.emit_json("x", "\"\xc3\"");  // dropped: nothing to repair it into
  auto got = link->taken();
  // Two messages from three attempts: the event with the bad payload was not sent.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "{\"id\":1,\"ok\":false,\"error\":\"caf\xEF\xBF\xBD closed\"}");
  EXPECT_EQ(got[1], R"({"id":2,"ok":false,"error":"the reply is not valid UTF-8"})");
  for (const auto& m : got) EXPECT_TRUE(json::parse(m).has_value()) << m;
}

// The page stays attached after shutdown and its calls are still answered, with an error, so none
// is left waiting.
TEST_F(BridgeTest, AfterShutdownNothingReachesTheSinkOrTheWindow) {
  bridge.shutdown();
  EXPECT_EQ(reply_to(R"({"id":1,"cmd":"echo","args":{}})"), R"({"id":1,"ok":false,"error":"the program is shutting down"})");
  EXPECT_EQ(reply_to(R"({"id":2,"window":"minimize"})"), R"({"id":2,"ok":false,"error":"the program is shutting down"})");
  EXPECT_TRUE(sink.calls().empty());
  EXPECT_TRUE(window.calls.empty());
}

TEST(CapabilitySet, ThePageSetHoldsTheDefaultsTheTitleBarActionsAndTheFetchOperations) {
  CapabilitySet set = page_capabilities();
  // The exact count makes any grant added or removed fail here, even one the checks below do not
  // name.
  EXPECT_EQ(set.size(), 106u);
  int actions = 0, fetch = 0;
  for (std::string_view op : {"close", "hide", "maximize", "minimize", "set_focus", "show", "start_dragging",
                              "toggle_maximize", "unmaximize"}) {
    // Adds 1 for a granted operation and 0 for a refused one, so the totals must equal the lengths
    // of the two lists.
    actions += set.check("main", "window", op).has_value();
  }
  for (std::string_view op : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    fetch += set.check("main", "http", op).has_value();
  }
  EXPECT_EQ(actions, 9);
  EXPECT_EQ(fetch, 5);
  EXPECT_TRUE(set.check("main", "tray", "set_tooltip"));
  EXPECT_FALSE(set.check("main", "window", "set_always_on_top"));
  EXPECT_FALSE(set.check("main", "window", "set_size"));
  EXPECT_FALSE(set.check("main", "shell", "open"));
  // `minimize` is granted to `main` above, so this refusal comes from the window name alone.
  EXPECT_FALSE(set.check("other", "window", "minimize"));
}

TEST(CapabilitySet, FetchReachesOnlyTheUpdateHostOverHttps) {
  CapabilitySet set = page_capabilities("updates.example.org");
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // The host must be followed directly by a slash. A longer host name, an `@` or a port after it
  // is refused, and so is the bare host without a path; the address appearing later in another
  // host's path does not count either.
  const Case cases[] = {
      {"https://updates.example.org/latest.json", true},
      {"https://updates.example.org/", true},
      {"https://updates.example.org", false},
      {"http://updates.example.org/latest.json", false},
      {"https://updates.example.org.evil.test/latest.json", false},
      {"https://updates.example.org@evil.test/latest.json", false},
      {"https://updates.example.org:8443/latest.json", false},
      {"https://evil.test/https://updates.example.org/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.check_fetch("main", "fetch", c.url).has_value(), c.allowed) << c.url;
  // The address would be allowed, so it is the operation name that is refused here.
  EXPECT_FALSE(set.check_fetch("main", "fetch_everything", "https://updates.example.org/x"));
}

TEST(CapabilitySet, PageOperationNamesBecomeSnakeCase) {
  EXPECT_EQ(operation_name("toggleMaximize"), "toggle_maximize");
  EXPECT_EQ(operation_name("isVisible"), "is_visible");
  EXPECT_EQ(operation_name("minimize"), "minimize");
  // A capital at the start gets no underscore before it, so this gives the same name as
  // `isVisible`.
  EXPECT_EQ(operation_name("IsVisible"), "is_visible");
}

}  // namespace
}  // namespace kestrova::host
