/*
 * Runs a function on a Win32 thread of chosen stack size and blocks until it ends. The Job lives
 * on the caller's stack, which the wait keeps valid while run_job uses it.
 */
#include <windows.h>

#include <exception>

#include "large_stack_thread.hpp"

namespace kz::host {
namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

DWORD WINAPI run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception that left the thread function would end the process, so it is stored for the
  // caller.
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return 0;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  Job job{&work, nullptr};
  // The size reserves address space; pages are committed as the stack grows.
  HANDLE thread = CreateThread(nullptr, stack_bytes, run_job, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // Rethrown only after the handle is closed, so a failing work leaks nothing.
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

}  // namespace kz::host
