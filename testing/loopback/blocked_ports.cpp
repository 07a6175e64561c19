/*
 * Opens loopback sockets whose clients are either refused or left hanging. Both classes check the
 * address, bind through BoundSocket and read the real port back with BoundPort, then keep the
 * descriptors open for their lifetime, since closing them would end the effect. HangingListener
 * goes on to listen and connects to itself until one connect stays pending.
 */
#include "testing/loopback/blocked_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <asio/ip/address.hpp>

namespace loopback {

namespace {

// How long a filler connect may take on loopback before it counts as
// dropped. Loopback handshakes take microseconds; this only has to outlast a
// busy machine.
constexpr int PROBE_MS = 200;
// Linux fills a backlog of 0 with one connection; more only on kernels that
// round the backlog up.
constexpr int MAX_FILLERS = 64;

// Holds either address family; length and family carry what bind, connect and socket need to treat
// the storage correctly.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

// The address bytes are already in network order and are copied as they are; only the port needs
// htons.
SocketAddress MakeAddress(const std::string& text, std::uint16_t port) {
  std::error_code ec;
  auto address = asio::ip::make_address(text, ec);
  if (ec) throw std::invalid_argument("not an IP address: " + text);
  SocketAddress result;
  if (address.is_v4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&result.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    auto bytes = address.to_v4().to_bytes();
    std::memcpy(&in->sin_addr, bytes.data(), bytes.size());
    result.length = sizeof(sockaddr_in);
    result.family = AF_INET;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    auto bytes = address.to_v6().to_bytes();
    std::memcpy(&in6->sin6_addr, bytes.data(), bytes.size());
    result.length = sizeof(sockaddr_in6);
    result.family = AF_INET6;
  }
  return result;
}

// Asks the kernel for the port, because a bind to port 0 leaves the choice to it and the requested
// number says nothing.
std::uint16_t BoundPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    throw std::system_error(errno, std::generic_category(), "getsockname");
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

int BoundSocket(const SocketAddress& address) {
  int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int on = 1;
  // Lets the port be taken over from a listener that just closed (its
  // accepted connections keep the port in use).
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  return fd;
}

}  // namespace

// Text that does not parse is refused the same way as an address outside loopback, so a host name
// such as "localhost" throws.
void RequireLoopbackAddress(const std::string& address) {
  std::error_code ec;
  auto parsed = asio::ip::make_address(address, ec);
  if (ec || !parsed.is_loopback())
    throw std::invalid_argument("loopback servers listen on 127.0.0.0/8 or ::1 only, not \"" + address + "\"");
}

RefusingPort::RefusingPort(const std::string& address, std::uint16_t port) : _address(address) {
  RequireLoopbackAddress(address);
  _fd = BoundSocket(MakeAddress(address, port));
  _port = BoundPort(_fd);
}

RefusingPort::~RefusingPort() {
  if (_fd >= 0) ::close(_fd);
}

HangingListener::HangingListener(const std::string& address, std::uint16_t port) : _address(address) {
  RequireLoopbackAddress(address);
  const SocketAddress bindAddress = MakeAddress(address, port);
  _fd = BoundSocket(bindAddress);
  // A destructor does not run for an object whose constructor throws, so the listener and the
  // fillers opened so far are closed here before the error goes on.
  try {
    if (::listen(_fd, 0) != 0) throw std::system_error(errno, std::generic_category(), "listen");
    _port = BoundPort(_fd);
    // Built again with the bound port: with port 0 requested, bindAddress has no port to connect
    // to.
    const SocketAddress target = MakeAddress(address, _port);
    bool full = false;
    for (int i = 0; i < MAX_FILLERS && !full; ++i) {
      int fd = ::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
      // Stored before the connect, so Close finds the descriptor whichever step below throws.
      _fillers.push_back(fd);
      // A connect that completes at once took a place in the queue, so the next filler is tried.
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.length) == 0) continue;
      if (errno != EINPROGRESS) throw std::system_error(errno, std::generic_category(), "connect");
      pollfd pending{fd, POLLOUT, 0};
      int ready = ::poll(&pending, 1, PROBE_MS);
      if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
      if (ready == 0) {
        // Still pending: the queue is full and the SYN was dropped. This
        // connect stays open so its retransmissions keep meeting a full queue.
        full = true;
        break;
      }
      // POLLOUT reports that the connect has ended, not that it worked; SO_ERROR tells the two
      // apart. Zero means the queue took this one too, and the loop goes on.
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) throw std::system_error(error, std::generic_category(), "connect to own listener");
    }
    if (!full) throw std::runtime_error("listen backlog did not fill; connects would not hang");
  } catch (...) {
    Close();
    throw;
  }
}

HangingListener::~HangingListener() { Close(); }

// Clears the list and resets _fd, so a second call closes nothing twice.
void HangingListener::Close() {
  for (int fd : _fillers) ::close(fd);
  _fillers.clear();
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

}  // namespace loopback
