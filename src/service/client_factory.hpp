#pragma once
// How a service command gets its HTTP clients: one fresh client per request, built by the caller's
// factory (the real one is net::build_http_client; tests pass one that fails).

#include <expected>
#include <functional>
#include <string>

#include "net/client.hpp"

namespace quorvel::service {

// A new client, or "Network client could not start".
using ClientFactory = std::function<std::expected<net::HttpClient, std::string>()>;

}  // namespace quorvel::service
