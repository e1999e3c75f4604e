#pragma once

// Failures are values: an operation returns its result or the exact error text. Both are
// must-use: a caller that drops one on purpose says so with a (void) cast.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace kestrova {

template <class T>
class Result;

namespace detail {
template <class U>
inline constexpr bool kIsResultOrUnexpected = false;
template <class T>
inline constexpr bool kIsResultOrUnexpected<Result<T>> = true;
template <class E>
inline constexpr bool kIsResultOrUnexpected<std::unexpected<E>> = true;
}  // namespace detail

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}

  // Compared as the expected they are; declared here so that no comparison has to pick between
  // the base's overloads through a conversion.
  friend constexpr bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <class E>
  friend constexpr bool operator==(const Result& a, const std::unexpected<E>& e) {
    return static_cast<const Base&>(a) == e;
  }
  template <class U>
    requires(!std::is_void_v<T> && !detail::kIsResultOrUnexpected<U>)
  friend constexpr bool operator==(const Result& a, const U& value) {
    return static_cast<const Base&>(a) == value;
  }
};

using Status = Result<void>;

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

// CO_TRY(expr) and CO_TRY_ASSIGN(lhs, expr): the same for coroutine bodies, which co_return the
// error. The value is held by value, never by reference: `expr` may be `co_await task` of a task
// named beforehand (name every value before it is awaited; see rt/async.h).
#define CO_TRY(expr)                                                        \
  do {                                                                      \
    auto kestrova_co_try_result = (expr);                                   \
    if (!kestrova_co_try_result)                                            \
      co_return std::unexpected<std::string>(std::move(kestrova_co_try_result).error()); \
  } while (0)

#define CO_TRY_ASSIGN(lhs, expr) CO_TRY_ASSIGN_IMPL(KESTROVA_CONCAT(kestrova_co_try_, __LINE__), lhs, expr)
#define CO_TRY_ASSIGN_IMPL(tmp, lhs, expr)                                     \
  auto tmp = (expr);                                                           \
  if (!tmp) co_return std::unexpected<std::string>(std::move(tmp).error());    \
  lhs = std::move(*tmp)
