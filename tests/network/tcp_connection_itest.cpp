/*
 * Runs a TcpConnection against loopback servers over real sockets, with an I/O thread doing the
 * network work and the test thread playing the main thread. Results and received packets are
 * posted to a MainThread queue and reach the Outcome record only when the test runs that queue, so
 * a test pumps first and checks afterwards. Each connection has a number, and the shared
 * ReceivePath delivers packets only for the number set as current. The connection's state and the
 * receive path's counters are read directly, without the queue. The last test covers starting and
 * stopping the I/O service by itself.
 */
#include "network/tcp_connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "network/io_service.h"

#include <asio/post.hpp>
#include "network/packet_encode.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/packet_io.h"
#include "testing/loopback/wire_frame.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;

// Stands in for the main thread: posted results wait here until the test
// runs them.
class MainThread {
 public:
  // The returned function may be called from any thread and holds a plain pointer to this object,
  // so the MainThread must outlive everyone who was given one. It returns true because the queue
  // takes every action.
  MainThreadPost Post() {
    return [this](engine::UniqueFunction<void()> action) {
      std::lock_guard guard(_mutex);
      _actions.push_back(std::move(action));
      _changed.notify_all();
      return true;
    };
  }
  // Runs posted actions until the predicate holds or the wall-time limit ends.
  bool RunUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = WAIT) {
    // The deadline is fixed once, so arriving actions do not prolong the wait. It limits only the
    // waiting: actions already in the queue are still run after it has passed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
      std::unique_lock lock(_mutex);
      // When the time runs out the predicate is asked once more, since it may depend on something
      // other than the posted actions.
      if (!_changed.wait_until(lock, deadline, [this] { return !_actions.empty(); })) return predicate();
      auto action = std::move(_actions.front());
      _actions.pop_front();
      // The lock is released before the action runs, because the action may post again and the
      // mutex is not recursive. The I/O thread can also go on posting meanwhile.
      lock.unlock();
      action();
    }
    return true;
  }
  // The predicate never holds, so this runs whatever is posted until the time is over. It serves
  // to check that something does not happen.
  void RunFor(std::chrono::milliseconds wall) { RunUntil([] { return false; }, wall); }
  // Destroys the waiting actions unrun, as a dispatcher that goes away does.
  void Drop() {
    // Declared before the guard, so the actions are destroyed after the mutex is released. What
    // their destruction sets off, such as giving queued bytes back, may then post without a
    // deadlock.
    std::deque<engine::UniqueFunction<void()>> dropped;
    std::lock_guard guard(_mutex);
    dropped.swap(_actions);
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<engine::UniqueFunction<void()>> _actions;
};

// Filled by actions that run on the test thread, so it needs no lock, but a result that is still
// queued does not show here yet.
struct Outcome {
  std::vector<std::uint64_t> connected;
  std::vector<std::pair<std::uint64_t, TcpError>> connectFailed;
  std::vector<std::pair<std::uint64_t, TcpError>> receiveFailed;
  std::vector<std::string> sendFailed;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> packets;
  // Counts connection results and failed writes. Packets are left out, and a successful write
  // leaves no record at all.
  std::size_t Results() const {
    return connected.size() + connectFailed.size() + receiveFailed.size() + sendFailed.size();
  }
};

class TcpConnectionTest : public ::testing::Test {
 protected:
  TcpConnectionTest() {
    // One set of handlers serves every connection of a test. The number passed to each handler
    // tells whose result it is.
    auto events = std::make_shared<TcpConnection::Events>();
    events->connected = [this](std::uint64_t n) { outcome.connected.push_back(n); };
    events->connectFailed = [this](std::uint64_t n, const TcpError& e) { outcome.connectFailed.emplace_back(n, e); };
    events->receiveFailed = [this](std::uint64_t n, const TcpError& e) { outcome.receiveFailed.emplace_back(n, e); };
    _events = events;
    MakeReceivePath(FrameKeys::DEFAULT_MAX_FRAME_LENGTH);
  }

  // A connection keeps the receive path it was created with, so a test that wants another frame
  // limit calls this before Connection(). The new path starts without the current number set on
  // the old one.
  void MakeReceivePath(std::int32_t maxFrameLength) {
    _sub.Reset();
    receive = std::make_shared<ReceivePath>(TestFrameKeys(maxFrameLength), main.Post(), [this](InPacket& p) {
      // The body is copied, so the record does not depend on the packet after the callback
      // returns.
      outcome.packets.emplace_back(p.Code(), std::vector<std::uint8_t>(p.Body().begin(), p.Body().end()));
    });
  }

  // Makes the new number current before the connection exists, so its first packet cannot be taken
  // for one of an old link. Calling Start() again for a second connection does no harm, as a
  // running service stays as it is.
  std::shared_ptr<TcpConnection> Connection(std::uint64_t number) {
    receive->SetCurrent(number);
    io.Start();
    return TcpConnection::Create(io, number, receive, main.Post(), _events);
  }

  // A write's outcome, recorded on the main thread.
  LinkSocket::WriteDone WriteOutcome() {
    // Success is passed over silently. A failure travels to the main thread as an exception_ptr,
    // which keeps the exception alive across threads, and is rethrown there only to read its text.
    return [this, post = main.Post()](std::exception_ptr error) {
      if (!error) return;
      post([this, error] {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          outcome.sendFailed.emplace_back(e.what());
        }
      });
    };
  }

  loopback::FakeGameServer::Config GameConfig() {
    loopback::FakeGameServer::Config config;
    config.keys = TestKeyTables();
    return config;
  }

  // Declared first so that it outlives the receive path and the I/O service, whose posted work
  // points back to it.
  MainThread main;
  Outcome outcome;
  std::shared_ptr<ReceivePath> receive;
  // Last, so its thread stops before the members its handlers reach.
  IoService io;

 private:
  std::shared_ptr<const TcpConnection::Events> _events;
  engine::Subscription _sub;
};

TEST_F(TcpConnectionTest, ConnectsReceivesAndWritesFramesInOrder) {
  auto config = GameConfig();
  config.greeting = loopback::bodies::Greeting{1, 42, 123456789};
  loopback::FakeGameServer server(config);

  auto connection = Connection(7);
  connection->Start(server.Address(), server.Port());
  // Waits for the packet and not for the connect. The queue runs in posting order, so finding the
  // connected entry already there proves which was posted first.
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.packets.empty(); }));
  ASSERT_EQ(outcome.connected, (std::vector<std::uint64_t>{7})) << "the connection is reported before its packets";
  EXPECT_EQ(outcome.packets[0].first, 0);
  // The recorded body is wrapped in a packet again to read it in the greeting's order: 1 as one
  // byte, 42 as 32 bits, 123456789 as 64 bits.
  InPacket greeting(0, outcome.packets[0].second);
  EXPECT_EQ(greeting.GetUInt8(), 1);
  EXPECT_EQ(greeting.GetUInt32(), 42u);
  EXPECT_EQ(greeting.GetInt64(), 123456789);
  EXPECT_EQ(connection->GetState(), TcpConnection::State::Connected);

  // One encoder serves all 20 frames. They carry game_time 0 to 19 and must arrive with serials 1
  // to 20, so a lost, doubled or swapped frame shows in one of the two checks below.
  PacketEncode encoder(TestFrameKeys());
  for (int i = 0; i < 20; ++i) {
    OutPacket packet = OutPacket::Create(75);
    packet.AddFloat(static_cast<float>(i));
    ASSERT_TRUE(encoder.Encode(packet));
    connection->Send(std::move(packet));
  }
  ASSERT_TRUE(server.WaitForFrameCount(75, 20, WAIT));
  auto pings = server.ReceivedFrames(75);
  for (std::size_t i = 0; i < pings.size(); ++i) {
    EXPECT_EQ(pings[i].serial, i + 1);
    EXPECT_FLOAT_EQ(static_cast<float>(pings[i].fields.Number("game_time")), static_cast<float>(i));
  }
  EXPECT_TRUE(server.FrameErrors().empty());
  connection->Close();
}

TEST_F(TcpConnectionTest, AnAddressThatCannotBeReachedFailsTheAttempt) {
  loopback::RefusingPort refusing;
  struct Case {
    std::string host;
    std::uint16_t port;
    TcpError::Kind kind;
  };
  // The kind tells how far the attempt got: the first case has a usable address and fails on
  // connecting, the second already fails on the name.
  const Case cases[] = {
      {refusing.Address(), refusing.Port(), TcpError::Kind::Connect},
      {"", refusing.Port(), TcpError::Kind::Resolve},  // not "this machine"
  };
  std::uint64_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Cleared for each case, so that the size check below counts this attempt alone.
    outcome = {};
    auto connection = Connection(++number);
    connection->Start(c.host, c.port);
    ASSERT_TRUE(main.RunUntil([&] { return outcome.Results() > 0; }));
    ASSERT_EQ(outcome.connectFailed.size(), 1u);
    EXPECT_EQ(outcome.connectFailed[0].first, number);
    EXPECT_EQ(outcome.connectFailed[0].second.kind, c.kind);
    EXPECT_NE(outcome.connectFailed[0].second.ToException(), nullptr);
    EXPECT_EQ(connection->GetState(), TcpConnection::State::Closed) << "closed before it is reported";
  }
}

TEST_F(TcpConnectionTest, AHangingConnectEndsOnlyWithTheTimeOut) {
  loopback::HangingListener hanging;
  auto connection = Connection(3);
  connection->Start(hanging.Address(), hanging.Port());
  main.RunFor(QUIET);
  EXPECT_EQ(outcome.Results(), 0u) << "the kernel neither accepts nor refuses";
  EXPECT_EQ(connection->GetState(), TcpConnection::State::Connecting);

  // The connection has not ended the attempt by itself so far. The limit is set from outside, by
  // whoever calls TimeOut().
  connection->TimeOut();
  ASSERT_TRUE(main.RunUntil([&] { return outcome.Results() > 0; }));
  ASSERT_EQ(outcome.connectFailed.size(), 1u);
  EXPECT_EQ(outcome.connectFailed[0].second.kind, TcpError::Kind::TimedOut);
  // The attempt is already over, so neither a second time-out nor a close may add to the one
  // result.
  connection->TimeOut();
  connection->Close();
  main.RunFor(QUIET);
  EXPECT_EQ(outcome.Results(), 1u) << "nothing more after the first result";
}

TEST_F(TcpConnectionTest, ATimeOutAfterTheConnectIsIgnored) {
  loopback::FakeGameServer server(GameConfig());
  auto connection = Connection(1);
  connection->Start(server.Address(), server.Port());
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.connected.empty(); }));
  // The connected event has been run by now, so this stands for a timer that fires just too late.
  connection->TimeOut();
  main.RunFor(QUIET);
  EXPECT_TRUE(outcome.connectFailed.empty());
  EXPECT_EQ(connection->GetState(), TcpConnection::State::Connected);
  // Closed before the server goes: its close must not post into a finished test.
  connection->Close();
}

TEST_F(TcpConnectionTest, TheServersCloseIsAReceiveFailureButOurOwnCloseIsSilent) {
  auto config = GameConfig();
  config.greeting.reset();
  loopback::FakeGameServer server(config);

  auto first = Connection(1);
  first->Start(server.Address(), server.Port());
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.connected.empty(); }));
  // The client can see its connect succeed before the server has accepted, because the kernel
  // completes the TCP handshake. Without this wait CloseAll() might find no connection to close.
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  server.CloseAll();
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.receiveFailed.empty(); }));
  EXPECT_EQ(outcome.receiveFailed[0].first, 1u);
  EXPECT_EQ(outcome.receiveFailed[0].second.kind, TcpError::Kind::ClosedByPeer);
  EXPECT_EQ(first->GetState(), TcpConnection::State::Closed);

  outcome = {};
  auto second = Connection(2);
  second->Start(server.Address(), server.Port());
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.connected.empty(); }));
  // The count runs on from the first connection, so 2 means that the second was accepted and
  // LastConnection() has its id.
  ASSERT_TRUE(server.WaitForConnections(2, WAIT));
  const auto id = *server.LastConnection();
  second->Close();
  // The server seeing the disconnect shows that the socket is really closed, so the quiet time
  // after it covers any late report.
  EXPECT_TRUE(server.WaitForDisconnect(id, WAIT));
  main.RunFor(QUIET);
  EXPECT_TRUE(outcome.receiveFailed.empty()) << "a close of our own reports nothing";
  PacketEncode encoder(TestFrameKeys());
  OutPacket late = OutPacket::Create(75);
  ASSERT_TRUE(encoder.Encode(late));
  second->Send(std::move(late), WriteOutcome());
  main.RunFor(QUIET);
  EXPECT_TRUE(outcome.sendFailed.empty()) << "a frame after the close is dropped";
}

TEST_F(TcpConnectionTest, AnOversizeFrameFailsTheReceiveAndPacketsOfAnOldConnectionAreDropped) {
  MakeReceivePath(64);
  auto config = GameConfig();
  config.greeting.reset();
  loopback::FakeGameServer server(config);
  auto connection = Connection(5);
  connection->Start(server.Address(), server.Port());
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.connected.empty(); }));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  const auto id = *server.LastConnection();

  // A packet that arrives after the link moved on is not delivered.
  receive->SetCurrent(99);
  ASSERT_TRUE(server.SendPacket(id, 530, loopback::PacketBuilder().AddUInt8(9).Take()));
  main.RunFor(QUIET);
  EXPECT_TRUE(outcome.packets.empty());

  receive->SetCurrent(5);
  // The 200 byte body alone is over the limit of 64 set above, so the frame must be refused,
  // whatever its header adds.
  const loopback::Bytes big(200, 0x55);
  ASSERT_TRUE(server.SendPacket(id, 530, big));
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.receiveFailed.empty(); }));
  EXPECT_EQ(outcome.receiveFailed[0].second.kind, TcpError::Kind::Frame);
  EXPECT_TRUE(outcome.packets.empty());
  EXPECT_TRUE(server.WaitForDisconnect(id, WAIT)) << "the failing connection is closed";
}

// Over the budget the connection stops reading; the bytes of packets the
// main thread drops unrun come back as well as those of packets it runs, and
// reading goes on.
TEST_F(TcpConnectionTest, PacketsDroppedUnrunGiveTheirBytesBackAndTheHeldReadingGoesOn) {
  // With a budget of a single byte, any one packet goes over it, since each is charged its body
  // plus a fixed overhead.
  receive->SetQueueBudget(1);
  auto config = GameConfig();
  config.greeting.reset();
  loopback::FakeGameServer server(config);
  auto connection = Connection(1);
  connection->Start(server.Address(), server.Port());
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.connected.empty(); }));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  const auto id = *server.LastConnection();

  ASSERT_TRUE(server.SendPacket(id, 530, loopback::PacketBuilder().AddUInt8(1).Take()));
  // Only polls and runs no posted actions. Running the queue would deliver the packet and give its
  // bytes back, and the hold could be over before it was seen.
  ASSERT_TRUE(PollUntil([&] { return receive->IsHeld(); }));
  EXPECT_EQ(receive->QueuedBytes(), 1 + ReceivePath::PACKET_OVERHEAD_BYTES);
  // Sent while reading is held, so it is not in the queue that Drop() empties next.
  ASSERT_TRUE(server.SendPacket(id, 530, loopback::PacketBuilder().AddUInt8(2).Take()));
  main.Drop();
  // Only the dropped packet's bytes coming back lets the second one in.
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.packets.empty(); })) << "read on after the drop";
  // Only the second packet's value shows up, since the first was destroyed without being run.
  EXPECT_EQ(outcome.packets[0].second, (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(receive->QueuedBytes(), 0);
  EXPECT_EQ(connection->GetState(), TcpConnection::State::Connected);
  EXPECT_TRUE(outcome.receiveFailed.empty());
  connection->Close();
}

// Each write reports its outcome to its own callback: the written ones in
// order, and the one that cannot go out (a server that stopped reading, the
// write queue full) with its error, after the connection has closed. No
// other result is posted for it.
TEST_F(TcpConnectionTest, AWriteReportsItsOutcomeToItsCallbackAndAFailedOneClosesTheConnection) {
  auto config = GameConfig();
  config.greeting.reset();
  loopback::FakeGameServer server(config);
  auto connection = Connection(3);
  connection->Start(server.Address(), server.Port());
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.connected.empty(); }));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  const auto id = *server.LastConnection();

  PacketEncode encoder(TestFrameKeys());
  std::vector<int> written;
  for (int i = 0; i < 5; ++i) {
    OutPacket packet = OutPacket::Create(75);
    ASSERT_TRUE(encoder.Encode(packet));
    // Each callback posts its own index, or -1 on an error, so the list shows both the order and
    // the success of the five writes.
    connection->Send(std::move(packet), [&written, i, post = main.Post()](std::exception_ptr error) {
      post([&written, i, error] { written.push_back(error ? -1 : i); });
    });
  }
  ASSERT_TRUE(main.RunUntil([&] { return written.size() == 5; }));
  EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4}));

  // With nobody reading, the socket buffers fill up first, and after that the frames pile up in
  // the connection's write queue.
  ASSERT_TRUE(server.StopReading(id));
  const std::string filler(64 * 1024, 'f');
  // An upper bound of 1000 frames of 64 KiB, about 62 MiB, so the loop ends even if the queue
  // never fills. It normally stops as soon as the connection leaves Connected.
  for (int i = 0; i < 1000 && connection->GetState() == TcpConnection::State::Connected; ++i) {
    OutPacket packet = OutPacket::Create(6);
    packet.AddString(filler);
    ASSERT_TRUE(encoder.Encode(packet));
    connection->Send(std::move(packet), WriteOutcome());
    // A short pause at i = 0, 32, 64 and so on gives the I/O thread time to write and runs what
    // has been posted.
    if (i % 32 == 0) main.RunFor(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(main.RunUntil([&] { return !outcome.sendFailed.empty(); }));
  EXPECT_EQ(outcome.sendFailed[0], "send failed: the write queue is full");
  EXPECT_EQ(connection->GetState(), TcpConnection::State::Closed);
  main.RunFor(QUIET);
  EXPECT_EQ(outcome.sendFailed.size(), 1u) << "one failure; the frames behind it are dropped";
  EXPECT_TRUE(outcome.receiveFailed.empty());
  ASSERT_TRUE(server.ResumeReading(id));
  // Longer than WAIT, because the server may have to read through the buffered filler before it
  // meets the end of the stream.
  EXPECT_TRUE(server.WaitForDisconnect(id, 30s));
}

TEST(IoServiceTest, StartsOnceAndStopsCleanly) {
  IoService service;
  EXPECT_FALSE(service.Running());
  service.Start();
  // A second start of a running service must change nothing.
  service.Start();
  EXPECT_TRUE(service.Running());
  std::promise<bool> onIo;
  asio::post(service.Context(), [&] { onIo.set_value(service.OnIoThread()); });
  auto ran = onIo.get_future();
  // A bounded wait, so that a service whose thread does not run fails the test instead of hanging
  // it in get().
  ASSERT_EQ(ran.wait_for(WAIT), std::future_status::ready);
  // The answer depends on the calling thread: true inside the posted handler, false when the test
  // thread asks on the next line.
  EXPECT_TRUE(ran.get());
  EXPECT_FALSE(service.OnIoThread());
  service.Stop();
  EXPECT_FALSE(service.Running());
  service.Start();  // a stopped service starts again
  EXPECT_TRUE(service.Running());
}

}  // namespace
