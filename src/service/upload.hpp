#pragma once
// The save upload: the collector save, encrypted to the service, posted to "/v1/uploads" and
// accepted only with a receipt that names exactly what was sent.

#include <expected>
#include <functional>
#include <stdexcept>
#include <string>

#include "collection/json.hpp"
#include "platform/app_handle.hpp"
#include "platform/async_runtime.hpp"
#include "net/testing.hpp"

namespace quorvel::service {

// The command: the receipt pretty-printed (keys sorted, two-space indentation), or one message.
std::expected<std::string, std::string> upload_saved_variables(platform::AppHandle& app, std::string text);

// Passes a printed receipt through; any failure of the printer becomes
// "Upload receipt could not be displayed".
std::expected<std::string, std::string> upload_receipt_display_error(std::expected<std::string, std::string> printed);

// The receipt as two-space indented JSON with sorted keys; the printer's own text on failure.
std::expected<std::string, std::string> print_receipt(const collection::Json& receipt);

// Runs an encryption job on the blocking pool and waits for it; a job that ends abnormally gives
// "Encryption worker failed". The job's own message passes through.
template <typename R>
std::expected<R, std::string> run_encryption_task(std::function<std::expected<R, std::string>()> job) {
  auto done = platform::shared_runtime().spawn_blocking([job = std::move(job)]() mutable {
    if (net::testing::take_broken_encryption_worker()) throw std::runtime_error("encryption worker broken by a test");
    return job();
  });
  try {
    return done.get();
  } catch (...) {
    return std::unexpected("Encryption worker failed");
  }
}

}  // namespace quorvel::service
