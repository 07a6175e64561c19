// Both server links over the one link core: a server that sends faster than
// the main thread handles is held at the receive budget (reading stops, TCP
// slows the server down), everything arrives once the main thread catches
// up, and the link stays up on the same connection.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/config/client_limits.h"
#include "core/packets/in_packet.h"
#include "engine/objects/game_object.h"
#include "network/link_core.h"
#include "network/login_data.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "network/packet_receiver.h"
#include "network/ui_packet.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/packet_io.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;

// One link as the flood sees it: connect it to its server, count what its
// page-event handlers get, tell whether it is still up.
class LinkUnderFlood {
 public:
  virtual ~LinkUnderFlood() = default;
  virtual loopback::FrameServer& Server() = 0;
  virtual std::uint16_t PageEventCode() const = 0;
  // Gives the test the queue counters and the held state, which both links expose through the same
  // core type.
  virtual const LinkCore& Core() const = 0;
  // Must also tell a link that never dropped from one that dropped and came back, so the
  // implementations combine the current state with an event count.
  virtual bool IsUp() const = 0;
  // Connected (and through its first exchange) on the server's connection.
  virtual void Connect(testkit::FramePump& pump) = 0;
  std::size_t pageEvents = 0;
};

// Needs a live engine, since its constructor creates the game object. Keys, login data and
// subscriptions are all set there, before Connect, so the first reply already finds its handler.
class GameServerLink final : public LinkUnderFlood {
 public:
  GameServerLink() : _server(Config()) {
    engine::GameObject* object = engine::GameObject::Create("Network");
    object->AddComponent<NetworkDispatcher>();
    object->AddComponent<NetworkManager>();
    NetworkManager::SetFrameKeys(TestFrameKeys());
    LoginData::SetAccountData("account-data");
    LoginData::SetJWT("login-token");
    // The login reply marks the end of the first exchange. Connect waits for this count to leave
    // zero.
    _subs += PacketReceiver::RegisterCallback(PacketCode::LOGIN, [this](InPacket&) {
      ++_loginReplies;
      NetworkManager::AbortAuthThread();
    });
    _subs += PacketReceiver::RegisterCallback([this](UIPacket&) { ++pageEvents; });
    _subs += NetworkManager::OnDisconnect().Add([this] { ++_disconnects; });
  }
  loopback::FrameServer& Server() override { return _server; }
  std::uint16_t PageEventCode() const override { return PacketCode::UI_EVENT; }
  const LinkCore& Core() const override { return NetworkManager::Core(); }
  // A drop followed by a reconnect would be connected again but leave _disconnects above zero, so
  // it still counts as down.
  bool IsUp() const override { return NetworkManager::IsConnected() && _disconnects == 0; }
  void Connect(testkit::FramePump& pump) override {
    // The arguments travel untyped as address, then port. Their order and stored types have to
    // suit what HandleConnect takes out.
    NetworkManager::HandleConnect(std::vector<std::any>{std::any(_server.Address()), std::any(_server.Port())});
    // A failed ASSERT leaves only this function, so the caller has to check for a fatal failure
    // itself.
    ASSERT_TRUE(PumpUntil(pump, [&] { return _loginReplies > 0; }));
  }

 private:
  // Static, because it runs in the initialiser list, before the other members exist.
  static loopback::FakeGameServer::Config Config() {
    loopback::FakeGameServer::Config config;
    config.keys = TestKeyTables();
    return config;
  }
  loopback::FakeGameServer _server;
  // The callbacks capture this, so they must not outlive the link. Being declared after _server,
  // the set is destroyed before it.
  engine::SubscriptionSet _subs;
  int _loginReplies = 0;
  int _disconnects = 0;
};

class ConnectServerLink final : public LinkUnderFlood {
 public:
  ConnectServerLink() : _server(Config()) {
    engine::GameObject* object = engine::GameObject::Create("ConnectServer");
    object->AddComponent<NetworkDispatcher>();
    object->AddComponent<NetworkManagerCSS>();
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    _subs += NetworkManagerCSS::RegisterCallback([this](UIPacket&) { ++pageEvents; });
    _subs += NetworkManagerCSS::OnConnect().Add([this] { ++_connects; });
  }
  loopback::FrameServer& Server() override { return _server; }
  std::uint16_t PageEventCode() const override { return PacketCodeCSS::UI_EVENT; }
  const LinkCore& Core() const override { return NetworkManagerCSS::Core(); }
  // A reconnect would raise _connects to 2, so exactly one means this is still the first
  // connection.
  bool IsUp() const override { return NetworkManagerCSS::IsHandShake() && _connects == 1; }
  void Connect(testkit::FramePump& pump) override {
    NetworkManagerCSS::ReceivedData(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(_server.Port()) +
                                    "}");
    // The ready flag is set before the start is requested, and the wait below ends only once the
    // handshake is done.
    NetworkManagerCSS::SetReadyForConnection(true);
    NetworkManagerCSS::StartConnection();
    ASSERT_TRUE(PumpUntil(pump, [] { return NetworkManagerCSS::IsHandShake(); }));
  }

 private:
  static loopback::FakeConnectServer::Config Config() {
    loopback::FakeConnectServer::Config config;
    config.keys = TestKeyTables();
    // Has to match the address written into the JSON text in Connect.
    config.address = "127.0.0.1";
    return config;
  }
  loopback::FakeConnectServer _server;
  engine::SubscriptionSet _subs;
  int _connects = 0;
};

struct FloodCase {
  const char* name;
  // A factory rather than a finished link: cases are registered before any test runs, while a link
  // needs the engine and the installed limits.
  std::function<std::unique_ptr<LinkUnderFlood>()> link;
  std::size_t bodyText;  // bytes of the page event's data text
  std::size_t frames;
  std::int64_t budget;
};

// Lets GoogleTest print a case by its name when it reports a parameter.
std::ostream& operator<<(std::ostream& os, const FloodCase& c) { return os << c.name; }

std::unique_ptr<LinkUnderFlood> Game() { return std::make_unique<GameServerLink>(); }
std::unique_ptr<LinkUnderFlood> Connect() { return std::make_unique<ConnectServerLink>(); }

class LinkFloodTest : public ::testing::TestWithParam<FloodCase> {
 protected:
  // Holds the engine. The link is a local of the test body, so it is gone before this is torn
  // down.
  utilities_test::Env env;
};

TEST_P(LinkFloodTest, IsHeldAtTheReceiveBudgetAndTheLinkStaysUp) {
  const FloodCase& c = GetParam();
  ClientLimits limits;
  limits.receiveQueueBytes = c.budget;
  // Installed before the link is created, so the small budget already applies whenever the link
  // looks it up.
  ClientLimits::Install(limits);
  std::unique_ptr<LinkUnderFlood> link = c.link();
  testkit::FramePump& pump = env.engine.pump;
  link->Connect(pump);
  // Stops here if Connect failed, since its own ASSERT could not end this test.
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(link->Server().WaitForConnections(1, WAIT));
  // The wait above guarantees a connection to take the id from. The id is kept to prove at the end
  // that the same connection is still open.
  const auto id = *link->Server().LastConnection();

  const loopback::Bytes body = loopback::bodies::UiEvent("server:flood", std::string(c.bodyText, 'x'));
  // Returns while frames are still being written. Waiting for them all here would never end, as no
  // frame is pumped to empty the queue.
  ASSERT_TRUE(link->Server().Flood(id, link->PageEventCode(), body, c.frames));
  const LinkCore& core = link->Core();
  ASSERT_TRUE(PollUntil([&] { return core.IsReceiveHeld(); }))
      << "no frames run meanwhile; " << core.ReceiveQueuedBytes() << " bytes wait";
  EXPECT_FALSE(link->Server().WaitForFloodWritten(c.frames, QUIET)) << "the server is slowed down";
  // At most one read beyond the budget, counting each frame's overhead.
  const std::int64_t perFrame = static_cast<std::int64_t>(body.size()) + ReceivePath::PACKET_OVERHEAD_BYTES;
  // If one page event is larger than the read buffer, the division gives 0 and the added 2 still
  // allows two frames beyond the budget.
  const std::int64_t framesPerRead = static_cast<std::int64_t>(ReceivePath::BUFFER_SIZE) /
                                         static_cast<std::int64_t>(body.size() + 12) + 2;
  const std::int64_t bound = c.budget + framesPerRead * perFrame;
  EXPECT_LE(core.ReceiveQueuedBytes(), bound);
  // Holding starts only after the budget has been passed, so the queue sits just above it, not
  // below.
  EXPECT_GT(core.ReceiveQueuedBytes(), c.budget);

  // Pumping frames drains the queue, which lets reading resume and in turn frees the server's
  // blocked writes. This repeats until every event has arrived.
  ASSERT_TRUE(PumpUntil(pump, [&] { return link->pageEvents == c.frames; }, 60s));
  EXPECT_TRUE(link->Server().WaitForFloodWritten(c.frames, WAIT));
  // The peak covers every hold and resume of the run, where the earlier check saw only the first
  // hold.
  EXPECT_LE(core.PeakReceiveQueuedBytes(), bound);
  EXPECT_EQ(core.ReceiveQueuedBytes(), 0);
  EXPECT_FALSE(core.IsReceiveHeld());
  EXPECT_TRUE(link->IsUp());
  EXPECT_TRUE(link->Server().IsOpen(id));
}

// The large cases send 512 times 65536 bytes of text, 32 times their budget. The tiny ones send
// 100000 one-character texts against 65536 bytes, so they fail if the overhead per packet is not
// counted. The case names become part of the test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    BothLinks, LinkFloodTest,
    ::testing::Values(
        // 32 MiB of large page events against a 1 MiB budget.
        FloodCase{"GameServerLargeFrames", Game, 64 * 1024, 512, 1 << 20},
        FloodCase{"ConnectServerLargeFrames", Connect, 64 * 1024, 512, 1 << 20},
        // Many tiny frames: their overhead alone fills a small budget.
        FloodCase{"GameServerTinyFrames", Game, 1, 100000, 64 * 1024},
        FloodCase{"ConnectServerTinyFrames", Connect, 1, 100000, 64 * 1024}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
