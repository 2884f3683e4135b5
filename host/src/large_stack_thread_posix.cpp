/*
 * Runs a function on a POSIX thread of chosen stack size and blocks until it ends. The Job lives
 * on the caller's stack, which the join keeps valid while run_job uses it.
 */
#include <pthread.h>

#include <exception>

#include "large_stack_thread.hpp"

namespace kz::host {
namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception that left the thread's start function would end the process, so it is carried
  // back in the Job.
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  Job job{&work, nullptr};
  pthread_t thread;
  // A size the system refuses, such as one below its minimum, ends in false and work never runs.
  const bool created =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

}  // namespace kz::host
