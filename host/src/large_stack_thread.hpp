#pragma once

#include <cstddef>
#include <functional>

namespace kz::host {

// Runs work on a new thread with the given stack size and waits for it. Returns false when the
// thread cannot be created; exceptions thrown by work are rethrown in the caller.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace kz::host
