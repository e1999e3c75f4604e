#pragma once

// Finds temporaries created inside co_await expressions. g++ 12 can destroy such a temporary
// twice (a conditional's result, a braced or constructed argument, a lambda), which has crashed
// the program; the rule is to name every value first and await the name.
//
// The scan is a conservative pattern check, not a compiler. The awaited operand is a name (`x`,
// `*x`, `a.b->c`, `asio::this_coro::executor`), `std::move` of a name, or a call without
// arguments on a name (`cell.lock()`, `link->close()`, also through a few accessors that hand out
// what their owner keeps, `app.state().lock()`). A call with arguments is reported: its result is
// named first (`auto r = f(std::move(x)); co_await std::move(r);`). Among the arguments of a
// reported call, the first temporary found gives the reason (a call, a literal text, braces, a
// lambda, `?:`, an operator). A line that was looked at and is fine carries the marker
// `await-ok:` with the reason, on the line itself or the line before.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::await_check {

inline constexpr std::string_view kReviewedMarker = "await-ok:";

struct Finding {
  std::size_t line = 0;  // 1-based, of the co_await
  std::string expression;  // the awaited operand as written, on one line
  std::string reason;
};

std::vector<Finding> scan_source(std::string_view source);

}  // namespace kestrova::await_check
