#pragma once

// Failures are values: an operation returns its result or the exact error text.

#include <expected>
#include <string>
#include <utility>

namespace kestrova {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kestrova

#define KESTROVA_CONCAT_INNER(a, b) a##b
#define KESTROVA_CONCAT(a, b) KESTROVA_CONCAT_INNER(a, b)

// TRY(expr): returns the error of a failed Result/Status from the enclosing function.
#define TRY(expr)                                                      \
  do {                                                                 \
    auto&& kestrova_try_result = (expr);                               \
    if (!kestrova_try_result)                                          \
      return std::unexpected<std::string>(std::move(kestrova_try_result).error()); \
  } while (0)

// TRY_ASSIGN(lhs, expr): `lhs = *expr`, or returns its error. lhs may be a declaration.
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(KESTROVA_CONCAT(kestrova_try_, __LINE__), lhs, expr)
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)                                 \
  auto tmp = (expr);                                                    \
  if (!tmp) return std::unexpected<std::string>(std::move(tmp).error()); \
  lhs = std::move(*tmp)
