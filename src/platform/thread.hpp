#pragma once
// Threads that need more than the system's default stack.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Runs `job` on a new thread with a stack of `stack_bytes`, named `name` where the system keeps
// thread names, and waits for it to end. The error is the system's text when the thread cannot be
// started; an exception leaving `job` is passed on to the caller.
std::expected<void, std::string> run_on_big_stack(std::size_t stack_bytes, std::string_view name,
                                                  const std::function<void()>& job);

}  // namespace quorvel::platform
