#pragma once
// A task queue for cpp-httplib servers that starts another thread whenever every one it has is
// busy, as the program's async run time does. Scaffolding of the loopback servers that tests talk
// to (the headless page host and the stand-in service), not part of the program. The library's own pool has a fixed number of
// threads (8 on a small machine), and each keeps its connection while the call waits: a ninth
// call would wait for one of them to end.

#include <httplib.h>

#include <functional>
#include <system_error>
#include <utility>

#include "platform/async_runtime.hpp"

namespace quorvel::scaffolding {

class GrowingTaskQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> job) override {
    try {
      pool_.post(std::move(job));
    } catch (const std::system_error&) {
      // No thread could be started: the job stays queued for the next thread that is free.
    }
  }
  // The pool runs what is queued and joins its threads when the server lets go of the queue.
  void shutdown() override {}

 private:
  platform::TaskPool pool_;
};

}  // namespace quorvel::scaffolding
