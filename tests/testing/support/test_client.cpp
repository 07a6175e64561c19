/*
 * Turns asynchronous asio calls into blocking ones: start the operation, run the io_context for a
 * limited time, then look at the result the handler left. Received bytes pass through the decoder
 * into a queue of frames, from which ReadFrame takes the oldest. Handlers write to locals of the
 * calling method, so a timed-out operation is ended and its handler run before the method returns.
 */
#include "tests/testing/support/test_client.h"

namespace loopback {

KeyTables TestKeys() {
  KeyTables keys;
  keys.key1 = {0x11, 0x23, 0x35, 0x47, 0x59, 0x6B, 0x7D, 0x8F};
  keys.key2 = {0xA2, 0xB4, 0xC6, 0xD8, 0xEA, 0xFC, 0x0E, 0x20};
  // The largest value is 64 + 56 + 21 + 49 = 190, so the cast loses nothing. Swapped indices give
  // another value: [1][2] is 80, [2][1] is 85.
  for (std::size_t a = 0; a < 8; ++a)
    for (std::size_t b = 0; b < 8; ++b) keys.finalKey[a][b] = static_cast<std::uint8_t>(0x40 + a * 8 + b * 3 + a * b);
  return keys;
}

TestClient::TestClient(KeyTables keys) : _socket(_io), _encoder(keys, 7), _decoder(keys) {}

TestClient::~TestClient() { Close(); }

std::error_code TestClient::Connect(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout) {
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  std::optional<std::error_code> result;
  _socket.async_connect(endpoint, [&](std::error_code ec) { result = ec; });
  // Without restart(), a context that ran out of work earlier would return from run_for at once.
  _io.restart();
  _io.run_for(timeout);
  if (!result) {
    std::error_code ignored;
    _socket.close(ignored);
    _io.restart();
    _io.run();
    return asio::error::timed_out;
  }
  if (!*result) {
    std::error_code ignored;
    _socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  }
  return *result;
}

bool TestClient::Send(std::uint16_t code, std::span<const std::uint8_t> body) {
  return SendRaw(_encoder.Encode(code, body));
}

bool TestClient::SendRaw(std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  asio::write(_socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

bool TestClient::ReadSome(std::chrono::milliseconds timeout) {
  if (_closed) return false;
  std::uint8_t buffer[4096];
  std::optional<std::pair<std::error_code, std::size_t>> result;
  _socket.async_read_some(asio::buffer(buffer), [&](std::error_code ec, std::size_t n) { result.emplace(ec, n); });
  _io.restart();
  _io.run_for(timeout);
  if (!result) {
    std::error_code ignored;
    _socket.cancel(ignored);
    _io.restart();
    _io.run();
    // The read may have finished while it was being cancelled.
    if (!result || result->first) return false;
  }
  // Any read error counts as the end; a time-out above leaves _closed alone.
  if (result->first) {
    _closed = true;
    return false;
  }
  // One read may complete no frame or several, so true means only that bytes came.
  auto decoded = _decoder.Feed({buffer, result->second});
  for (auto& frame : decoded.frames) _frames.push_back(std::move(frame));
  return true;
}

std::optional<WireFrame> TestClient::ReadFrame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (_frames.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each read gets only the time left, so a trickle of bytes cannot extend the limit.
    if (left.count() <= 0 || !ReadSome(left)) break;
  }
  if (_frames.empty()) return std::nullopt;
  WireFrame frame = std::move(_frames.front());
  _frames.pop_front();
  return frame;
}

bool TestClient::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!_closed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The result is ignored because false may be just a time-out; _closed decides.
    ReadSome(left);
  }
  return _closed;
}

void TestClient::Close() {
  std::error_code ignored;
  _socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  _socket.close(ignored);
}

}  // namespace loopback
