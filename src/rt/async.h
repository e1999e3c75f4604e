#pragma once

// The vocabulary of the runtime: tasks are `Async<T>` coroutines on an `Executor`.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

namespace kestrova::rt {

using Executor = asio::any_io_executor;

template <class T = void>
using Async = asio::awaitable<T, Executor>;

inline constexpr asio::use_awaitable_t<Executor> use_async{};

}  // namespace kestrova::rt
