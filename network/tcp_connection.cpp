#include "network/tcp_connection.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "core/report/logger.h"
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

// What the batches on their way share with the receive path: the handler
// and the current number (main thread), the count of waiting bytes and the
// spare batches (any thread). A batch gives its bytes back when it has run
// or was dropped, on whatever thread that happens.
struct ReceivePath::Shared {
  explicit Shared(std::int64_t limit) : budget(std::max<std::int64_t>(1, limit)) {}

  // Main thread only.
  Handler handler;
  std::uint64_t current = 0;
  // False once the receive path is gone: batches still queued are dropped.
  std::atomic<bool> open{true};

  std::atomic<std::int64_t> queued{0};
  std::atomic<std::int64_t> peak{0};
  std::atomic<std::int64_t> budget;
  std::atomic<bool> held{false};
  std::atomic<std::uint64_t> batches{0};
  std::mutex readerMutex;
  std::weak_ptr<TcpConnection> reader;  // guarded by readerMutex

  // Batches handed back by the main thread, their storage reused by the
  // next reads: one lock per read, none per packet.
  static constexpr std::size_t MAX_SPARE = 4;
  std::mutex spareMutex;
  std::vector<ReceiveBatch> spare;  // guarded by spareMutex

  void Charge(std::int64_t bytes) {
    const std::int64_t now = queued.fetch_add(bytes, std::memory_order_acq_rel) + bytes;
    std::int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
  }
  void Release(std::int64_t bytes) {
    const std::int64_t before = queued.fetch_sub(bytes, std::memory_order_acq_rel);
    const std::int64_t limit = budget.load(std::memory_order_relaxed);
    if (before > limit && before - bytes <= limit) Wake();
  }
  // The main thread has caught up: the held reader, if any, checks again on
  // the I/O thread (and waits again if more came meanwhile).
  void Wake() {
    std::shared_ptr<TcpConnection> waiting;
    {
      std::lock_guard guard(readerMutex);
      waiting = reader.lock();
      reader.reset();
      held.store(false);
    }
    if (waiting) waiting->ResumeReading();
  }
  ReceiveBatch TakeSpare() {
    std::lock_guard guard(spareMutex);
    if (spare.empty()) return {};
    ReceiveBatch batch = std::move(spare.back());
    spare.pop_back();
    return batch;
  }
  void GiveBack(ReceiveBatch&& batch) {
    batch.Clear();
    // A batch that grew for one huge frame is not kept.
    if (batch.bytes.capacity() > 2 * BUFFER_SIZE) return;
    std::lock_guard guard(spareMutex);
    if (spare.size() < MAX_SPARE) spare.push_back(std::move(batch));
  }

  // Main thread: the batch's packets, one at a time, while their connection
  // is still the current one.
  void Deliver(const ReceiveBatch& batch) {
    for (std::size_t i = 0; i < batch.Size(); ++i) {
      // A packet's handler may close the connection or replace the path.
      if (current != batch.number || !handler || !open.load(std::memory_order_relaxed)) return;
      InPacket packet = batch.Packet(i);
      try {
        handler(packet);
      } catch (const std::exception& e) {
        // As the dispatcher reports a failed action; the next packet goes on.
        Logger::LogException(e, true, "NetworkDispatcher");
      } catch (...) {
        Logger::LogException(std::current_exception(), true, "NetworkDispatcher");
      }
    }
  }
};

// One read's batch on its way to the main thread. Its bytes count until it
// is destroyed (after it ran, or dropped unrun).
class ReceivePath::Delivery {
 public:
  Delivery(std::shared_ptr<Shared> shared, ReceiveBatch&& batch, std::int64_t bytes)
      : _shared(std::move(shared)), _batch(std::move(batch)), _bytes(bytes) {}
  Delivery(Delivery&& other) noexcept
      : _shared(std::move(other._shared)), _batch(std::move(other._batch)), _bytes(other._bytes) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  Delivery& operator=(Delivery&&) = delete;
  ~Delivery() {
    if (!_shared) return;
    _shared->GiveBack(std::move(_batch));
    _shared->Release(_bytes);
  }
  void operator()() { _shared->Deliver(_batch); }

 private:
  std::shared_ptr<Shared> _shared;
  ReceiveBatch _batch;
  std::int64_t _bytes;
};

ReceivePath::ReceivePath(std::shared_ptr<const FrameKeys> keys, MainThreadPost post, Handler handler,
                         std::int64_t queueBudget)
    : _post(std::move(post)),
      _shared(std::make_shared<Shared>(queueBudget)),
      _buffer(BUFFER_SIZE),
      _receive(std::move(keys)) {
  _shared->handler = std::move(handler);
}

ReceivePath::~ReceivePath() { _shared->open.store(false); }

void ReceivePath::SetHandler(Handler handler) { _shared->handler = std::move(handler); }
void ReceivePath::SetCurrent(std::uint64_t number) { _shared->current = number; }
std::uint64_t ReceivePath::Current() const { return _shared->current; }

void ReceivePath::Feed(std::uint64_t number, std::span<const std::uint8_t> data) {
  ReceiveBatch batch = _shared->TakeSpare();
  batch.number = number;
  try {
    _receive.WriteData(data, batch);
  } catch (...) {
    Post(std::move(batch));
    throw;
  }
  Post(std::move(batch));
}

void ReceivePath::Post(ReceiveBatch&& batch) {
  if (batch.Empty()) {
    _shared->GiveBack(std::move(batch));
    return;
  }
  const std::int64_t bytes = static_cast<std::int64_t>(batch.bytes.size()) +
                             static_cast<std::int64_t>(batch.Size()) * PACKET_OVERHEAD_BYTES;
  // Counted before it is posted, so the count never dips below what waits.
  _shared->Charge(bytes);
  _shared->batches.fetch_add(1, std::memory_order_relaxed);
  _post(Delivery(_shared, std::move(batch), bytes));
}

void ReceivePath::SetQueueBudget(std::int64_t bytes) {
  const std::int64_t limit = std::max<std::int64_t>(1, bytes);
  _shared->budget.store(limit);
  if (_shared->queued.load() <= limit) _shared->Wake();
}

std::int64_t ReceivePath::QueueBudget() const { return _shared->budget.load(); }
std::int64_t ReceivePath::QueuedBytes() const { return std::max<std::int64_t>(0, _shared->queued.load()); }
std::int64_t ReceivePath::PeakQueuedBytes() const { return _shared->peak.load(); }
bool ReceivePath::IsHeld() const { return _shared->held.load(); }
std::uint64_t ReceivePath::BatchesPosted() const { return _shared->batches.load(); }

bool ReceivePath::HoldReading(const std::shared_ptr<TcpConnection>& reader) {
  // Checked under the lock that the draining side takes to wake the reader:
  // either the drain sees the reader waiting, or the reader sees the drain.
  std::lock_guard guard(_shared->readerMutex);
  if (_shared->queued.load() <= _shared->budget.load()) {
    _shared->reader.reset();
    _shared->held.store(false);
    return false;
  }
  _shared->reader = reader;
  _shared->held.store(true);
  return true;
}

void ReceivePath::DropReader(const TcpConnection* reader) {
  std::lock_guard guard(_shared->readerMutex);
  const std::shared_ptr<TcpConnection> waiting = _shared->reader.lock();
  if (waiting && waiting.get() != reader) return;
  _shared->reader.reset();
  _shared->held.store(false);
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

void TcpConnection::Send(OutPacket frame, LinkSocket::WriteDone done) {
  asio::post(_io.Context(), [self = shared_from_this(), frame = std::move(frame), done = std::move(done)]() mutable {
    if (self->_state.load() != State::Connected) return;  // not connected: lost
    const std::size_t size = static_cast<std::size_t>(frame.Size());
    if (self->_pendingWriteBytes + size > MAX_PENDING_WRITE_BYTES) {
      self->FailWrite(TcpError{TcpError::Kind::Send, {}, "the write queue is full"}, done);
      return;
    }
    self->_pendingWriteBytes += size;
    self->_writes.push_back(Write{std::move(frame), std::move(done)});
    if (!self->_writing) self->WriteNext();
  });
}

void TcpConnection::Close() {
  asio::post(_io.Context(), [self = shared_from_this()] {
    if (self->Shut()) self->_receive->Reset();
  });
}

void TcpConnection::ResumeReading() {
  asio::post(_io.Context(), [self = shared_from_this()] {
    if (!self->_readHeld || self->_state.load() != State::Connected) return;
    if (self->_receive->HoldReading(self)) return;
    self->_readHeld = false;
    self->Read();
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
        if (self->_state.load() != State::Connected) return;
        // The main thread is behind: read on once it has caught up.
        if (self->_receive->HoldReading(self)) {
          self->_readHeld = true;
          return;
        }
        self->Read();
      });
}

void TcpConnection::WriteNext() {
  if (_writes.empty() || _state.load() != State::Connected) {
    _writing = false;
    return;
  }
  _writing = true;
  std::span<const std::uint8_t> frame = _writes.front().frame.AsSegment();
  asio::async_write(_socket, asio::buffer(frame.data(), frame.size()),
                    [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                      if (self->_state.load() != State::Connected) return;
                      Write written = std::move(self->_writes.front());
                      self->_writes.pop_front();
                      self->_pendingWriteBytes -= static_cast<std::size_t>(written.frame.Size());
                      if (ec) {
                        self->FailWrite(TcpError{TcpError::Kind::Send, ec, ec.message()}, written.done);
                        return;
                      }
                      if (written.done) written.done(nullptr);
                      self->WriteNext();
                    });
}

void TcpConnection::FailWrite(TcpError error, LinkSocket::WriteDone& done) {
  // Closed before anyone hears of it; the write's owner is told, nobody else.
  if (!Shut()) return;
  _receive->Reset();
  if (done) done(error.ToException());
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
  if (_readHeld) {
    _readHeld = false;
    _receive->DropReader(this);
  }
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

