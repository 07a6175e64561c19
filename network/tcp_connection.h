#pragma once
// The TCP socket layer both server links share.
//
// TcpConnection is one connection attempt and, when it succeeds, that
// connection: resolve the address, walk the resolved addresses one by one
// (each socket gets TCP no-delay and a 262,144-byte receive buffer before its
// connect), then the receive loop and the write queue, then the close. It
// carries the number its link gave it; every result it posts carries that
// number, so the link can ignore the results of a connection it has already
// left behind.
//
// Threads: the public operations may be called from any thread; they only
// post work to the I/O thread (IoService), where every socket operation
// runs. Results go the other way through the `post` function the link
// passes (its NetworkDispatcher queue) and run on the main thread; a write's
// outcome goes to that write's own callback (LinkSocket). An error
// closes the connection on the I/O thread before its result is posted, so no
// dead socket stays behind. After Close() (or after the first error) nothing
// more is posted.
//
// The connect time-out is not kept here: it runs on the engine's clock on
// the main thread (frame-driven, manual in tests), which calls TimeOut()
// when it expires. A connection that is still resolving or connecting then
// fails with Kind::TimedOut; one that has connected in the meantime ignores
// it.
//
// ReceivePath is a link's receiving side: the receive buffer (allocated
// once for the link) and its frame receiver (TcpReceive). Each connection of
// the link feeds it from the I/O thread, one socket read at a time; the
// frames a read completes travel to the main thread as one batch (their
// bodies in one buffer, one post per read), tagged with the feeding
// connection's number. On the main thread the batch's packets go to the
// handler one at a time, in stream order, while the link still calls that
// connection current (SetCurrent): a handler that closes the connection
// stops the rest of the batch.
//
// Back-pressure: the receive path counts the bytes of the packets it has
// posted and the main thread has not yet handled (or dropped). While they
// exceed the link's budget, the connection reads no more, so the server's
// sending is slowed by TCP flow control instead of the client's memory
// growing; once the main thread has drained the queue to the budget, reading
// goes on. The connection stays up throughout. The count may pass the budget
// by at most what one read (BUFFER_SIZE bytes) completes.

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "core/config/client_limits.h"
#include "core/packets/out_packet.h"
#include "engine/base/event.h"
#include "engine/base/unique_function.h"
#include "network/link_socket.h"
#include "network/receive_batch.h"
#include "network/tcp_receive.h"

class IoService;
class TcpConnection;
struct FrameKeys;

// Hands an action to the main thread; false when it was dropped.
using MainThreadPost = std::function<bool(engine::UniqueFunction<void()>)>;

// Why a connection attempt or a connection ended.
struct TcpError {
  enum class Kind {
    Resolve,      // the address did not resolve
    Connect,      // no resolved address took the connect
    TimedOut,     // the connect time-out expired first
    ClosedByPeer, // the server closed the connection (0 bytes read)
    Receive,      // a socket error while receiving
    Frame,        // the frame receiver refused the data (ReceiveError)
    Send,         // a write failed, or the write queue overflowed
  };
  Kind kind = Kind::Connect;
  std::error_code code;
  std::string message;

  // An exception describing the failure, for the error reporter.
  std::exception_ptr ToException() const;
  static const char* KindName(Kind kind);
};

class ReceivePath {
 public:
  // Main thread: takes each packet of a current connection.
  using Handler = std::function<void(InPacket&)>;

  static constexpr std::size_t BUFFER_SIZE = 262144;
  // What a waiting packet counts beyond its body: its entry in the batch,
  // its header, so that a flood of empty packets is bounded too.
  static constexpr std::int64_t PACKET_OVERHEAD_BYTES = 64;

  // Throws FrameKeysError for invalid tables.
  ReceivePath(std::shared_ptr<const FrameKeys> keys, MainThreadPost post, Handler handler = {},
              std::int64_t queueBudget = ClientLimits{}.receiveQueueBytes);
  ~ReceivePath();
  ReceivePath(const ReceivePath&) = delete;
  ReceivePath& operator=(const ReceivePath&) = delete;

  // ---- main thread ----
  void SetHandler(Handler handler);
  // Packets of this connection number are delivered; 0: none.
  void SetCurrent(std::uint64_t number);
  std::uint64_t Current() const;

  // ---- any thread ----
  // Bytes of received packets that may wait for the main thread; at least 1.
  void SetQueueBudget(std::int64_t bytes);
  std::int64_t QueueBudget() const;
  // Bytes of the packets posted and not yet handled or dropped.
  std::int64_t QueuedBytes() const;
  // The most QueuedBytes has been since this path was made.
  std::int64_t PeakQueuedBytes() const;
  // A connection waits with its reading for the queue to drain.
  bool IsHeld() const;
  // Reads posted as batches so far.
  std::uint64_t BatchesPosted() const;

  // ---- I/O thread ----
  std::span<std::uint8_t> Buffer() { return _buffer; }
  // One read's bytes: the frames they complete go to the main thread as one
  // batch. Throws ReceiveError for a frame above the length limit (the
  // frames before it are posted).
  void Feed(std::uint64_t number, std::span<const std::uint8_t> data);
  void Reset() { _receive.Reset(); }
  // After a Feed: true when the queue is above its budget; the reader is
  // then told (ResumeReading) once the main thread has drained it.
  bool HoldReading(const std::shared_ptr<TcpConnection>& reader);
  // The reader is closing: it waits no more.
  void DropReader(const TcpConnection* reader);

 private:
  struct Shared;
  class Delivery;
  void Post(ReceiveBatch&& batch);

  MainThreadPost _post;
  // The handler, the count and the spare batches, shared with the batches
  // on their way.
  std::shared_ptr<Shared> _shared;
  std::vector<std::uint8_t> _buffer;
  TcpReceive _receive;
};

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  // Socket receive buffer size; the same as the link's receive buffer.
  static constexpr int SOCKET_RECEIVE_BUFFER = static_cast<int>(ReceivePath::BUFFER_SIZE);
  // Frames waiting to be written beyond this many bytes fail the connection
  // with Kind::Send: a server that stops reading must not grow the queue
  // without bound.
  static constexpr std::size_t MAX_PENDING_WRITE_BYTES = 16 * 1024 * 1024;

  // Results, run on the main thread through the post function.
  struct Events {
    std::function<void(std::uint64_t number)> connected;
    std::function<void(std::uint64_t number, const TcpError& error)> connectFailed;
    // Receive errors and the server's close.
    std::function<void(std::uint64_t number, const TcpError& error)> receiveFailed;
  };

  enum class State { Idle, Resolving, Connecting, Connected, Closed };

  static std::shared_ptr<TcpConnection> Create(IoService& io, std::uint64_t number,
                                               std::shared_ptr<ReceivePath> receive, MainThreadPost post,
                                               std::shared_ptr<const Events> events);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  std::uint64_t Number() const { return _number; }

  // Starts resolving and connecting; once only (later calls do nothing).
  void Start(std::string host, std::uint16_t port);
  // Fails the attempt with Kind::TimedOut unless it has connected already.
  void TimeOut();
  // Queues an encoded frame (bytes 0 to Size - 1). Frames go out whole and
  // in the order given; one given while not connected is dropped. `done`
  // runs on the I/O thread once the frame is written or its write failed
  // (the connection is closed first; nothing else is posted for it).
  void Send(OutPacket frame, LinkSocket::WriteDone done = {});
  // Shuts the socket down and closes it; posts nothing, now or later.
  void Close();
  // Reading held for back-pressure goes on when the receive path's queue is
  // within its budget again (ReceivePath calls it).
  void ResumeReading();

  // ---- I/O thread (and tests) ----
  State GetState() const { return _state.load(); }

 private:
  TcpConnection(IoService& io, std::uint64_t number, std::shared_ptr<ReceivePath> receive, MainThreadPost post,
                std::shared_ptr<const Events> events);

  void DoStart(std::string host, std::uint16_t port);
  void ConnectNext(std::size_t index);
  void OnConnected();
  void Read();
  void WriteNext();
  // Closes the socket; true when it was open (the first close).
  bool Shut();
  void Fail(TcpError error, void (*post)(TcpConnection&, TcpError));
  static void PostConnectFailed(TcpConnection& self, TcpError error);
  static void PostReceiveFailed(TcpConnection& self, TcpError error);
  void FailWrite(TcpError error, LinkSocket::WriteDone& done);

  IoService& _io;
  const std::uint64_t _number;
  std::shared_ptr<ReceivePath> _receive;
  MainThreadPost _post;
  std::shared_ptr<const Events> _events;

  // I/O thread only.
  asio::ip::tcp::resolver _resolver;
  asio::ip::tcp::socket _socket;
  std::vector<asio::ip::tcp::endpoint> _endpoints;
  std::error_code _lastConnectError;
  struct Write {
    OutPacket frame;
    LinkSocket::WriteDone done;
  };
  std::deque<Write> _writes;
  std::size_t _pendingWriteBytes = 0;
  bool _writing = false;
  bool _readHeld = false;
  std::atomic<State> _state{State::Idle};
};
