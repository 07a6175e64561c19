/*
 * Carries one server link through its attempts: SetFrameKeys supplies the encoder and receive
 * path, Open starts a numbered TCP attempt, Accept installs the socket that Write uses, and Close
 * lets go of them. The keys must be set before Open, and Write returns false until a socket is
 * accepted. _current ties the steps together: each write failure carries the number it had when
 * the write began, and Close sets it to 0.
 */
#include "network/link_core.h"

#include <stdexcept>
#include <utility>

#include "core/config/client_limits.h"
#include "engine/objects/component.h"
#include "engine/objects/context.h"
#include "network/io_service.h"
#include "network/network_dispatcher.h"
#include "network/packet_encode.h"

namespace {

// The production transport: the writes of one TcpConnection, whose
// outcome comes back through `done` on the I/O thread.
class TcpLinkSocket final : public LinkSocket {
 public:
  // Shares ownership, so the connection lives at least as long as this socket does.
  explicit TcpLinkSocket(std::shared_ptr<TcpConnection> connection) : _connection(std::move(connection)) {}
  void Write(OutPacket frame, WriteDone done) override { _connection->Send(std::move(frame), std::move(done)); }
  void Shutdown() noexcept override { _connection->Close(); }

 private:
  std::shared_ptr<TcpConnection> _connection;
};

}  // namespace

LinkCore::LinkCore(std::string name) : _name(std::move(name)) {}

LinkCore::~LinkCore() {
  // Nothing of a closed run may keep writing.
  if (_socket) _socket->Shutdown();
  // With a TcpLinkSocket both calls reach the same TcpConnection, so its Close must bear being
  // called twice. The same holds for LinkCore::Close.
  if (_connection) _connection->Close();
}

// ---- the route ----------------------------------------------------------------

bool LinkCore::OnMainThread() {
  engine::Context* context = engine::Context::TryCurrent();
  return context && context->IsMainThread();
}

void LinkCore::PostToMainThread(engine::UniqueFunction<void()> action) { NetworkDispatcher::Enqueue(std::move(action)); }

MainThreadPost LinkCore::RunPost() {
  // The queue is looked up now, on the calling thread, and captured, so the returned function
  // needs no engine context where it runs.
  return [queue = NetworkDispatcher::Queue()](engine::UniqueFunction<void()> action) {
    return queue->Post(std::move(action));
  };
}

// ---- frame keys ---------------------------------------------------------------

void LinkCore::SetFrameKeys(std::shared_ptr<const FrameKeys> keys, ReceivePath::Handler handler) {
  if (!keys) {
    _encoder.reset();
    _receive.reset();
    return;
  }
  // Both new objects are built before either member changes, so an exception here leaves the old
  // pair in place. The encoder copies `keys` first because the next line moves it away.
  auto encoder = std::make_unique<PacketEncode>(keys);
  auto receive = std::make_shared<ReceivePath>(std::move(keys), RunPost(), std::move(handler));
  receive->SetCurrent(_connection ? _current : 0);
  _encoder = std::move(encoder);
  _receive = std::move(receive);
}

// ---- attempts ---------------------------------------------------------------------

std::uint64_t LinkCore::NextNumber() {
  // _last only grows and Close clears just _current, so numbers are not reused: after attempt 1 is
  // closed the next is 2, and a late result of 1 fails IsCurrent.
  _current = ++_last;
  return _current;
}

std::uint64_t LinkCore::Open(const std::string& host, std::uint16_t port,
                             std::shared_ptr<const TcpConnection::Events> events) {
  const std::uint64_t number = NextNumber();
  if (!HasFrameKeys()) throw std::logic_error(_name + ": no frame keys set");
  _receive->SetQueueBudget(ClientLimits::Current().receiveQueueBytes);
  // Set before Start, so the first bytes received already find their number current.
  _receive->SetCurrent(number);
  _connection = TcpConnection::Create(IoService::Shared(), number, _receive, RunPost(), std::move(events));
  _connection->Start(host, port);
  return number;
}

void LinkCore::TimeOut(std::uint64_t number) {
  // A timer of an earlier attempt fails the number test, and an accepted socket means the
  // connection was made in time.
  if (_connection && IsCurrent(number) && !_socket) _connection->TimeOut();
}

void LinkCore::Accept(std::shared_ptr<LinkSocket> socket) {
  // A transport accepted without Open still needs a number, or its write failures would carry 0
  // and never count as current.
  if (_current == 0) NextNumber();
  if (!socket && _connection) socket = std::make_shared<TcpLinkSocket>(_connection);
  _socket = std::move(socket);
}

void LinkCore::Close() {
  // Cleared first, so whatever the shutdown below sets off is already out of date. The exchanges
  // empty the members before the calls, so a nested Close finds nothing left to shut.
  _current = 0;
  if (_receive) _receive->SetCurrent(0);
  if (std::shared_ptr<LinkSocket> socket = std::exchange(_socket, nullptr)) socket->Shutdown();
  // The connection resets the frame receiver on the I/O thread as it closes.
  if (std::shared_ptr<TcpConnection> connection = std::exchange(_connection, nullptr)) connection->Close();
}

// ---- writes ---------------------------------------------------------------------------

bool LinkCore::Write(OutPacket packet, WriteFailed failed) {
  if (!_socket || !_encoder) return false;
  if (!_encoder->Encode(packet)) return false;  // cannot be framed: lost
  // The failure comes back to this run's queue, tagged with its connection.
  auto done = [number = _current, failed, post = RunPost()](std::exception_ptr error) {
    if (!error) return;
    post([number, failed, error] { failed(number, error); });
  };
  try {
    _socket->Write(std::move(packet), std::move(done));
  } catch (...) {
    // A transport that throws has failed the write all the same.
    const std::exception_ptr error = std::current_exception();
    // Posted, not called, so `failed` does not run inside Write and the caller sees both kinds of
    // failure the same way.
    PostToMainThread([number = _current, failed, error] { failed(number, error); });
  }
  // True means handed over, not delivered; a transport that threw ends here too.
  return true;
}

// ---- timers -------------------------------------------------------------------------------

void LinkCore::StopTimer(engine::RoutineHandle& handle) {
  engine::RoutineHandle running = std::exchange(handle, engine::RoutineHandle{});
  if (_host && running.IsRunning()) _host->StopRoutine(running);
}

void LinkCore::StartTimer(engine::RoutineHandle& handle, double seconds, TimerClock clock,
                          std::function<void()> then) {
  StopTimer(handle);
  if (!_host || !_host->IsActiveAndEnabled()) return;
  // The routine writes through this pointer when it wakes, so the handle must stay at its address
  // while the timer runs.
  engine::RoutineHandle* slot = &handle;
  if (clock == TimerClock::Real) {
    handle = _host->StartRoutine([seconds, slot, then = std::move(then)]() -> engine::Routine {
      const engine::WaitForSecondsRealtime wait(seconds);
      co_await wait;
      *slot = {};
      // The handle is already empty here, so `then` can start a new timer in it without stopping
      // the routine it is running in.
      then();
    });
  } else {
    handle = _host->StartRoutine([seconds, slot, then = std::move(then)]() -> engine::Routine {
      const engine::WaitForSeconds wait(seconds);
      co_await wait;
      *slot = {};
      then();
    });
  }
}

void LinkCore::ForgetTimers(std::initializer_list<engine::RoutineHandle*> handles) {
  // Nothing is stopped here, so this is only for a host that ends its routines itself.
  for (engine::RoutineHandle* handle : handles) *handle = {};
}
