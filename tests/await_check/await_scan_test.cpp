// The co_await temporaries check: what it flags (a temporary of the awaited expression, among
// them the conditional that once crashed the browser host, and any call with arguments, whose
// result is named first), what it lets through (names, moved names, calls without arguments), and
// the reviewed-line marker.

#include <gtest/gtest.h>

#include "await_scan.h"

namespace kestrova::await_check {
namespace {

struct Case {
  const char* source;
  const char* reason;  // nullptr: nothing to report
};

TEST(AwaitScan, FlagsTemporariesInTheAwaitedExpression) {
  const Case cases[] = {
      // The crash: a Headers built by a conditional among the arguments.
      {"co_await respond_error(s, d, s == 426 ? header(\"V\", \"13\") : Headers());", "a conditional"},
      {"co_await respond_error(s, ok ? a : b);", "a conditional"},
      {"co_await f(std::string(\"x\"));", "the result of std::string(…)"},
      {"co_await f(\"literal\");", "a literal text"},
      {"co_await f(R\"(raw)\");", "a literal text"},
      {"co_await f(Thing{1, 2});", "a braced value"},
      {"co_await f({1, 2});", "a braced value"},
      {"co_await park([state] { wake(state); });", "a lambda"},
      {"co_await write(head + tail);", "an operator's result"},
      {"co_await make_job().run();", "the result of make_job(…) before the awaited call"},
      {"co_await pool.run(std::move(make()));", "the result of make(…)"},
      {"co_return co_await (cond ? a() : b());", "an expression inside parentheses"},
      {"x = co_await Waiter{};", "a braced value"},
      // A call with arguments, even names and trivial values: its result is named first.
      {"co_await f(std::move(x));", "the call f(…) with its arguments"},
      {"auto r = co_await engine_request(std::move(*link), std::move(command), ctx.timings.request_timeout);",
       "the call engine_request(…) with its arguments"},
      {"co_await serve(**next);", "the call serve(…) with its arguments"},
      {"co_await socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(rt::use_async, ec));",
       "the call socket_.async_read_some(…) with its arguments"},
      {"co_await rt::sleep_for(timers, std::chrono::milliseconds(until - now_ms));",
       "the call rt::sleep_for(…) with its arguments"},
      {"co_await ctx.runtime.blocking().run(std::move(job));", "the call ctx.runtime.blocking().run(…) with its arguments"},
      {"co_await write(std::move(head), std::string_view());", "the call write(…) with its arguments"},
      {"co_await f(items[i + 1], 42, 'c', nullptr);", "the call f(…) with its arguments"},
      {"if (!co_await (serve(x))) co_return;", "the call serve(…) with its arguments"},
  };
  for (const Case& c : cases) {
    auto found = scan_source(c.source);
    ASSERT_EQ(found.size(), 1u) << c.source;
    EXPECT_EQ(found[0].reason, c.reason) << c.source;
    EXPECT_EQ(found[0].line, 1u);
  }
}

TEST(AwaitScan, LetsNamesMovedNamesAndCallsWithoutArgumentsThrough) {
  const char* fine[] = {
      "co_await std::move(wait);",
      "auto r = co_await std::move(*reply);",
      "co_await sleeping;",
      "auto locked = co_await cell.lock();",
      "auto locked = co_await app.state().lock();",
      "auto executor = co_await asio::this_coro::executor;",
      "co_await (*connected)->close();",
      "auto next = co_await events.receive();",
      // Text in comments and strings around the expression is no part of it.
      "co_await x;  // co_await f(std::string(\"x\"))\n/* co_await g({}) */ auto s = \"co_await h(\\\"y\\\")\";",
  };
  for (const char* source : fine) EXPECT_TRUE(scan_source(source).empty()) << source;
}

TEST(AwaitScan, AReviewedLineIsLeftOutAndLinesAreCounted) {
  const char* source =
      "rt::Async<void> a() {\n"
      "  co_await f(std::string(\"x\"));  // await-ok: f takes a copy before its first suspension\n"
      "  // await-ok: the literal is a string_view\n"
      "  co_await g(\"y\");\n"
      "  co_await h(\n"
      "      Headers());\n"
      "}\n";
  auto found = scan_source(source);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 5u);
  EXPECT_EQ(found[0].expression, "h( Headers())");
}

}  // namespace
}  // namespace kestrova::await_check
