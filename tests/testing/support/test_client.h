#pragma once
// A plain client for the loopback servers' tests: blocking calls over asio,
// each bounded by a wall-time limit, framing with the servers' own codec.

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "testing/loopback/key_tables.h"
#include "testing/loopback/wire_frame.h"

namespace loopback {

// Key tables for tests: distinct selectors, every packet key different.
KeyTables TestKeys();

class TestClient {
 public:
  explicit TestClient(KeyTables keys = TestKeys());
  ~TestClient();

  // asio::error::timed_out when the limit passed first.
  std::error_code Connect(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout);
  bool Send(std::uint16_t code, std::span<const std::uint8_t> body);
  bool SendRaw(std::span<const std::uint8_t> bytes);
  // The next frame from the server, or none when the limit passed or the
  // connection ended.
  std::optional<WireFrame> ReadFrame(std::chrono::milliseconds timeout);
  // True once the server has closed the connection (frames before it are
  // kept for ReadFrame).
  bool WaitForClose(std::chrono::milliseconds timeout);
  void Close();
  bool Closed() const { return _closed; }

 private:
  // One read, bounded; false on time-out or end.
  bool ReadSome(std::chrono::milliseconds timeout);

  asio::io_context _io;
  asio::ip::tcp::socket _socket;
  WireFrameEncoder _encoder;
  WireFrameDecoder _decoder;
  std::deque<WireFrame> _frames;
  bool _closed = false;
};

}  // namespace loopback
