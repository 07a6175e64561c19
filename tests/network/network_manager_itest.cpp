/*
 * Exercises the game link end to end: the real manager talks over loopback sockets to fake servers
 * in the same process, while the test thread pumps engine frames by hand. The fixture wires up the
 * link, counts its events through subscriptions and plays the scenes' part by reacting to them;
 * tests cause something, pump until a counter or server record changes, then check state on both
 * sides. Two clocks matter. Game time drives the link's timers and moves by the amounts the
 * advancing helpers pass to a frame, whereas the waits on sockets are bounded by wall time and
 * leave game time still. Timer tests therefore bracket a deadline from both sides, and give the
 * sockets quiet wall time before claiming that nothing happened.
 */
#include "network/network_manager.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/config/client_limits.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "engine/objects/game_object.h"
#include "engine/time/time.h"
#include "network/login_data.h"
#include "network/network_dispatcher.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "network/tcp_connection.h"
#include "network/ui_packet.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/packet_io.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;
using Type = NetworkManager::ConnectionType;

// The server needs key tables that fit the frame keys the fixture gives the link, or neither side
// could read the other. Tests that need another greeting, login reply or name change their copy
// before constructing the server from it.
loopback::FakeGameServer::Config GameConfig() {
  loopback::FakeGameServer::Config config;
  config.keys = TestKeyTables();
  return config;
}

// An any_cast succeeds only on the exact stored type, so the parameter types matter: whatever the
// caller passes has become a std::string and a std::uint16_t before it is wrapped. The order is
// address, then port.
std::any ConnectPayload(const std::string& address, std::uint16_t port) {
  return std::vector<std::any>{std::any(address), std::any(port)};
}

class NetworkManagerTest : public ::testing::Test {
 protected:
  // The member env is built before this body runs, so the engine is up when the object is created.
  // The account values set here are the ones the tests later look for in the frames the servers
  // receive.
  NetworkManagerTest() {
    engine::GameObject* object = engine::GameObject::Create("Network");
    object->AddComponent<NetworkDispatcher>();
    object->AddComponent<NetworkManager>();
    NetworkManager::SetFrameKeys(TestFrameKeys());
    LoginData::SetAccountId(77);
    LoginData::SetAccountData("account-data");
    LoginData::SetJWT("login-token");
    _subs += NetworkManager::OnConnectTimeOut().Add([this] { ++connectTimeOuts; });
    _subs += NetworkManager::OnAuthorizationTimeout().Add([this] {
      ++authTimeOuts;
      // Sampled inside the callback, because a check made after the event could not tell whether
      // the link had closed before or after raising it.
      connectedAtAuthTimeOut = NetworkManager::IsConnected() || NetworkManager::ConnectionNumber() != 0;
    });
    _subs += NetworkManager::OnDisconnect().Add([this] {
      ++disconnects;
      // The sample has to come before the Reconnect below: a new attempt gives ConnectionNumber a
      // non-zero value, and the link would look as if it had still been open.
      connectedAtDisconnect = NetworkManager::IsConnected() || NetworkManager::ConnectionNumber() != 0;
      if (reconnectOnDisconnect) NetworkManager::Reconnect();
    });
    _subs += PacketReceiver::OnConnectFailed().Add([this] { ++connectFailed; });
    // As the login scene does on the login reply.
    _subs += PacketReceiver::RegisterCallback(PacketCode::LOGIN, [this](InPacket&) {
      ++loginReplies;
      // Without this the authorisation timer would go on running after a good login, and a test
      // that advances past 10 s would see a time-out.
      NetworkManager::AbortAuthThread();
    });
  }

  testkit::FramePump& Pump() { return env.engine.pump; }
  bool Until(const std::function<bool()>& predicate) { return PumpUntil(Pump(), predicate); }
  // Moves the clock by `seconds` in steps of 0.1 s, one frame each.
  void Advance(double seconds) {
    // Adding 0.5 rounds to the nearest whole step, so a product that lands a hair under an integer
    // does not lose a frame: 9.8 gives 98 frames and 10.5 gives 105.
    for (int i = 0, n = static_cast<int>(seconds * 10 + 0.5); i < n; ++i) Pump().Frame(0.1);
  }
  // The engine's real-time clock, which the link's timers wait on.
  static double Now() { return engine::Time::RealTime(); }
  // The last frame is cut short to land on the target: 0.45 s ahead takes four frames of 0.1 and
  // one of 0.05. The 1e-9 margin keeps a rounding remainder from causing further tiny frames, and
  // a time already past pumps nothing.
  void AdvanceTo(double time) {
    while (Now() < time - 1e-9) Pump().Frame(std::min(0.1, time - Now()));
  }
  // Frames of 0.05 s until a new attempt is under way, at most `seconds`.
  bool AdvanceToAttempt(double seconds) {
    // ConnectionNumber is 0 while the link waits out a pause, so a non-zero value marks the start
    // of an attempt. One already under way meets the condition too, so call this during a pause.
    return AdvanceUntil(Pump(), [] { return NetworkManager::ConnectionNumber() != 0; }, seconds);
  }
  // The server's next frame of that code, frames pumped meanwhile; none
  // after `limit` of wall time.
  std::optional<loopback::FrameRecord> Next(loopback::FrameServer& server, std::uint16_t code,
                                            std::chrono::milliseconds limit = WAIT) {
    std::optional<loopback::FrameRecord> frame;
    // The server is polled with a zero wait, since blocking here would stop the frames that the
    // link needs to make progress. The last poll's result stays in `frame`, which is empty if the
    // limit ran out.
    PumpUntil(Pump(), [&] { return (frame = server.WaitForFrame(code, std::chrono::milliseconds(0))).has_value(); },
              limit);
    return frame;
  }
  // Only starts the attempt; the connection is completed by the frames pumped afterwards.
  void ConnectTo(const loopback::FrameServer& server) {
    NetworkManager::HandleConnect(ConnectPayload(server.Address(), server.Port()));
  }
  // Connected, greeted with status 1 and logged in.
  void LogIn(loopback::FakeGameServer& server) {
    // Compares with the count at entry, so it also works for a second login within one test. A
    // failed ASSERT leaves just this helper, and the calling test carries on from there.
    const int before = loginReplies;
    ConnectTo(server);
    ASSERT_TRUE(Until([&] { return loginReplies > before; }));
    ASSERT_TRUE(NetworkManager::IsConnected());
  }

  utilities_test::Env env;
  int connectTimeOuts = 0;
  int authTimeOuts = 0;
  int disconnects = 0;
  int connectFailed = 0;
  int loginReplies = 0;
  bool connectedAtAuthTimeOut = false;
  bool connectedAtDisconnect = false;
  // Off by default because the link does not reconnect by itself after a drop; tests set it to act
  // as the world scene.
  bool reconnectOnDisconnect = false;

 private:
  // Declared last and so destroyed first: the callbacks capture `this` and write to the counters
  // above, which have to outlive the subscriptions.
  engine::SubscriptionSet _subs;
};

TEST_F(NetworkManagerTest, ConnectsGreetsLogsInAndPingsEveryTenSecondsOfGameTime) {
  loopback::FakeGameServer server(GameConfig());
  ConnectTo(server);
  EXPECT_EQ(NetworkManager::CurrentConnectionType(), Type::ConnectChannel);
  EXPECT_TRUE(NetworkManager::IsNormalConnection());
  ASSERT_TRUE(Until([&] { return loginReplies > 0; }));

  auto login = Next(server, PacketCode::LOGIN, WAIT);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->serial, 1u) << "the serial starts afresh on each connection";
  EXPECT_EQ(login->fields.Text("account_data"), "account-data");
  EXPECT_EQ(login->fields.Text("token"), "login-token");

  auto first = Next(server, PacketCode::PING, WAIT);
  ASSERT_TRUE(first) << "the first ping goes out at once";
  const double start = first->fields.Number("game_time");
  // 9.8 s stays short of the 10 s interval and the further 0.3 s passes it, at 10.1 s in all.
  Advance(9.8);
  EXPECT_FALSE(Next(server, PacketCode::PING, QUIET));
  Advance(0.3);
  auto second = Next(server, PacketCode::PING, WAIT);
  ASSERT_TRUE(second);
  // Frames are 0.1 s long, so the ping can go out up to one frame late; 0.15 allows for that and
  // for rounding.
  EXPECT_NEAR(second->fields.Number("game_time") - start, 10.0, 0.15);
  EXPECT_EQ(authTimeOuts, 0) << "the login reply stopped the authorisation timer";
  EXPECT_TRUE(NetworkManager::IsConnected());
  EXPECT_TRUE(server.FrameErrors().empty());
}

TEST_F(NetworkManagerTest, TheGreetingStatusDecidesTheFirstExchange) {
  {
    SCOPED_TRACE("status 0 asks for the version, then status 1 leads to the login");
    auto config = GameConfig();
    // Status 0 makes the link send its version first; the login follows once the server has
    // answered with status 1.
    config.greeting = loopback::bodies::Greeting{0};
    loopback::FakeGameServer server(config);
    ConnectTo(server);
    auto version = Next(server, PacketCode::CONNECT_SUCCESS_TMP, WAIT);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->fields.Integer("build_version"), 70);
    EXPECT_EQ(version->fields.Integer("normal_connection"), 1);
    ASSERT_TRUE(Next(server, PacketCode::LOGIN, WAIT));
    ASSERT_TRUE(Until([&] { return loginReplies == 1; }));

    // A reconnection reports itself as not a normal connection.
    NetworkManager::CloseConnection();
    NetworkManager::Reconnect();
    auto again = Next(server, PacketCode::CONNECT_SUCCESS_TMP, WAIT);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fields.Integer("normal_connection"), 0);
    ASSERT_TRUE(Until([&] { return loginReplies == 2; }));
    // Both blocks share one fixture, so the link has to be closed before the next block connects
    // to its own server.
    NetworkManager::CloseConnection();
  }
  {
    SCOPED_TRACE("any other status refuses the connection");
    auto config = GameConfig();
    config.greeting = loopback::bodies::Greeting{2};
    loopback::FakeGameServer server(config);
    ConnectTo(server);
    ASSERT_TRUE(Until([&] { return connectFailed == 1; }));
    EXPECT_FALSE(NetworkManager::IsConnected());
    // Makes sure that the server has recorded the connection before LastConnection is dereferenced
    // on the next line.
    ASSERT_TRUE(server.WaitForConnections(1, WAIT));
    EXPECT_TRUE(server.WaitForDisconnect(*server.LastConnection(), WAIT));
    EXPECT_FALSE(Next(server, PacketCode::LOGIN, QUIET));
    // Covers the whole test: neither the two deliberate closes above nor the refused greeting may
    // count as a disconnection.
    EXPECT_EQ(disconnects, 0);
  }
}

TEST_F(NetworkManagerTest, AMissingLoginReplyTripsTheAuthorisationTimerAfterTheClose) {
  auto config = GameConfig();
  // The server takes the login but sends no reply, so the fixture's callback does not run and
  // nothing stops the authorisation timer.
  config.loginReply.reset();
  loopback::FakeGameServer server(config);
  ConnectTo(server);
  ASSERT_TRUE(Next(server, PacketCode::LOGIN, WAIT));
  ASSERT_TRUE(Until([] { return NetworkManager::IsConnected(); }));
  Advance(9.8);
  EXPECT_EQ(authTimeOuts, 0);
  EXPECT_TRUE(NetworkManager::IsConnected());
  Advance(0.3);
  ASSERT_TRUE(Until([&] { return authTimeOuts > 0; }));
  EXPECT_EQ(authTimeOuts, 1);
  EXPECT_FALSE(connectedAtAuthTimeOut) << "closed before the event";
  EXPECT_TRUE(server.WaitForDisconnect(*server.LastConnection(), WAIT));
  // Longer than the timer's 10 s, so a timer that was started again would raise a second event
  // here. The link's own close must not raise OnDisconnect either.
  Advance(11);
  EXPECT_EQ(authTimeOuts, 1);
  EXPECT_EQ(disconnects, 0);
}

TEST_F(NetworkManagerTest, AServerThatNeverAnswersFailsEachAttemptAfterFiveSecondsThreeTimes) {
  loopback::HangingListener hanging;
  NetworkManager::HandleConnect(ConnectPayload(hanging.Address(), hanging.Port()));
  for (std::uint64_t attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Attempts are numbered from 1 upwards and the number is 0 when none is under way, so this
    // waits for the start of exactly this attempt.
    ASSERT_TRUE(Until([&] { return NetworkManager::ConnectionNumber() == attempt; }));
    Advance(4.9);
    // Gives the sockets wall time with the game clock still, so an attempt that had ended too
    // early would show before the check.
    PumpFor(Pump(), QUIET);
    EXPECT_EQ(NetworkManager::ConnectionNumber(), attempt) << "still waiting before 5000 ms";
    EXPECT_TRUE(NetworkManager::IsConnecting());
    // Brings the attempt to 5.1 s, just past its 5 s limit.
    Advance(0.2);
  }
  ASSERT_TRUE(Until([&] { return connectTimeOuts > 0; }));
  EXPECT_EQ(connectTimeOuts, 1);
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u) << "no fourth attempt";
  // Time enough for two more attempts to time out, so a fourth attempt or a second event would be
  // noticed.
  Advance(12);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(connectTimeOuts, 1);
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u);
}

TEST_F(NetworkManagerTest, AReconnectionRetriesWithoutEndButPausesLongerAndLonger) {
  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  reconnectOnDisconnect = true;
  // Has to be set before the drop: the OnDisconnect callback calls Reconnect at once, and its
  // first attempt must already be refused.
  server.SetConnectMode(loopback::ConnectMode::Refuse);
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return disconnects == 1; }));
  EXPECT_EQ(NetworkManager::CurrentConnectionType(), Type::Reconnect);

  // The drop and the reconnection's first attempt, refused at once, both count.
  ASSERT_TRUE(Until([&] { return NetworkManager::ReconnectFailures() == 2; }));
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u) << "waiting, no attempt under way";
  // The count goes from 2 to 5 in this loop, and the pause after failures 2, 3 and 4 is 0.5, 1 and
  // 2 s.
  for (const double pause : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(pause);
    const int failures = NetworkManager::ReconnectFailures();
    // Stops 0.1 s short of the pause's end; the attempt must then begin within the next 0.2 s.
    Advance(pause - 0.1);
    PumpFor(Pump(), QUIET);
    EXPECT_EQ(NetworkManager::ReconnectFailures(), failures) << "no attempt before the pause ends";
    ASSERT_TRUE(AdvanceToAttempt(0.2));
    ASSERT_TRUE(Until([&] { return NetworkManager::ReconnectFailures() == failures + 1; }));
  }
  EXPECT_EQ(connectTimeOuts, 0) << "a reconnection never gives up";

  server.SetConnectMode(loopback::ConnectMode::Accept);
  // The fifth failure brings a pause of 4 s, and 4.1 s passes it.
  Advance(4.1);
  ASSERT_TRUE(Until([&] { return loginReplies == 2; }));
  EXPECT_EQ(NetworkManager::ReconnectFailures(), 5) << "a made connection alone resets nothing";
  EXPECT_TRUE(server.WaitForFrameCount(PacketCode::LOGIN, 2, WAIT));
}

// Each attempt that runs into its 5 s time-out has waited that long already:
// the pause before the next one is the back-off less those 5 s.
TEST_F(NetworkManagerTest, AReconnectionAttemptThatTimesOutHasWaitedPartOfItsPauseAlready) {
  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  reconnectOnDisconnect = true;
  server.SetConnectMode(loopback::ConnectMode::Hang);
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return disconnects == 1; }));
  // The drop is the first failure; the attempts after it are failures 2 to
  // 7, with back-offs of 0.5, 1, 2, 4, 8 and 10 s from each attempt's start.
  const double nextAfter[] = {0, 0, 0, 0, 8, 10};  // 0: at once after the time-out
  for (std::size_t i = 0; i < std::size(nextAfter); ++i) {
    SCOPED_TRACE("attempt after failure " + std::to_string(i + 1));
    ASSERT_TRUE(Until([] { return NetworkManager::IsConnecting(); }));
    // The clock has not moved since the attempt began, so this is its start, from which the
    // back-off is counted.
    const double begun = Now();
    const std::uint64_t number = NetworkManager::ConnectionNumber();
    Advance(4.9);
    EXPECT_EQ(NetworkManager::ConnectionNumber(), number) << "still waiting before 5000 ms";
    Advance(0.2);
    // The number changes either to 0, when a pause is left, or straight to the next attempt's
    // number, when none is; the branch below tells the two apart.
    ASSERT_TRUE(Until([&] { return NetworkManager::ConnectionNumber() != number; }));
    if (nextAfter[i] == 0) {
      ASSERT_TRUE(Until([&] { return NetworkManager::ConnectionNumber() == number + 1; })) << "with the clock still";
      continue;
    }
    EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u);
    AdvanceTo(begun + nextAfter[i] - 0.1);
    PumpFor(Pump(), QUIET);
    EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u) << "too early";
    ASSERT_TRUE(AdvanceToAttempt(0.2));
    // AdvanceToAttempt moves in frames of 0.05 s, so the start is seen at most one frame late; the
    // extra 0.01 is for rounding.
    EXPECT_NEAR(Now() - begun, nextAfter[i], 0.06);
  }
  EXPECT_EQ(connectTimeOuts, 0);
}

// A reconnection that is dropped soon after it was made keeps the back-off
// growing; one that stayed up for the stable time starts it afresh.
TEST_F(NetworkManagerTest, OnlyAConnectionThatStayedUpResetsTheReconnectionBackOff) {
  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  reconnectOnDisconnect = true;
  server.SetConnectMode(loopback::ConnectMode::Refuse);
  server.CloseAll();
  // The drop and a refused attempt; the next one after 0.5 s is refused too.
  // The clock stands still from each attempt's start to its end.
  ASSERT_TRUE(Until([&] { return NetworkManager::ReconnectFailures() == 2; }));
  // Failures are counted through the whole test: the drop is 1, the refusals are 2 and 3, the drop
  // right after the login is 4, and the drop after a long connection is 1 again.
  double begun = Now();
  AdvanceTo(begun + 0.45);
  ASSERT_TRUE(AdvanceToAttempt(0.1));
  begun = Now();
  ASSERT_TRUE(Until([&] { return NetworkManager::ReconnectFailures() == 3; }));

  // The server is back: the attempt 1 s on connects and logs in, and the
  // server drops it at once.
  server.SetConnectMode(loopback::ConnectMode::Accept);
  AdvanceTo(begun + 0.95);
  ASSERT_TRUE(AdvanceToAttempt(0.1));
  ASSERT_TRUE(Until([&] { return loginReplies == 2; }));
  // Login and drop both happen with the clock still, so the attempt's start and the drop share
  // this one time.
  begun = Now();
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return disconnects == 2; }));
  // The short-lived login did not clear the count: the drop adds to the 3 before it, which gives
  // the 2 s pause checked next.
  EXPECT_EQ(NetworkManager::ReconnectFailures(), 4);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u) << "the reconnection waits its 2 s";
  AdvanceTo(begun + 1.9);
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u) << "too early";
  ASSERT_TRUE(AdvanceToAttempt(0.2));
  ASSERT_TRUE(Until([&] { return loginReplies == 3; }));

  // Up for the stable time, then dropped: the reconnection is at once.
  Advance(10.5);
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return disconnects == 3; }));
  ASSERT_TRUE(Until([&] { return loginReplies == 4; })) << "with the clock standing still";
  // The count was cleared while the link stayed up, so this drop is a first failure, which has no
  // pause.
  EXPECT_EQ(NetworkManager::ReconnectFailures(), 1);
  // The first login and three reconnections; refused attempts are not among the accepted ones.
  EXPECT_EQ(server.AcceptedCount(), 4u);
}

TEST(NetworkManagerDelayTest, ThePauseDoublesFromHalfASecondUpToTen) {
  // From the second failure on, the pause is 0.5 s doubled for each further one: failure 6 gives 8
  // s, and failure 7 would give 16 s but is held at 10. The entry for 40 checks that the cap still
  // holds where plain doubling would be enormous.
  const std::pair<int, double> table[] = {{0, 0}, {1, 0}, {2, 0.5}, {3, 1}, {4, 2}, {5, 4}, {6, 8}, {7, 10}, {40, 10}};
  for (auto [failures, delay] : table) EXPECT_DOUBLE_EQ(NetworkManager::ReconnectDelay(failures), delay) << failures;
}

TEST_F(NetworkManagerTest, AChannelMoveLogsInOnTheNewServerWithTheAccountIdAndToken) {
  loopback::FakeGameServer oldServer(GameConfig());
  auto config = GameConfig();
  config.name = "new";
  loopback::FakeGameServer newServer(config);
  LogIn(oldServer);
  // Taken before the move, so the wait below is for the end of this particular connection.
  const auto oldId = *oldServer.LastConnection();

  NetworkManager::ChangeChannel(newServer.Address(), newServer.Port(), "move-token");
  EXPECT_EQ(NetworkManager::CurrentConnectionType(), Type::ChangeChannel);
  EXPECT_EQ(NetworkManager::ChannelChangeToken(), "move-token");
  EXPECT_TRUE(oldServer.WaitForDisconnect(oldId, WAIT));
  auto move = Next(newServer, PacketCode::CHANNEL_MOVE_AUTH, WAIT);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->fields.Integer("account_id"), 77);
  EXPECT_EQ(move->fields.Text("token"), "move-token");
  // Checked after the move packet has arrived, so the link has already made its choice of first
  // packet.
  EXPECT_FALSE(Next(newServer, PacketCode::LOGIN, QUIET)) << "a channel move does not send packet 1";
  EXPECT_EQ(NetworkManager::IpAddress(), newServer.Address());
  EXPECT_EQ(NetworkManager::Port(), newServer.Port());
  EXPECT_EQ(disconnects, 0) << "leaving the old server is no disconnection";
}

// A write the server does not take: the link's write queue reaches its
// bound and the send fails. The link closes, the failure goes to the
// connect server (not through the broken link), then OnDisconnect.
TEST_F(NetworkManagerTest, AFailedSendClosesReportsToTheConnectServerAndRaisesOnDisconnect) {
  engine::GameObject::Create("ConnectServer")->AddComponent<NetworkManagerCSS>();
  NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
  loopback::FakeConnectServer::Config cs;
  cs.keys = TestKeyTables();
  loopback::FakeConnectServer connect(cs);
  NetworkManagerCSS::SetTenantAddress(connect.Address(), connect.Port(), true);
  NetworkManagerCSS::SetReadyForConnection(true);
  NetworkManagerCSS::StartConnection();
  // The link to the connect server has to be ready before the game link breaks, since the failure
  // report travels over it.
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsHandShake(); }));

  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  const auto id = *server.LastConnection();
  // With the server not reading, the socket buffers fill first and then the link's own write
  // queue.
  ASSERT_TRUE(server.StopReading(id));
  const std::string filler(64 * 1024, 'f');
  // Up to 2000 packets of 64 KiB, about 125 MiB, are offered; the loop ends as soon as the drop is
  // seen.
  for (int i = 0; i < 2000 && disconnects == 0; ++i) {
    OutPacket packet = OutPacket::Create(PacketCode::LOADED_WORLD_SCENE);
    packet.AddString(filler);
    NetworkManager::SendPacket(std::move(packet));
    // Frames of zero length let the failure surface and end the loop without moving the link's
    // timers.
    if (i % 16 == 0) Pump().Frame(0);
  }
  ASSERT_TRUE(Until([&] { return disconnects == 1; }));
  EXPECT_FALSE(connectedAtDisconnect) << "closed before the event";
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u);
  // TCP delivers in order, so the server cannot see the close until it has read the data written
  // ahead of it. That backlog is also why the wait below is longer than usual.
  ASSERT_TRUE(server.ResumeReading(id));
  EXPECT_TRUE(server.WaitForDisconnect(id, 30s)) << "the server reads what was written, then the close";

  auto report = Next(connect, 13);
  ASSERT_TRUE(report) << "reported to the connect server";
  EXPECT_NE(report->fields.Text("exception").find("send failed"), std::string::npos);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(server.AcceptedCount(), 1u) << "no reconnection of its own";
}

// A channel-move connection that fails while receiving closes, raises
// OnDisconnect once and starts nothing itself; the reconnection the world
// scene then asks for goes to the new channel with an ordinary login.
TEST_F(NetworkManagerTest, AReceiveFailureOnAChannelMoveConnection) {
  struct Case {
    const char* what;
    bool oversizeFrame;  // else the new server closes
  };
  for (const Case c : {Case{"the new server closes", false}, Case{"a frame above the length limit", true}}) {
    SCOPED_TRACE(c.what);
    // The limit of 4096 bytes is what the 5000-byte packet of the second case exceeds. It is set
    // before either connection is made.
    NetworkManager::SetFrameKeys(TestFrameKeys(4096));
    // Both cases run in one fixture, so the count of drops starts afresh, while logins are counted
    // from `loggedIn`.
    disconnects = 0;
    loopback::FakeGameServer oldServer(GameConfig());
    auto config = GameConfig();
    config.name = "new";
    loopback::FakeGameServer newServer(config);
    const int loggedIn = loginReplies;
    LogIn(oldServer);
    NetworkManager::ChangeChannel(newServer.Address(), newServer.Port(), "move-token");
    ASSERT_TRUE(Next(newServer, PacketCode::CHANNEL_MOVE_AUTH));
    const auto id = *newServer.LastConnection();
    if (c.oversizeFrame) {
      ASSERT_TRUE(newServer.SendPacket(id, PacketCode::ITEM_DEFINES, loopback::Bytes(5000, 0x55)));
    } else {
      ASSERT_TRUE(newServer.CloseConnection(id));
    }
    ASSERT_TRUE(Until([&] { return disconnects == 1; }));
    EXPECT_FALSE(connectedAtDisconnect) << "closed before the event";
    // The drop leaves the type as it was; the Reconnect below is what turns the next login into an
    // ordinary one.
    EXPECT_EQ(NetworkManager::CurrentConnectionType(), Type::ChangeChannel);
    EXPECT_TRUE(newServer.WaitForDisconnect(id, WAIT));
    PumpFor(Pump(), QUIET);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(newServer.AcceptedCount(), 1u) << "no attempt of its own";
    EXPECT_EQ(oldServer.AcceptedCount(), 1u);

    NetworkManager::Reconnect();
    auto login = Next(newServer, PacketCode::LOGIN);
    ASSERT_TRUE(login) << "the reconnection logs in on the new channel";
    // The new server's first connection was the channel move, so the reconnection is its second.
    EXPECT_EQ(login->connection, 2u);
    // One reply from the old server and one for the reconnection; the move itself must not add
    // any.
    ASSERT_TRUE(Until([&] { return loginReplies == loggedIn + 2; }));
    NetworkManager::CloseConnection();
  }
}

TEST_F(NetworkManagerTest, AServerSideCloseRaisesOnDisconnectAndTheLinkReconnects) {
  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  reconnectOnDisconnect = true;  // as the world scene does
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return disconnects == 1; }));
  ASSERT_TRUE(server.WaitForConnections(2, WAIT));
  ASSERT_TRUE(Until([&] { return loginReplies == 2; }));
  ASSERT_TRUE(server.WaitForFrameCount(PacketCode::LOGIN, 2, WAIT));
  auto logins = server.ReceivedFrames(PacketCode::LOGIN);
  // An ASSERT, because the lines below index the second element.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].connection, 2u);
  EXPECT_EQ(logins[1].fields.Text("token"), "login-token");
  // Serials begin at 1 again on the new connection instead of running on from the dropped one.
  EXPECT_EQ(logins[1].serial, 1u);
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(NetworkManager::IsConnected());
}

// Sends made on another thread cross to the main thread by the link's one
// route, are encoded there and reach the server in the order they were made.
TEST_F(NetworkManagerTest, SendsFromAnotherThreadReachTheServerInTheirOrder) {
  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  constexpr int SENDS = 200;
  std::thread worker([] {
    for (int i = 0; i < SENDS; ++i) {
      OutPacket packet = OutPacket::Create(PacketCode::LANGUAGE);
      packet.AddString("language-" + std::to_string(i));
      // Alternates between the two ways of sending, so the order check also shows that they share
      // one queue and cannot overtake each other.
      if (i % 2 == 0) {
        NetworkManager::SendPacket(std::move(packet));
      } else {
        packet.Send();  // through the link's send seam
      }
    }
  });
  // No frame is pumped until the worker has ended, so a send must not wait for the main thread; if
  // it did, this join would hang.
  worker.join();
  ASSERT_TRUE(Until([&] { return server.ReceivedFrames(PacketCode::LANGUAGE).size() == SENDS; }));
  const auto frames = server.ReceivedFrames(PacketCode::LANGUAGE);
  for (int i = 0; i < SENDS; ++i) {
    EXPECT_EQ(frames[static_cast<std::size_t>(i)].fields.Text("language"), "language-" + std::to_string(i));
    // Rising serials show that the frames were encoded in the order of the calls. They need not be
    // consecutive, as another frame may take a number in between.
    if (i > 0) EXPECT_GT(frames[static_cast<std::size_t>(i)].serial, frames[static_cast<std::size_t>(i) - 1].serial);
  }
  EXPECT_TRUE(server.FrameErrors().empty());
}

TEST_F(NetworkManagerTest, PageEventsBypassTheRouterAndPacketsWithoutAConnectionAreLost) {
  std::vector<std::string> pageEvents;
  int routed = 0;
  // Two listeners compete for the same event: this one takes the page's parsed form, the next one
  // the raw packet by its code. Only the first may be called.
  auto page = PacketReceiver::RegisterCallback(
      [&](UIPacket& p) { pageEvents.push_back(p.EventName + "|" + p.EventData); });
  auto router = PacketReceiver::RegisterCallback(PacketCode::UI_EVENT, [&](InPacket&) { ++routed; });

  OutPacket::Create(PacketCode::LOADED_WORLD_SCENE).Send();  // no connection yet
  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  const auto id = *server.LastConnection();
  ASSERT_TRUE(server.SendPacket(id, PacketCode::UI_EVENT, loopback::bodies::UiEvent("server:x", R"({"a":1})")));
  ASSERT_TRUE(Until([&] { return !pageEvents.empty(); }));
  EXPECT_EQ(pageEvents[0], R"(server:x|{"a":1})");
  EXPECT_EQ(routed, 0);
  EXPECT_FALSE(Next(server, PacketCode::LOADED_WORLD_SCENE, QUIET)) << "sent before the connection: lost";

  // Sent from another thread: encoded on the main thread and delivered.
  std::thread([] { OutPacket::Create(PacketCode::LOADED_WORLD_SCENE).Send(); }).join();
  // The packet was handed over by the other thread; this frame lets the main thread encode and
  // send it.
  Pump().Frame(0);
  EXPECT_TRUE(Next(server, PacketCode::LOADED_WORLD_SCENE, WAIT));
}

TEST_F(NetworkManagerTest, OneAttemptAtATimeAndAClosedAttemptStaysClosed) {
  loopback::HangingListener hanging;
  loopback::FakeGameServer other(GameConfig());
  NetworkManager::StartConnection(hanging.Address(), hanging.Port(), true);
  const std::uint64_t first = NetworkManager::ConnectionNumber();
  // The number is set by the call itself, before any frame has been pumped.
  ASSERT_NE(first, 0u);
  NetworkManager::StartConnection(other.Address(), other.Port(), true);
  EXPECT_EQ(NetworkManager::ConnectionNumber(), first) << "a second attempt is refused";
  // The refused call must not replace the address and port of the attempt under way.
  EXPECT_EQ(NetworkManager::Port(), hanging.Port());

  NetworkManager::CloseConnection();
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u);
  // Goes past the 5 s limit, so a time-out left running by the closed attempt would show as a
  // retry or an event.
  Advance(6);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u) << "no retry after a close";
  EXPECT_EQ(connectTimeOuts, 0);
  EXPECT_EQ(disconnects, 0);
  EXPECT_FALSE(other.WaitForConnections(1, QUIET));
}

TEST_F(NetworkManagerTest, AnAttemptThatCannotStartCountsAsAFailedAttempt) {
  // Takes away the keys set by the fixture, so each attempt fails before it reaches a socket. The
  // failures still use up the three tries, without the clock being advanced.
  NetworkManager::SetFrameKeys(nullptr);
  loopback::FakeGameServer server(GameConfig());
  ConnectTo(server);
  ASSERT_TRUE(Until([&] { return connectTimeOuts > 0; }));
  EXPECT_EQ(NetworkManager::ConnectTimeoutAttempts(), 3);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(connectTimeOuts, 1);
  EXPECT_FALSE(server.WaitForConnections(1, QUIET));
}

TEST_F(NetworkManagerTest, QuittingClosesForGood) {
  loopback::FakeGameServer server(GameConfig());
  LogIn(server);
  NetworkManager::HandleApplicationQuitting();
  EXPECT_FALSE(NetworkManager::IsConnected());
  EXPECT_TRUE(server.WaitForDisconnect(*server.LastConnection(), WAIT));
  // After quitting, a request to reconnect must be ignored: the number stays 0 and the server sees
  // no second connection.
  NetworkManager::Reconnect();
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(server.AcceptedCount(), 1u);
}

}  // namespace
