/*
 * Runs a TCP server on a loopback address that exchanges framed packets with clients and keeps
 * records that other threads can query or wait on. Connections, the listener and pending answers
 * are worked on by one I/O thread; commands from other threads are posted there through RunOnIo
 * and block until done, while the records sit behind _recordMutex and changes are announced
 * through _recordChanged. An accepted socket passes through Accept, Serve and Read, and a decoded
 * frame is logged, given to the hook, answered by matching rules and then stored. Outgoing bytes
 * go through Queue and Write, and Close ends a connection. The port is bound on construction,
 * accepting begins with Start, and a stopped server cannot be started again.
 */
#include "testing/loopback/frame_server.h"

#include <csignal>
#include <pthread.h>

#include <algorithm>
#include <iostream>

namespace loopback {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 64 * 1024;

// Builds the frame part of a log line, for example "recv 7 len=12 serial=3", and adds the decoded
// fields only when the code is known. The count of trailing bytes is left out for a partial
// decode.
std::string DescribeFrame(const char* verb, const FrameRecord& frame) {
  std::string line = std::string(verb) + " " + std::to_string(frame.code) + " len=" + std::to_string(frame.body.size()) +
                     " serial=" + std::to_string(frame.serial);
  if (frame.fields.known) {
    line += " " + frame.fields.Describe();
    if (frame.fields.truncated) line += " (short)";
    if (!frame.fields.partial && frame.fields.trailingBytes > 0)
      line += " (+" + std::to_string(frame.fields.trailingBytes) + " bytes)";
  }
  return line;
}

}  // namespace

// Connection 0 means the entry belongs to the server as a whole, so no "#id" is printed. Received
// and Sent entries must carry a frame, because it is dereferenced unchecked, and they return early
// without the detail text.
std::string LogEntry::Describe() const {
  std::string line = "[" + server + "]";
  if (connection != 0) line += " #" + std::to_string(connection);
  switch (kind) {
    case Kind::Accepted: line += " accepted"; break;
    case Kind::Closed: line += " closed"; break;
    case Kind::Received: return line + " " + DescribeFrame("recv", *frame);
    case Kind::Sent: return line + " " + DescribeFrame("send", *frame);
    case Kind::SentRaw: line += " send raw"; break;
    case Kind::FrameError: line += " frame error"; break;
    case Kind::ModeChanged: line += " connect mode"; break;
    case Kind::HookFailed: line += " server hook failed:"; break;
  }
  if (!detail.empty()) line += " " + detail;
  return line;
}

// State of one client, used on the I/O thread without a lock. Asynchronous handlers capture the
// shared_ptr, so the socket and buffers outlive the entry in _connections until the last handler
// has run.
struct FrameServer::Connection {
  Connection(asio::ip::tcp::socket s, const Options& options)
      : socket(std::move(s)), decoder(options.keys, options.maxBody), encoder(options.keys) {}

  ConnectionId id = 0;
  asio::ip::tcp::socket socket;
  WireFrameDecoder decoder;
  WireFrameEncoder encoder;
  std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(READ_BUFFER_SIZE);
  // Encoded bytes in sending order. While a write is under way the front element is the memory
  // asio reads from, so it is popped only when that write completes.
  std::deque<Bytes> writes;
  bool writing = false;
  // Set by CloseConnection: what is queued still goes out, but Find no longer returns the
  // connection, so nothing new can be queued, and a running flood ends.
  bool closeAfterWrites = false;
  bool closed = false;
  // Reading stopped on command; a read already under way ends here.
  bool readStopped = false;
  bool readPending = false;
  // The flood still to send; `floodInFlight` when the write under way is one of its frames.
  std::uint16_t floodCode = 0;
  Bytes floodBody;
  std::size_t floodLeft = 0;
  bool floodInFlight = false;
};

// The address check and the key validation come before the bind, so a bad configuration throws
// without opening a port. With port 0 the system picks one, and _port then keeps the real number
// so that HoldPort can bind the same port again later.
FrameServer::FrameServer(Options options) : _options(std::move(options)), _acceptor(_io) {
  RequireLoopbackAddress(_options.address);
  _options.keys.Validate();
  _port = _options.port;
  OpenAcceptor();
  _port = _acceptor.local_endpoint().port();
}

FrameServer::~FrameServer() { Stop(); }

void FrameServer::OpenAcceptor() {
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(_options.address), _port);
  _acceptor.open(endpoint.protocol());
  // Must be set before bind: reopening the port after a mode change would otherwise fail while
  // earlier connections on it linger.
  _acceptor.set_option(asio::socket_base::reuse_address(true));
  _acceptor.bind(endpoint);
  _acceptor.listen();
}

// Does nothing on a second call or after Stop. The lifecycle lock is held to the end, so no
// command from RunOnIo can be posted ahead of the first accept.
void FrameServer::Start(Hooks hooks) {
  std::lock_guard lock(_lifecycle);
  if (_running || _stopped) return;
  _hooks = std::move(hooks);
  _refuseAfter = _options.refuseAfter;
  // Keeps run() from returning while no operation is pending; Stop releases it.
  _work.emplace(asio::make_work_guard(_io));
  _running = true;
  _thread = std::thread([this] {
    // Writes to a peer that left must fail with EPIPE, not kill the process.
    sigset_t pipe;
    // The signal goes to the thread that wrote, so blocking it on this thread is enough and the
    // rest of the process keeps its own handling.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    _ioThread = std::this_thread::get_id();
    // run() lets a handler's exception through and may be called again without a restart, so the
    // loop carries on with the remaining handlers. A normal return means the work is done and ends
    // the thread.
    for (;;) {
      try {
        _io.run();
        break;
      } catch (const std::exception& e) {
        // Commands carry their failures back to the caller and hooks are
        // guarded, so this is a fault of the server itself.
        std::cerr << "[" << _options.name << "] I/O thread: " << e.what() << std::endl;
      }
    }
  });
  asio::post(_io, [this] {
    if (_refuseAfter && *_refuseAfter == 0) ApplyMode(ConnectMode::Refuse);
    else Accept();
  });
}

// The first call does the work and later calls return at once. Clearing _running under the lock
// means that every command was either posted before the cleanup below, and so runs first, or sees
// the server stopped and returns an empty result.
void FrameServer::Stop() {
  {
    std::lock_guard lock(_lifecycle);
    if (_stopped) return;
    _stopped = true;
    if (!_running) {
      std::error_code ec;
      _acceptor.close(ec);
      return;
    }
    _running = false;
  }
  asio::post(_io, [this] {
    // Makes an accept handler that is already queued with success drop its socket instead of
    // serving it.
    ++_acceptGeneration;
    std::error_code ec;
    _acceptor.close(ec);
    _refusing.reset();
    _hanging.reset();
    _pendingAnswers.clear();
    _answerTimer.cancel();
    // Close erases from _connections, so the loop needs its own copy of the map, which also keeps
    // the connections alive.
    auto connections = _connections;
    for (auto& [id, connection] : connections) Close(connection, "(server stopped)");
  });
  // With the guard gone, run() returns once the cleanup and the cancelled handlers have finished,
  // and the join waits for that.
  _work.reset();
  if (_thread.joinable()) _thread.join();
}

// Runs f on the I/O thread and returns its result, or rethrows its exception in the caller. Since
// the caller blocks until f is done, the commands can capture their arguments by reference. When
// the server is not running, f is not called and the result is a default value: false, 0 or
// nothing.
template <typename F>
auto FrameServer::RunOnIo(F&& f) -> decltype(f()) {
  using Result = decltype(f());
  // Hooks, log sinks and commands that call other commands are already on the I/O thread. Posting
  // and waiting there would block the thread that has to run the task, so f runs directly.
  if (_ioThread.load() == std::this_thread::get_id()) return f();
  // Held by pointer: asio would take a packaged_task itself as a completion
  // token and claim its future.
  auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
  auto done = task->get_future();
  {
    // Checking and posting under one lock keeps Stop from slipping in between, which could leave
    // the task never run and the caller waiting forever.
    std::lock_guard lock(_lifecycle);
    if (!_running) {
      if constexpr (std::is_void_v<Result>) return;
      else return Result{};
    }
    asio::post(_io, [task] { (*task)(); });
  }
  return done.get();
}

template <typename Hook, typename... Args>
void FrameServer::CallHook(const Hook& hook, Args&&... args) {
  if (!hook) return;
  try {
    hook(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    // A hook that throws must not stall the connection; the log tells.
    LogEntry entry;
    entry.kind = LogEntry::Kind::HookFailed;
    entry.server = _options.name;
    entry.time = ServerClock::now();
    entry.detail = e.what();
    Record(std::move(entry));
  }
}

void FrameServer::Accept() {
  // HoldPort and Stop raise the generation when they close the listener, so a handler can tell
  // whether it belongs to the current one.
  const std::uint64_t generation = _acceptGeneration;
  _acceptor.async_accept([this, generation](std::error_code ec, asio::ip::tcp::socket socket) {
    if (generation != _acceptGeneration) return;  // the listener was closed meanwhile
    if (ec) {
      // An aborted accept means the listener was closed. Other errors concern a single attempt, so
      // accepting goes on.
      if (ec != asio::error::operation_aborted) Accept();
      return;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), _options);
    Serve(connection);
    // With a limit of 2, the second connection is served and the port then refuses the third. The
    // connections already open stay, because ApplyMode only changes what holds the port.
    const bool limitReached = _refuseAfter && _acceptedIo >= *_refuseAfter;
    if (limitReached) ApplyMode(ConnectMode::Refuse);
    // Waiters see the connection only once it was greeted and the port
    // refuses when it should, so a test can act on both at once.
    {
      std::lock_guard lock(_recordMutex);
      ++_accepted;
      // The accepted hook may already have closed the connection. Close has then removed its id
      // from _open, and adding it now would leave it listed as open for good.
      if (!connection->closed) _open.push_back(connection->id);
    }
    _recordChanged.notify_all();
    if (!limitReached) Accept();
  });
}

// Registers the connection before the hook runs, so the hook can already send to it by id. Reading
// starts only after the hook, so a greeting is queued before the first client frame is handled.
void FrameServer::Serve(std::shared_ptr<Connection> connection) {
  std::error_code ec;
  connection->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  std::string peer;
  auto remote = connection->socket.remote_endpoint(ec);
  if (!ec) peer = remote.address().to_string() + ":" + std::to_string(remote.port());
  {
    // The id counter is under the record lock because LastConnection reads it from other threads.
    std::lock_guard lock(_recordMutex);
    connection->id = _nextId++;
  }
  // Counted here for the refuse limit on the I/O thread, apart from _accepted, which waiters see
  // only after the greeting.
  ++_acceptedIo;
  _connections[connection->id] = connection;
  LogEntry entry;
  entry.kind = LogEntry::Kind::Accepted;
  entry.server = _options.name;
  entry.connection = connection->id;
  entry.time = ServerClock::now();
  entry.detail = "from " + peer;
  Record(std::move(entry));
  CallHook(_hooks.accepted, connection->id);
  if (!connection->closed) Read(connection);
}

// Starts one read, whose handler starts the next, so frames of a connection are handled in order.
// A client that leaves or a failed read ends the connection through Close.
void FrameServer::Read(std::shared_ptr<Connection> connection) {
  if (connection->readStopped) return;
  connection->readPending = true;
  auto* buffer = connection->buffer.get();
  connection->socket.async_read_some(
      asio::buffer(buffer, READ_BUFFER_SIZE), [this, connection](std::error_code ec, std::size_t size) {
        connection->readPending = false;
        if (connection->closed) return;
        if (ec) {
          Close(connection, ec == asio::error::eof ? "by client" : "(" + ec.message() + ")");
          return;
        }
        auto result = connection->decoder.Feed({connection->buffer.get(), size});
        // Frames that were complete in this chunk are answered before its errors are looked at.
        for (auto& frame : result.frames) {
          FrameRecord record;
          record.connection = connection->id;
          record.direction = Direction::Received;
          record.serial = frame.serial;
          record.code = frame.code;
          record.time = ServerClock::now();
          record.fields = DecodePacketFields(_options.link, Sender::Client, frame.code, frame.body);
          record.body = std::move(frame.body);
          LogEntry entry;
          entry.kind = LogEntry::Kind::Received;
          entry.server = _options.name;
          entry.connection = connection->id;
          entry.time = record.time;
          entry.frame = record;
          Record(std::move(entry));
          CallHook(_hooks.frame, record);
          // Runs after the hook, so packets sent by the hook are queued ahead of the rule answers.
          SendAnswers(connection->id, AnswersFor(record));
          // Waiters see the frame once the server has answered it.
          if (_options.keepRecords) {
            std::lock_guard lock(_recordMutex);
            _received.push_back(std::move(record));
          }
          _recordChanged.notify_all();
          // The hook or an answer rule can close the connection, in which case the remaining
          // frames of the chunk are dropped unrecorded.
          if (connection->closed) return;
        }
        bool fatal = false;
        for (const auto& error : result.errors) {
          LogEntry entry;
          entry.kind = LogEntry::Kind::FrameError;
          entry.server = _options.name;
          entry.connection = connection->id;
          entry.time = ServerClock::now();
          entry.detail = error.Describe();
          if (_options.keepRecords) {
            std::lock_guard lock(_recordMutex);
            _errors.emplace_back(connection->id, error);
          }
          Record(std::move(entry));
          // Only an oversized body ends the connection; after other frame errors reading goes on.
          fatal = fatal || error.kind == FrameError::Kind::BodyTooLarge;
        }
        // A body above the bound cannot be skipped without losing the frame
        // boundaries, so the connection ends as on a receive failure.
        if (fatal) {
          connection->writes.clear();
          Close(connection, "(frame body above the bound)");
          return;
        }
        Read(connection);
      });
}

// Appends the bytes and starts writing only when no write is under way, since the running chain of
// writes picks up the new element itself. Two overlapping async_write calls on a socket could mix
// their bytes.
void FrameServer::Queue(const std::shared_ptr<Connection>& connection, Bytes bytes) {
  connection->writes.push_back(std::move(bytes));
  if (!connection->writing) Write(connection);
}

// Sends the front of the queue, and its handler calls Write again until nothing is left. Flood
// frames are made only when the queue is empty, so a packet queued during a flood goes out right
// after the frame in flight, and frames are encoded in the order they are sent.
void FrameServer::Write(std::shared_ptr<Connection> connection) {
  connection->floodInFlight = false;
  if (connection->writes.empty() && connection->floodLeft > 0 && !connection->closeAfterWrites) {
    // One flood frame at a time: the server holds no more than the socket takes.
    --connection->floodLeft;
    connection->writes.push_back(connection->encoder.Encode(connection->floodCode, connection->floodBody));
    connection->floodInFlight = true;
  }
  // The queue has drained, so this is the point where a close requested by CloseConnection takes
  // effect.
  if (connection->writes.empty()) {
    connection->writing = false;
    if (connection->closeAfterWrites) Close(connection, "by server");
    return;
  }
  connection->writing = true;
  // Adding to the end of a deque keeps references to its elements valid, so Queue may append while
  // asio still reads this buffer.
  const Bytes& front = connection->writes.front();
  asio::async_write(connection->socket, asio::buffer(front), [this, connection](std::error_code ec, std::size_t) {
    if (connection->closed) return;
    if (ec) {
      Close(connection, "(write failed: " + ec.message() + ")");
      return;
    }
    connection->writes.pop_front();
    if (connection->floodInFlight) {
      {
        std::lock_guard lock(_recordMutex);
        ++_floodWritten;
      }
      _recordChanged.notify_all();
    }
    Write(connection);
  });
}

// Ends a connection at once, whatever is still queued, and does nothing on a repeated call. The
// maps, pending answers and records are updated before the closed hook runs, so a hook that looks
// up the id finds it gone.
void FrameServer::Close(const std::shared_ptr<Connection>& connection, const std::string& reason) {
  if (connection->closed) return;
  connection->closed = true;
  std::error_code ec;
  connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  connection->socket.close(ec);
  _connections.erase(connection->id);
  std::erase_if(_pendingAnswers, [&](const PendingAnswer& p) { return p.connection == connection->id; });
  {
    std::lock_guard lock(_recordMutex);
    _open.erase(std::remove(_open.begin(), _open.end(), connection->id), _open.end());
    // Closed ids are kept, so WaitForDisconnect also succeeds when the connection ended before the
    // call.
    _closed.insert(connection->id);
  }
  LogEntry entry;
  entry.kind = LogEntry::Kind::Closed;
  entry.server = _options.name;
  entry.connection = connection->id;
  entry.time = ServerClock::now();
  entry.detail = reason;
  Record(std::move(entry));
  CallHook(_hooks.closed, connection->id);
}

// Returns null for a connection that is closed or about to close, which is why the commands return
// false for both.
std::shared_ptr<FrameServer::Connection> FrameServer::Find(ConnectionId id) const {
  auto it = _connections.find(id);
  if (it == _connections.end() || it->second->closed || it->second->closeAfterWrites) return nullptr;
  return it->second;
}

void FrameServer::Record(LogEntry entry) {
  std::shared_ptr<std::function<void(const LogEntry&)>> sink;
  {
    std::lock_guard lock(_sinkMutex);
    // The pointer is copied so that the sink runs with no lock held: it may call the server or
    // replace itself, and the function stays alive until the call returns.
    sink = _sink;
  }
  if (sink) (*sink)(entry);
  // Without keepRecords the log, sent, received and error lists stay empty, so waits for frames
  // run to their timeout. Connection and flood counts are still kept.
  if (_options.keepRecords) {
    std::lock_guard lock(_recordMutex);
    if (entry.frame && entry.kind == LogEntry::Kind::Sent) _sent.push_back(*entry.frame);
    _log.push_back(std::move(entry));
  }
  _recordChanged.notify_all();
}

// Returns true once the frame is queued, which does not mean that the client has received it. The
// frame is logged as sent at that moment too, with the body as it was before encoding.
bool FrameServer::SendPacket(ConnectionId id, std::uint16_t code, std::span<const std::uint8_t> body,
                             std::optional<SelectorIndices> selectors) {
  return RunOnIo([&]() -> bool {
    auto connection = Find(id);
    if (!connection) return false;
    Bytes frame = selectors ? connection->encoder.Encode(code, body, *selectors) : connection->encoder.Encode(code, body);
    FrameRecord record;
    record.connection = id;
    record.direction = Direction::Sent;
    // Read straight after Encode, before another frame can move the encoder on.
    record.serial = connection->encoder.Serial();
    record.code = code;
    record.body.assign(body.begin(), body.end());
    record.time = ServerClock::now();
    record.fields = DecodePacketFields(_options.link, Sender::Server, code, body);
    LogEntry entry;
    entry.kind = LogEntry::Kind::Sent;
    entry.server = _options.name;
    entry.connection = id;
    entry.time = record.time;
    entry.frame = std::move(record);
    Record(std::move(entry));
    Queue(connection, std::move(frame));
    return true;
  });
}

std::size_t FrameServer::SendPacketToAll(std::uint16_t code, std::span<const std::uint8_t> body) {
  return RunOnIo([&]() -> std::size_t {
    std::size_t sent = 0;
    // The ids are collected first because a log sink called while sending may close a connection
    // and change the map during the loop.
    std::vector<ConnectionId> ids;
    for (const auto& [id, connection] : _connections) ids.push_back(id);
    for (ConnectionId id : ids) sent += SendPacket(id, code, body) ? 1 : 0;
    return sent;
  });
}

bool FrameServer::SendRaw(ConnectionId id, std::span<const std::uint8_t> bytes) {
  return RunOnIo([&]() -> bool {
    auto connection = Find(id);
    if (!connection) return false;
    LogEntry entry;
    entry.kind = LogEntry::Kind::SentRaw;
    entry.server = _options.name;
    entry.connection = id;
    entry.time = ServerClock::now();
    entry.detail = "len=" + std::to_string(bytes.size());
    Record(std::move(entry));
    Queue(connection, Bytes(bytes.begin(), bytes.end()));
    return true;
  });
}

std::size_t FrameServer::SendRawToAll(std::span<const std::uint8_t> bytes) {
  return RunOnIo([&]() -> std::size_t {
    std::size_t sent = 0;
    std::vector<ConnectionId> ids;
    for (const auto& [id, connection] : _connections) ids.push_back(id);
    for (ConnectionId id : ids) sent += SendRaw(id, bytes) ? 1 : 0;
    return sent;
  });
}

// Sets up count equal frames that Write encodes one by one as the socket takes them. A new call
// replaces what is left of an earlier flood, and a count of 0 ends it. The flood appears as one
// log entry and its frames are not added to the sent records.
bool FrameServer::Flood(ConnectionId id, std::uint16_t code, std::span<const std::uint8_t> body, std::size_t count) {
  return RunOnIo([&]() -> bool {
    auto connection = Find(id);
    if (!connection) return false;
    connection->floodCode = code;
    connection->floodBody.assign(body.begin(), body.end());
    connection->floodLeft = count;
    LogEntry entry;
    entry.kind = LogEntry::Kind::SentRaw;
    entry.server = _options.name;
    entry.connection = id;
    entry.time = ServerClock::now();
    entry.detail = "flood of " + std::to_string(count) + " frames " + std::to_string(code) +
                   " len=" + std::to_string(body.size());
    Record(std::move(entry));
    if (!connection->writing) Write(connection);
    return true;
  });
}

bool FrameServer::StopReading(ConnectionId id) {
  return RunOnIo([&]() -> bool {
    auto connection = Find(id);
    if (!connection) return false;
    // A read under way still takes one chunk; then the bytes stay in the kernel.
    connection->readStopped = true;
    return true;
  });
}

bool FrameServer::ResumeReading(ConnectionId id) {
  return RunOnIo([&]() -> bool {
    auto connection = Find(id);
    if (!connection) return false;
    if (!connection->readStopped) return true;
    connection->readStopped = false;
    // A read still pending calls Read from its own handler; starting another beside it would put
    // two reads on the same buffer.
    if (!connection->readPending) Read(connection);
    return true;
  });
}

// Closes after the queued bytes have been written, or at once when nothing is being written. A
// second call returns false because Find no longer returns the connection.
bool FrameServer::CloseConnection(ConnectionId id) {
  return RunOnIo([&]() -> bool {
    auto connection = Find(id);
    if (!connection) return false;
    connection->closeAfterWrites = true;
    if (!connection->writing) Close(connection, "by server");
    return true;
  });
}

std::size_t FrameServer::CloseAll() {
  return RunOnIo([&]() -> std::size_t {
    std::size_t closed = 0;
    std::vector<ConnectionId> ids;
    for (const auto& [id, connection] : _connections) ids.push_back(id);
    for (ConnectionId id : ids) closed += CloseConnection(id) ? 1 : 0;
    return closed;
  });
}

void FrameServer::SetConnectMode(ConnectMode mode) {
  RunOnIo([&] { ApplyMode(mode); });
}

void FrameServer::RefuseAfter(std::optional<std::size_t> connections) {
  RunOnIo([&] {
    _refuseAfter = connections;
    if (_refuseAfter && _acceptedIo >= *_refuseAfter) ApplyMode(ConnectMode::Refuse);
  });
}

// Switches what occupies the port without touching open connections. It may throw when the port
// cannot be bound, and the port is then held by nothing until ApplyMode restores the previous
// mode.
void FrameServer::HoldPort(ConnectMode mode) {
  // Whatever holds the port now lets go of it before the next one binds.
  ++_acceptGeneration;
  std::error_code ec;
  _acceptor.close(ec);
  _refusing.reset();
  _hanging.reset();
  switch (mode) {
    case ConnectMode::Accept:
      OpenAcceptor();
      Accept();
      break;
    case ConnectMode::Refuse:
      _refusing = std::make_unique<RefusingPort>(_options.address, _port);
      break;
    case ConnectMode::Hang:
      _hanging = std::make_unique<HangingListener>(_options.address, _port);
      break;
  }
}

// Stores and logs the new mode only after the port has really changed. On failure the previous
// mode is put back and the exception goes on, through RunOnIo, to the caller of SetConnectMode or
// RefuseAfter.
void FrameServer::ApplyMode(ConnectMode mode) {
  const ConnectMode previous = _mode.load();
  if (mode == previous) return;
  try {
    HoldPort(mode);
  } catch (...) {
    try {
      HoldPort(previous);
    } catch (...) {
      // The port is lost to something else; nothing more to restore.
    }
    throw;
  }
  _mode = mode;
  LogEntry entry;
  entry.kind = LogEntry::Kind::ModeChanged;
  entry.server = _options.name;
  entry.time = ServerClock::now();
  entry.detail = mode == ConnectMode::Accept ? "accept" : mode == ConnectMode::Refuse ? "refuse" : "hang";
  Record(std::move(entry));
}

std::vector<ConnectionId> FrameServer::OpenConnections() const {
  std::lock_guard lock(_recordMutex);
  return _open;
}

// Ids start at 1 and rise by one, so the last one given is _nextId - 1. It may belong to a
// connection that has closed or is still being greeted.
std::optional<ConnectionId> FrameServer::LastConnection() const {
  std::lock_guard lock(_recordMutex);
  if (_nextId == 1) return std::nullopt;
  return _nextId - 1;
}

std::size_t FrameServer::AcceptedCount() const {
  std::lock_guard lock(_recordMutex);
  return _accepted;
}

bool FrameServer::IsOpen(ConnectionId id) const {
  std::lock_guard lock(_recordMutex);
  return std::find(_open.begin(), _open.end(), id) != _open.end();
}

std::vector<FrameRecord> FrameServer::ReceivedFrames() const {
  std::lock_guard lock(_recordMutex);
  return _received;
}

std::vector<FrameRecord> FrameServer::ReceivedFrames(std::uint16_t code) const {
  std::lock_guard lock(_recordMutex);
  std::vector<FrameRecord> frames;
  for (const auto& frame : _received)
    if (frame.code == code) frames.push_back(frame);
  return frames;
}

std::vector<FrameRecord> FrameServer::SentFrames() const {
  std::lock_guard lock(_recordMutex);
  return _sent;
}

std::vector<LogEntry> FrameServer::Log() const {
  std::lock_guard lock(_recordMutex);
  return _log;
}

std::vector<std::pair<ConnectionId, FrameError>> FrameServer::FrameErrors() const {
  std::lock_guard lock(_recordMutex);
  return _errors;
}

// An empty function removes the sink. A call already running keeps its own copy, so the old sink
// may still finish after this returns.
void FrameServer::SetLogSink(std::function<void(const LogEntry&)> sink) {
  std::lock_guard lock(_sinkMutex);
  _sink = sink ? std::make_shared<std::function<void(const LogEntry&)>>(std::move(sink)) : nullptr;
}

bool FrameServer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_recordMutex);
  return _recordChanged.wait_for(lock, timeout, [&] { return _accepted >= count; });
}

bool FrameServer::WaitForDisconnect(ConnectionId id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_recordMutex);
  return _recordChanged.wait_for(lock, timeout, [&] { return _closed.count(id) > 0; });
}

// Hands out the received frames of a code one after the other. If two frames with code 7 have
// arrived, the first call returns the first and sets _returned[7] to 1, and the next call skips
// one and returns the second. A timeout returns nothing and leaves the count unchanged.
std::optional<FrameRecord> FrameServer::WaitForFrame(std::uint16_t code, std::chrono::milliseconds timeout) {
  std::unique_lock lock(_recordMutex);
  std::optional<FrameRecord> found;
  _recordChanged.wait_for(lock, timeout, [&] {
    std::size_t skip = _returned[code];
    for (const auto& frame : _received) {
      if (frame.code != code) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      found = frame;
      return true;
    }
    return false;
  });
  if (found) ++_returned[code];
  return found;
}

// Searches from the oldest frame on, including those WaitForFrame has returned, and consumes
// nothing. The match function runs with _recordMutex held, so it must not call members that take
// that lock.
std::optional<FrameRecord> FrameServer::WaitForMatch(const std::function<bool(const FrameRecord&)>& match,
                                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_recordMutex);
  std::optional<FrameRecord> found;
  _recordChanged.wait_for(lock, timeout, [&] {
    for (const auto& frame : _received)
      if (match(frame)) {
        found = frame;
        return true;
      }
    return false;
  });
  return found;
}

bool FrameServer::WaitForFrameCount(std::uint16_t code, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_recordMutex);
  return _recordChanged.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(_received.begin(), _received.end(),
                                                  [&](const FrameRecord& f) { return f.code == code; })) >= count;
  });
}

bool FrameServer::WaitForFrameErrors(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_recordMutex);
  return _recordChanged.wait_for(lock, timeout, [&] { return _errors.size() >= count; });
}

std::size_t FrameServer::FloodWritten() const {
  std::lock_guard lock(_recordMutex);
  return _floodWritten;
}

bool FrameServer::WaitForFloodWritten(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_recordMutex);
  return _recordChanged.wait_for(lock, timeout, [&] { return _floodWritten >= count; });
}

void FrameServer::AddAnswerRule(std::uint16_t code, std::string marker, std::vector<Answer> answers) {
  AddAnswerRule(code, std::move(marker), std::move(answers), RuleOptions{});
}

void FrameServer::AddAnswerRule(std::uint16_t code, std::string marker, std::vector<Answer> answers,
                                RuleOptions options) {
  std::lock_guard lock(_answerMutex);
  _answerRules.push_back(AnswerRule{code, std::move(marker), std::move(answers), options, 0});
}

void FrameServer::ClearAnswerRules() {
  std::lock_guard lock(_answerMutex);
  _answerRules.clear();
}

// Returns copies of the rules that answer this frame and updates their counters. An empty marker
// fits any body, and times 0 means no limit. With skip 1 and times 2, the first matching frame is
// passed over, the second and third are answered, and the fourth is not.
std::vector<FrameServer::AnswerRule> FrameServer::AnswersFor(const FrameRecord& record) {
  std::vector<AnswerRule> matches;
  std::lock_guard lock(_answerMutex);
  for (AnswerRule& rule : _answerRules) {
    if (rule.options.times != 0 && rule.used >= rule.options.times) continue;
    if (rule.code != record.code) continue;
    if (!rule.marker.empty()) {
      auto found = std::search(record.body.begin(), record.body.end(), rule.marker.begin(), rule.marker.end());
      if (found == record.body.end()) continue;
    }
    if (rule.skipped < rule.options.skip) {
      ++rule.skipped;
      continue;
    }
    ++rule.used;
    matches.push_back(rule);
  }
  return matches;
}

// Delays add up within a rule, while each rule starts from now. At time 10 with delays 0, 0.5 and
// 0.5, the first answer is sent at once and the others are due at 10.5 and 11. A closing rule
// closes at its last due time.
void FrameServer::SendAnswers(ConnectionId id, const std::vector<AnswerRule>& rules) {
  const double now = AnswerNow();
  bool closeNow = false;
  bool pended = false;
  for (const AnswerRule& rule : rules) {
    double due = now;
    for (const Answer& answer : rule.answers) {
      due += std::max(0.0, answer.delay);
      if (due <= now) {
        SendPacket(id, answer.code, answer.body);
      } else {
        _pendingAnswers.push_back({due, _pendingOrder++, id, answer, false});
        pended = true;
      }
    }
    if (!rule.options.close) continue;
    if (due <= now) {
      closeNow = true;
    } else {
      _pendingAnswers.push_back({due, _pendingOrder++, id, {}, true});
      pended = true;
    }
  }
  // Waits until all rules have been handled, so their immediate answers are queued ahead of the
  // close. Delayed answers for this connection are then not sent.
  if (closeNow) CloseConnection(id);
  if (pended) ArmAnswerTimer();
}

// Seconds on the answer clock: the value set by AdvanceAnswerClock in manual mode, otherwise the
// time since _answerOrigin.
double FrameServer::AnswerNow() const {
  if (_options.manualAnswerClock) return _manualAnswerNow;
  return std::chrono::duration<double>(ServerClock::now() - _answerOrigin).count();
}

void FrameServer::SendDueAnswers() {
  const double now = AnswerNow();
  // Due entries are taken out before anything is sent, because a close during sending erases from
  // _pendingAnswers and would break the iteration.
  std::vector<PendingAnswer> due;
  for (auto it = _pendingAnswers.begin(); it != _pendingAnswers.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = _pendingAnswers.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(due.begin(), due.end(), [](const PendingAnswer& a, const PendingAnswer& b) {
    // For equal times the order number decides, so a rule's close, queued after its last answer,
    // also runs after it.
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  for (const PendingAnswer& p : due) {
    if (p.close) CloseConnection(p.connection);
    else SendPacket(p.connection, p.answer.code, p.answer.body);
  }
}

// Sets the one timer to the earliest due time; setting a new expiry cancels the wait before it. In
// manual mode no timer runs and only AdvanceAnswerClock sends delayed answers.
void FrameServer::ArmAnswerTimer() {
  if (_options.manualAnswerClock || _pendingAnswers.empty()) return;
  double first = _pendingAnswers.front().due;
  for (const PendingAnswer& p : _pendingAnswers) first = std::min(first, p.due);
  _answerTimer.expires_at(_answerOrigin + std::chrono::duration_cast<ServerClock::duration>(
                                              std::chrono::duration<double>(first)));
  _answerTimer.async_wait([this](std::error_code ec) {
    if (ec) return;  // cancelled: a newer wait took its place, or the server stops
    SendDueAnswers();
    ArmAnswerTimer();
  });
}

// Sends everything that has become due before it returns, including answers due exactly at the new
// time. The exceptions reach the caller through RunOnIo.
void FrameServer::AdvanceAnswerClock(double seconds) {
  RunOnIo([&] {
    if (!_options.manualAnswerClock) throw std::logic_error("the server keeps real time for its answers");
    if (seconds < 0) throw std::invalid_argument("the answer clock does not go back");
    _manualAnswerNow += seconds;
    SendDueAnswers();
  });
}

// Counts delayed closes as well as delayed answers, and goes through RunOnIo because the list has
// no lock.
std::size_t FrameServer::PendingAnswerCount() {
  return RunOnIo([&]() -> std::size_t { return _pendingAnswers.size(); });
}

}  // namespace loopback
