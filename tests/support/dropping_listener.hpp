#pragma once
// A listener on 127.0.0.1 that accepts every connection and closes it at once, before any reply:
// a service that drops the connection.

#include <thread>

namespace quorvel::test {

class DroppingListener {
 public:
  DroppingListener();  // listening when constructed; throws when it cannot
  ~DroppingListener();
  DroppingListener(const DroppingListener&) = delete;
  DroppingListener& operator=(const DroppingListener&) = delete;

  int port() const { return port_; }

 private:
  // The system's socket, as a number wide enough for both systems' kinds.
  unsigned long long socket_ = 0;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvel::test
