#include "network/tcp_connection.h"

#include <stdexcept>
#include <utility>

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "network/io_service.h"

// ---- TcpError ------------------------------------------------------------------

const char* TcpError::KindName(Kind kind) {
  switch (kind) {
    case Kind::Resolve: return "resolve";
    case Kind::Connect: return "connect";
    case Kind::TimedOut: return "connect time-out";
    case Kind::ClosedByPeer: return "closed by the server";
    case Kind::Receive: return "receive";
    case Kind::Frame: return "frame";
    case Kind::Send: return "send";
  }
  return "socket";
}

std::exception_ptr TcpError::ToException() const {
  std::string text = std::string(KindName(kind)) + " failed";
  if (!message.empty()) text += ": " + message;
  if (code) return std::make_exception_ptr(std::system_error(code, text));
  return std::make_exception_ptr(std::runtime_error(text));
}

// ---- ReceivePath ---------------------------------------------------------------

ReceivePath::ReceivePath(std::shared_ptr<const FrameKeys> keys, MainThreadPost post, IsCurrent isCurrent)
    : _post(std::move(post)),
      _isCurrent(std::move(isCurrent)),
      _buffer(BUFFER_SIZE),
      _receive(std::move(keys), [this](TcpReceive::Action action) {
        // Tagged with the connection that fed the bytes; checked on arrival.
        const std::uint64_t number = _feeding;
        IsCurrent isCurrent = _isCurrent;
        _post([number, isCurrent = std::move(isCurrent), action = std::move(action)]() mutable {
          if (!isCurrent || isCurrent(number)) action();
        });
      }) {}

void ReceivePath::Feed(std::uint64_t number, std::span<const std::uint8_t> data) {
  _feeding = number;
  _receive.WriteData(data);
}

// ---- TcpConnection ------------------------------------------------------------------

std::shared_ptr<TcpConnection> TcpConnection::Create(IoService& io, std::uint64_t number,
                                                     std::shared_ptr<ReceivePath> receive, MainThreadPost post,
                                                     std::shared_ptr<const Events> events) {
  if (!receive) throw std::invalid_argument("a connection needs a receive path");
  if (!post) throw std::invalid_argument("a connection needs a way to the main thread");
  if (!events) throw std::invalid_argument("a connection needs its result handlers");
  return std::shared_ptr<TcpConnection>(
      new TcpConnection(io, number, std::move(receive), std::move(post), std::move(events)));
}

TcpConnection::TcpConnection(IoService& io, std::uint64_t number, std::shared_ptr<ReceivePath> receive,
                             MainThreadPost post, std::shared_ptr<const Events> events)
    : _io(io),
      _number(number),
      _receive(std::move(receive)),
      _post(std::move(post)),
      _events(std::move(events)),
      _resolver(io.Context()),
      _socket(io.Context()) {}

TcpConnection::~TcpConnection() {
  std::error_code ignored;
  _socket.close(ignored);
}

void TcpConnection::Start(std::string host, std::uint16_t port) {
  asio::post(_io.Context(), [self = shared_from_this(), host = std::move(host), port]() mutable {
    self->DoStart(std::move(host), port);
  });
}

void TcpConnection::TimeOut() {
  asio::post(_io.Context(), [self = shared_from_this()] {
    const State state = self->_state.load();
    if (state != State::Idle && state != State::Resolving && state != State::Connecting) return;
    self->Fail(TcpError{TcpError::Kind::TimedOut, {}, "no answer within the time-out"}, &PostConnectFailed);
  });
}

void TcpConnection::Send(OutPacket frame) {
  asio::post(_io.Context(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
    if (self->_state.load() != State::Connected) return;  // not connected: lost
    const std::size_t size = static_cast<std::size_t>(frame.Size());
    if (self->_pendingWriteBytes + size > MAX_PENDING_WRITE_BYTES) {
      self->Fail(TcpError{TcpError::Kind::Send, {}, "the write queue is full"}, &PostSendFailed);
      return;
    }
    self->_pendingWriteBytes += size;
    self->_writes.push_back(std::move(frame));
    if (!self->_writing) self->WriteNext();
  });
}

void TcpConnection::Close() {
  asio::post(_io.Context(), [self = shared_from_this()] {
    if (self->Shut()) self->_receive->Reset();
  });
}

// ---- I/O thread ------------------------------------------------------------------------

void TcpConnection::DoStart(std::string host, std::uint16_t port) {
  State expected = State::Idle;
  if (!_state.compare_exchange_strong(expected, State::Resolving)) return;
  if (host.empty()) {
    // The resolver would take an empty name for this machine.
    Fail(TcpError{TcpError::Kind::Resolve, {}, "no address given"}, &PostConnectFailed);
    return;
  }
  _resolver.async_resolve(
      host, std::to_string(port), asio::ip::resolver_base::numeric_service,
      [self = shared_from_this()](const std::error_code& ec, asio::ip::tcp::resolver::results_type results) {
        if (self->_state.load() != State::Resolving) return;  // closed or timed out meanwhile
        if (ec) {
          self->Fail(TcpError{TcpError::Kind::Resolve, ec, ec.message()}, &PostConnectFailed);
          return;
        }
        for (const auto& entry : results) self->_endpoints.push_back(entry.endpoint());
        if (self->_endpoints.empty()) {
          self->Fail(TcpError{TcpError::Kind::Resolve, {}, "no address"}, &PostConnectFailed);
          return;
        }
        self->_state.store(State::Connecting);
        self->ConnectNext(0);
      });
}

void TcpConnection::ConnectNext(std::size_t index) {
  if (index >= _endpoints.size()) {
    const std::error_code ec = _lastConnectError;
    Fail(TcpError{TcpError::Kind::Connect, ec, ec ? ec.message() : "no address took the connect"},
         &PostConnectFailed);
    return;
  }
  const asio::ip::tcp::endpoint endpoint = _endpoints[index];
  std::error_code ec;
  _socket.close(ec);
  ec.clear();
  // The options must be on the socket before its connect.
  _socket.open(endpoint.protocol(), ec);
  if (!ec) _socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (!ec) _socket.set_option(asio::socket_base::receive_buffer_size(SOCKET_RECEIVE_BUFFER), ec);
  if (ec) {
    _lastConnectError = ec;
    ConnectNext(index + 1);
    return;
  }
  _socket.async_connect(endpoint, [self = shared_from_this(), index](const std::error_code& error) {
    if (self->_state.load() != State::Connecting) return;
    if (error) {
      self->_lastConnectError = error;
      self->ConnectNext(index + 1);
      return;
    }
    self->OnConnected();
  });
}

void TcpConnection::OnConnected() {
  _state.store(State::Connected);
  _endpoints.clear();
  _receive->Reset();
  // Posted before the first packet can be: the link accepts the connection
  // before it sees anything that came over it.
  _post([events = _events, number = _number] {
    if (events->connected) events->connected(number);
  });
  Read();
}

void TcpConnection::Read() {
  std::span<std::uint8_t> buffer = _receive->Buffer();
  _socket.async_read_some(
      asio::buffer(buffer.data(), buffer.size()),
      [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
        if (self->_state.load() != State::Connected) return;  // closed: ends without a report
        if (ec == asio::error::eof || (!ec && bytes == 0)) {
          self->Fail(TcpError{TcpError::Kind::ClosedByPeer, {}, "the server closed the connection"},
                     &PostReceiveFailed);
          return;
        }
        if (ec) {
          self->Fail(TcpError{TcpError::Kind::Receive, ec, ec.message()}, &PostReceiveFailed);
          return;
        }
        try {
          self->_receive->Feed(self->_number, self->_receive->Buffer().first(bytes));
        } catch (const std::exception& e) {
          self->Fail(TcpError{TcpError::Kind::Frame, {}, e.what()}, &PostReceiveFailed);
          return;
        } catch (...) {
          self->Fail(TcpError{TcpError::Kind::Frame, {}, "unknown failure"}, &PostReceiveFailed);
          return;
        }
        if (self->_state.load() == State::Connected) self->Read();
      });
}

void TcpConnection::WriteNext() {
  if (_writes.empty() || _state.load() != State::Connected) {
    _writing = false;
    return;
  }
  _writing = true;
  std::span<const std::uint8_t> frame = _writes.front().AsSegment();
  asio::async_write(_socket, asio::buffer(frame.data(), frame.size()),
                    [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                      if (self->_state.load() != State::Connected) return;
                      if (ec) {
                        self->Fail(TcpError{TcpError::Kind::Send, ec, ec.message()}, &PostSendFailed);
                        return;
                      }
                      self->_pendingWriteBytes -= static_cast<std::size_t>(self->_writes.front().Size());
                      self->_writes.pop_front();
                      self->WriteNext();
                    });
}

bool TcpConnection::Shut() {
  if (_state.exchange(State::Closed) == State::Closed) return false;
  std::error_code ignored;
  _resolver.cancel();
  _socket.shutdown(asio::socket_base::shutdown_both, ignored);
  _socket.close(ignored);
  _writes.clear();
  _pendingWriteBytes = 0;
  _writing = false;
  _endpoints.clear();
  return true;
}

void TcpConnection::Fail(TcpError error, void (*post)(TcpConnection&, TcpError)) {
  // Closed before anyone hears of it.
  if (!Shut()) return;
  _receive->Reset();
  post(*this, std::move(error));
}

void TcpConnection::PostConnectFailed(TcpConnection& self, TcpError error) {
  self._post([events = self._events, number = self._number, error = std::move(error)] {
    if (events->connectFailed) events->connectFailed(number, error);
  });
}

void TcpConnection::PostReceiveFailed(TcpConnection& self, TcpError error) {
  self._post([events = self._events, number = self._number, error = std::move(error)] {
    if (events->receiveFailed) events->receiveFailed(number, error);
  });
}

void TcpConnection::PostSendFailed(TcpConnection& self, TcpError error) {
  self._post([events = self._events, number = self._number, error = std::move(error)] {
    if (events->sendFailed) events->sendFailed(number, error);
  });
}
