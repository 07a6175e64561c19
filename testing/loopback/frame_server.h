#pragma once
// The framework of the loopback TCP servers: a listener on a loopback
// address, one I/O thread, framed and scrambled connections, a record of
// every frame and a log of what happened, commands that tests and the
// devserver give from any thread, and waits bounded by wall time.
//
// Commands run on the I/O thread and return once done there (a packet is
// then queued for writing, in order). Waits use a condition variable with a
// wall-time limit; they only bound how long a test waits for a socket.
// A connection becomes visible to waits once its accepted hook has run (and
// the port refuses, when that was its last allowed connection); a received
// frame once its frame hook has run. So when a wait returns, the server's
// own answer to what it waited for is already queued.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/bytes.h"
#include "testing/loopback/key_tables.h"
#include "testing/loopback/packet_fields.h"
#include "testing/loopback/wire_frame.h"

namespace loopback {

using ConnectionId = std::uint32_t;
using ServerClock = std::chrono::steady_clock;

enum class Direction { Received, Sent };

struct FrameRecord {
  ConnectionId connection = 0;
  Direction direction = Direction::Received;
  std::uint32_t serial = 0;
  std::uint16_t code = 0;
  Bytes body;
  ServerClock::time_point time;
  PacketFields fields;
};

struct LogEntry {
  enum class Kind { Accepted, Closed, Received, Sent, SentRaw, FrameError, ModeChanged, HookFailed };
  Kind kind = Kind::Received;
  std::string server;
  ConnectionId connection = 0;
  ServerClock::time_point time;
  std::optional<FrameRecord> frame;  // Received and Sent
  std::string detail;
  // One line: "[name] #id recv 100 len=12 serial=1 {fields}". Secret fields
  // (tokens, account data, page-event texts) show only their size.
  std::string Describe() const;
};

// How the listening port treats new connects.
enum class ConnectMode {
  Accept,  // accepted and served
  Refuse,  // nothing listens: connects are refused at once
  Hang,    // a full backlog: connects neither succeed nor fail
};

class FrameServer {
 public:
  struct Options {
    std::string name = "server";
    Link link = Link::Game;  // which layouts decode the fields
    KeyTables keys{};
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port
    std::size_t maxBody = WireFrameDecoder::DEFAULT_MAX_BODY;
    // Off for a long-running server that only logs: frames are then passed
    // to the log sink and not kept, so memory stays flat.
    bool keepRecords = true;
    // The port refuses connects once this many were accepted.
    std::optional<std::size_t> refuseAfter;
    // Delayed answers wait for AdvanceAnswerClock instead of real time.
    bool manualAnswerClock = false;
  };
  // Called on the I/O thread; they may give commands (which then run at once).
  struct Hooks {
    std::function<void(ConnectionId)> accepted;
    std::function<void(const FrameRecord&)> frame;
    std::function<void(ConnectionId)> closed;
  };

  // Binds and listens; connects wait in the backlog until Start.
  explicit FrameServer(Options options);
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  void Start(Hooks hooks = {});
  // Closes every connection and the listener and joins the I/O thread. Not
  // to be called from a hook.
  void Stop();

  const std::string& Name() const { return _options.name; }
  const std::string& Address() const { return _options.address; }
  std::uint16_t Port() const { return _port; }

  // Commands. False (or 0) when the connection is not open.
  bool SendPacket(ConnectionId id, std::uint16_t code, std::span<const std::uint8_t> body,
                  std::optional<SelectorIndices> selectors = std::nullopt);
  std::size_t SendPacketToAll(std::uint16_t code, std::span<const std::uint8_t> body);
  // Bytes as they are, not framed.
  bool SendRaw(ConnectionId id, std::span<const std::uint8_t> bytes);
  std::size_t SendRawToAll(std::span<const std::uint8_t> bytes);
  // A flood sender: `count` frames of `code` with this body, each queued
  // once the socket has taken everything before it, so the server sends as
  // fast as the client reads and no faster. Flood frames are counted
  // (FloodWritten), not recorded one by one.
  bool Flood(ConnectionId id, std::uint16_t code, std::span<const std::uint8_t> body, std::size_t count);
  // A server that stops reading: the client's writes back up in the socket
  // buffers. ResumeReading reads on.
  bool StopReading(ConnectionId id);
  bool ResumeReading(ConnectionId id);
  // Closes once the packets already queued for it are written.
  bool CloseConnection(ConnectionId id);
  std::size_t CloseAll();
  void SetConnectMode(ConnectMode mode);
  ConnectMode GetConnectMode() const { return _mode.load(); }
  // After this many accepted connections in all, the port refuses; none
  // lifts the limit (the mode stays as it is).
  void RefuseAfter(std::optional<std::size_t> connections);

  // Records.
  std::vector<ConnectionId> OpenConnections() const;
  std::optional<ConnectionId> LastConnection() const;
  std::size_t AcceptedCount() const;
  bool IsOpen(ConnectionId id) const;
  std::vector<FrameRecord> ReceivedFrames() const;
  std::vector<FrameRecord> ReceivedFrames(std::uint16_t code) const;
  std::vector<FrameRecord> SentFrames() const;
  std::vector<LogEntry> Log() const;
  std::vector<std::pair<ConnectionId, FrameError>> FrameErrors() const;
  // Called on the I/O thread with each new log entry.
  void SetLogSink(std::function<void(const LogEntry&)> sink);

  // Scripted answers: a received frame of `code` whose body holds the bytes
  // of `marker` (an empty marker matches every such frame) is answered on
  // its connection with the packets, in order, after the server's own
  // handling. Rules are tried in the order they were added; every match answers.
  // A rule may also close the connection after its packets (`close`), and
  // may answer only its first `times` matches (0: every match) or pass over
  // its first `skip` matches.
  // An answer with a delay goes out that many seconds after the answer
  // before it in its rule (the first: after the frame answered), on real
  // time or, with manualAnswerClock, on the server's own clock that
  // AdvanceAnswerClock moves; one whose connection closed meanwhile is
  // dropped. A rule that closes does so after its last delayed answer.
  struct Answer {
    std::uint16_t code = 0;
    Bytes body;
    double delay = 0.0;
  };
  struct RuleOptions {
    bool close = false;
    std::size_t times = 0;
    std::size_t skip = 0;
  };
  void AddAnswerRule(std::uint16_t code, std::string marker, std::vector<Answer> answers);
  void AddAnswerRule(std::uint16_t code, std::string marker, std::vector<Answer> answers, RuleOptions options);
  void ClearAnswerRules();
  // Manual answer clock only: moves it on and sends, in order, every delayed
  // answer that fell due.
  void AdvanceAnswerClock(double seconds);
  // Delayed answers not sent yet, on open connections.
  std::size_t PendingAnswerCount();

  // Waits.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForDisconnect(ConnectionId id, std::chrono::milliseconds timeout) const;
  // The next received frame of that code that no earlier call returned.
  std::optional<FrameRecord> WaitForFrame(std::uint16_t code, std::chrono::milliseconds timeout);
  // The first received frame that matches, whether returned before or not.
  std::optional<FrameRecord> WaitForMatch(const std::function<bool(const FrameRecord&)>& match,
                                          std::chrono::milliseconds timeout) const;
  bool WaitForFrameCount(std::uint16_t code, std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForFrameErrors(std::size_t count, std::chrono::milliseconds timeout) const;
  // Flood frames the sockets have taken, on all connections.
  std::size_t FloodWritten() const;
  bool WaitForFloodWritten(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;

  template <typename F>
  auto RunOnIo(F&& f) -> decltype(f());

  void Accept();
  void Serve(std::shared_ptr<Connection> connection);
  void Read(std::shared_ptr<Connection> connection);
  void Queue(const std::shared_ptr<Connection>& connection, Bytes bytes);
  void Write(std::shared_ptr<Connection> connection);
  void Close(const std::shared_ptr<Connection>& connection, const std::string& reason);
  void ApplyMode(ConnectMode mode);
  void HoldPort(ConnectMode mode);
  template <typename Hook, typename... Args>
  void CallHook(const Hook& hook, Args&&... args);
  void OpenAcceptor();
  std::shared_ptr<Connection> Find(ConnectionId id) const;
  void Record(LogEntry entry);

  Options _options;
  std::uint16_t _port = 0;
  Hooks _hooks;
  struct AnswerRule {
    std::uint16_t code = 0;
    std::string marker;
    std::vector<Answer> answers;
    RuleOptions options;
    std::size_t used = 0;
    std::size_t skipped = 0;
  };
  std::vector<AnswerRule> AnswersFor(const FrameRecord& record);
  void SendAnswers(ConnectionId id, const std::vector<AnswerRule>& rules);
  double AnswerNow() const;
  void SendDueAnswers();
  void ArmAnswerTimer();
  mutable std::mutex _answerMutex;
  std::vector<AnswerRule> _answerRules;

  asio::io_context _io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> _work;
  asio::ip::tcp::acceptor _acceptor;
  std::thread _thread;
  std::atomic<std::thread::id> _ioThread{};
  std::mutex _lifecycle;
  bool _running = false;
  bool _stopped = false;

  // I/O thread only.
  struct PendingAnswer {
    double due = 0.0;
    std::uint64_t order = 0;
    ConnectionId connection = 0;
    Answer answer;
    bool close = false;  // closes the connection instead of sending
  };
  std::vector<PendingAnswer> _pendingAnswers;
  std::uint64_t _pendingOrder = 0;
  double _manualAnswerNow = 0.0;
  const ServerClock::time_point _answerOrigin = ServerClock::now();
  asio::steady_timer _answerTimer{_io};
  std::map<ConnectionId, std::shared_ptr<Connection>> _connections;
  std::unique_ptr<RefusingPort> _refusing;
  std::unique_ptr<HangingListener> _hanging;
  std::optional<std::size_t> _refuseAfter;
  std::size_t _acceptedIo = 0;
  std::uint64_t _acceptGeneration = 0;
  std::atomic<ConnectMode> _mode{ConnectMode::Accept};

  mutable std::mutex _recordMutex;
  mutable std::condition_variable _recordChanged;
  ConnectionId _nextId = 1;
  std::size_t _accepted = 0;
  std::vector<ConnectionId> _open;
  std::set<ConnectionId> _closed;
  std::vector<FrameRecord> _received;
  std::vector<FrameRecord> _sent;
  std::vector<LogEntry> _log;
  std::vector<std::pair<ConnectionId, FrameError>> _errors;
  std::map<std::uint16_t, std::size_t> _returned;
  std::size_t _floodWritten = 0;

  std::mutex _sinkMutex;
  std::shared_ptr<std::function<void(const LogEntry&)>> _sink;
};

}  // namespace loopback
