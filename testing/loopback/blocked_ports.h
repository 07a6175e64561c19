#pragma once
// Loopback ports whose connects fail in the two ways a client must survive.
//
// RefusingPort: a socket bound to the port but never listening. A connect
// gets a reset at once (ECONNREFUSED), and the bound socket keeps any other
// program from taking the port meanwhile.
//
// HangingListener: a listening socket with a backlog of 0 that is never
// accepted, filled with connects of its own. On Linux a full accept queue
// makes the kernel drop each new SYN without an answer
// (net.ipv4.tcp_abort_on_overflow is 0 by default), so a client's connect
// neither succeeds nor is refused: it retransmits its SYN until its own
// time-out ends it. The constructor checks this: it connects until one
// connect stays pending, and throws when the backlog never fills.

#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

// Throws std::invalid_argument unless the text is a loopback address
// (127.0.0.0/8 or ::1).
void RequireLoopbackAddress(const std::string& address);

class RefusingPort {
 public:
  // port 0: an ephemeral port.
  explicit RefusingPort(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  const std::string& Address() const { return _address; }
  std::uint16_t Port() const { return _port; }

 private:
  std::string _address;
  std::uint16_t _port = 0;
  int _fd = -1;
};

class HangingListener {
 public:
  explicit HangingListener(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;

  const std::string& Address() const { return _address; }
  std::uint16_t Port() const { return _port; }
  // Connects of its own: those the backlog took, and the one left pending.
  std::size_t FillerCount() const { return _fillers.size(); }

 private:
  void Close();

  std::string _address;
  std::uint16_t _port = 0;
  int _fd = -1;
  std::vector<int> _fillers;
};

}  // namespace loopback
