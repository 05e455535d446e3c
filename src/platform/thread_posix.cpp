/*
 * Runs a job on a thread with a chosen stack size while the caller waits. The job and any
 * exception it throws pass through a BigStackJob on the caller's stack, which outlives the thread
 * because the caller joins it before returning.
 */
#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

#include "platform/thread.hpp"

namespace quorvel::platform {

namespace {

struct BigStackJob {
  const std::function<void()>* job;
  std::exception_ptr failure;
};

void* run_big_stack_job(void* raw) {
  auto* work = static_cast<BigStackJob*>(raw);
  try {
    (*work->job)();
  } catch (...) {
    // An exception leaving the thread's start function would end the program.
    work->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_big_stack(std::size_t stack_bytes, std::string_view name,
                                                  const std::function<void()>& job) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(std::string(std::strerror(error)));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  BigStackJob work{&job, nullptr};
  pthread_t thread;
  // A refused stack size skips the start and is reported below.
  if (error == 0) error = pthread_create(&thread, &attributes, &run_big_stack_job, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  // Linux keeps at most 15 bytes of a thread name.
  const std::string short_name(name.substr(0, 15));
  pthread_setname_np(thread, short_name.c_str());
  pthread_join(thread, nullptr);
  // Read only after the join, when the thread can no longer write it.
  if (work.failure) std::rethrow_exception(work.failure);
  return {};
}

}  // namespace quorvel::platform
