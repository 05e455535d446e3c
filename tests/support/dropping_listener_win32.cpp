/*
 * Runs a loopback listener whose thread closes each accepted connection, with Winsock held from
 * the start of the constructor until after the thread has been joined.
 */
#include "support/dropping_listener.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace quorvel::test {

DroppingListener::DroppingListener() {
  // Winsock counts its users; this one is released by the destructor.
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("the dropping listener could not start");
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor doesn't run when the constructor throws, so the socket and the Winsock count
    // are given back here first.
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    ::WSACleanup();
    throw std::runtime_error("the dropping listener could not start");
  }
  socket_ = listener;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([listener] {
    for (;;) {
      const SOCKET connection = ::accept(listener, nullptr, nullptr);
      // Closing the listener in the destructor makes the waiting accept return INVALID_SOCKET, the
      // only way out of this loop; join relies on it.
      if (connection == INVALID_SOCKET) return;
      ::closesocket(connection);
    }
  });
}

DroppingListener::~DroppingListener() {
  const auto listener = static_cast<SOCKET>(socket_);
  ::shutdown(listener, SD_BOTH);
  ::closesocket(listener);
  thread_.join();
  ::WSACleanup();
}

}  // namespace quorvel::test
