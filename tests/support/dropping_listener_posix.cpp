/*
 * Binds a loopback socket to a port the system picks, then lets one thread accept and close
 * connections until the destructor shuts the listener down, which makes the blocked accept fail
 * and the thread end.
 */
#include "support/dropping_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvel::test {

DroppingListener::DroppingListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("the dropping listener could not start");
  }
  socket_ = static_cast<unsigned long long>(fd);
  // Binding with port 0 left the choice to the system; getsockname wrote the chosen port into
  // address, in network byte order.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([fd] {
    for (;;) {
      const int connection = ::accept(fd, nullptr, nullptr);
      if (connection < 0) return;
      ::close(connection);
    }
  });
}

DroppingListener::~DroppingListener() {
  const int fd = static_cast<int>(socket_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  thread_.join();
}

}  // namespace quorvel::test
