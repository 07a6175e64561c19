#include "network/network_manager_css.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/in_packet.h"
#include "core/logger.h"
#include "core/out_packet.h"
#include "engine/game_object.h"
#include "network/packet_code_css.h"
#include "network/tcp_receive.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/frame_test_keys.h"

namespace {

using utilities_test::Env;

struct Sent {
  std::uint16_t code;
  std::string firstString;
};

// A transport that decodes what it is given, as the server would.
class FakeSocket final : public NetworkManagerCSS::Socket {
 public:
  FakeSocket() : _receiver(TestFrameKeys()) {
    _sub = _receiver.RecivedPacket.Add([this](InPacket& p) { frames.push_back({p.Code(), p.GetString()}); });
  }
  void Write(OutPacket frame, WriteDone done) override {
    writerThreads.push_back(std::this_thread::get_id());
    _receiver.WriteData(frame.AsSegment());
    if (failWrites) {
      done(std::make_exception_ptr(std::runtime_error("broken pipe")));
    } else {
      pending.push_back(std::move(done));
    }
  }
  void Shutdown() noexcept override { ++shutdowns; }
  // Completes the writes still open.
  void CompleteAll() {
    for (auto& d : pending) d(nullptr);
    pending.clear();
  }
  std::vector<std::uint16_t> Codes() const {
    std::vector<std::uint16_t> out;
    for (const Sent& s : frames) out.push_back(s.code);
    return out;
  }

  std::vector<Sent> frames;
  std::vector<std::thread::id> writerThreads;
  std::vector<WriteDone> pending;
  bool failWrites = false;
  int shutdowns = 0;

 private:
  TcpReceive _receiver;
  engine::Subscription _sub;
};

OutPacket Packet(std::uint16_t code, const std::string& text = "") {
  OutPacket p(code, OutPacket::DEFAULT_CAPACITY);
  p.AddString(text);
  return p;
}

InPacket ServerHandshake() { return InPacket(PacketCodeCSS::CONNECT_SUCCESS, 0); }

class NetworkManagerCSSTest : public ::testing::Test {
 protected:
  NetworkManagerCSSTest() {
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    NetworkManagerCSS::SetConnectionRequest([this] { ++connectionRequests; });
    NetworkManagerCSS::SetClientInformationWriter([](OutPacket& p, const std::string& json) {
      p.AddString("client-info:" + json);
    });
  }
  // Connected and handshaken on a fresh socket.
  std::shared_ptr<FakeSocket> Connect(bool handshake = true) {
    auto socket = std::make_shared<FakeSocket>();
    NetworkManagerCSS::HandleConnectSuccess(socket);
    if (handshake) {
      InPacket hello = ServerHandshake();
      NetworkManagerCSS::HandleOnConnectServiceSuccess(hello);
    }
    return socket;
  }

  Env env;
  int connectionRequests = 0;
};

TEST_F(NetworkManagerCSSTest, BeforeTheHandshakeOnePacketPerCodeWaits) {
  NetworkManagerCSS::SetReadyForConnection(true);
  NetworkManagerCSS::SendPacket(Packet(37, "first page event"));
  NetworkManagerCSS::SendPacket(Packet(13, "report"));
  NetworkManagerCSS::SendPacket(Packet(37, "second page event"));
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37, 13}));
  EXPECT_EQ(utilities_test::BodyOf(NetworkManagerCSS::SendQueue().front()).GetString(), "first page event");
  EXPECT_EQ(connectionRequests, 1) << "the first send starts a connection; the attempt is then under way";
  EXPECT_TRUE(NetworkManagerCSS::IsConnecting());

  NetworkManagerCSS::SetUserDataConnectJson(R"({"connect_ip":"10.0.0.1"})");
  auto socket = Connect();
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 37, 13}));
  EXPECT_EQ(socket->frames[0].firstString, R"(client-info:{"connect_ip":"10.0.0.1"})");
  EXPECT_EQ(socket->frames[1].firstString, "first page event");
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
  EXPECT_TRUE(NetworkManagerCSS::QueuedCodes().empty());
}

TEST_F(NetworkManagerCSSTest, NoConnectionIsStartedBeforeTheLinkIsReady) {
  NetworkManagerCSS::SendPacket(Packet(13));
  EXPECT_EQ(connectionRequests, 0);
  EXPECT_FALSE(NetworkManagerCSS::IsConnecting());
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes().size(), 1u);
}

TEST_F(NetworkManagerCSSTest, HandshakenPacketsGoOutAtOnceInOrder) {
  auto socket = Connect();
  NetworkManagerCSS::SendPacket(Packet(24, "English"));
  NetworkManagerCSS::SendPacket(Packet(37, "a"));
  NetworkManagerCSS::SendPacket(Packet(37, "b"));
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 24, 37, 37}));
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
  socket->CompleteAll();
  EXPECT_TRUE(NetworkManagerCSS::IsConnected());
}

TEST_F(NetworkManagerCSSTest, TheHandshakePacketBypassesTheQueue) {
  NetworkManagerCSS::SendPacket(Packet(100));
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty()) << "no socket: dropped, never queued";
  auto socket = Connect(false);
  NetworkManagerCSS::SendPacket(Packet(100, "direct"));
  NetworkManagerCSS::SendPacket(Packet(37));
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100}));
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37}));
}

TEST_F(NetworkManagerCSSTest, TheServerHandshakeTwiceAnswersTwice) {
  auto socket = Connect();
  InPacket again = ServerHandshake();
  NetworkManagerCSS::HandleOnConnectServiceSuccess(again);
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 100}));
}

TEST_F(NetworkManagerCSSTest, HandshakenWithoutSocketDropsSilently) {
  Connect();
  NetworkManagerCSS::CloseConnection(false);
  InPacket hello = ServerHandshake();
  NetworkManagerCSS::HandleOnConnectServiceSuccess(hello);  // a late handshake, no socket any more
  NetworkManagerCSS::SendPacket(Packet(37));
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
}

TEST_F(NetworkManagerCSSTest, TheQueueSurvivesClosesAndOnlyTheHandshakeEmptiesIt) {
  auto first = Connect(false);
  NetworkManagerCSS::SendPacket(Packet(27, "bundle"));
  NetworkManagerCSS::CloseConnection(true);
  EXPECT_EQ(first->shutdowns, 1);
  EXPECT_FALSE(NetworkManagerCSS::IsConnected());
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{27}));

  NetworkManagerCSS::SetReadyForConnection(true);
  env.engine.pump.Frame();
  EXPECT_EQ(connectionRequests, 1) << "a close with reconnect starts a new attempt in the next frame";
  auto second = Connect();
  EXPECT_EQ(second->Codes(), (std::vector<std::uint16_t>{100, 27}));
  EXPECT_TRUE(first->frames.empty());
}

TEST_F(NetworkManagerCSSTest, CleanQueueEmptiesQueueAndCodes) {
  NetworkManagerCSS::SendPacket(Packet(37));
  NetworkManagerCSS::CleanQueue();
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
  NetworkManagerCSS::SendPacket(Packet(37, "again"));
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37})) << "the code may wait again";
}

TEST_F(NetworkManagerCSSTest, AFailedWriteClosesTheLinkAndItsReportWaitsForTheNextHandshake) {
  NetworkManagerCSS::SetReadyForConnection(true);
  auto socket = Connect();
  socket->failWrites = true;
  NetworkManagerCSS::SendPacket(Packet(24, "English"));
  EXPECT_TRUE(NetworkManagerCSS::IsConnected()) << "the failure is handled on the main thread, next frame";

  env.engine.pump.Frame();
  EXPECT_FALSE(NetworkManagerCSS::IsConnected());
  EXPECT_EQ(socket->shutdowns, 1);
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{13}));
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 24})) << "the report does not go out on the failing link";
  const auto reports = utilities_test::QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "std::runtime_error: broken pipe");

  env.engine.pump.Frames(3);
  EXPECT_EQ(connectionRequests, 1);
  auto next = Connect();
  EXPECT_EQ(next->Codes(), (std::vector<std::uint16_t>{100, 13}));
}

TEST_F(NetworkManagerCSSTest, ALateFailureOfAnOldConnectionLeavesTheNewOneAlone) {
  auto old = Connect();
  old->CompleteAll();
  NetworkManagerCSS::SendPacket(Packet(24));
  NetworkManagerCSS::CloseConnection(false);
  auto current = Connect();
  for (auto& done : old->pending) done(std::make_exception_ptr(std::runtime_error("reset by peer")));
  old->pending.clear();
  env.engine.pump.Frame();
  EXPECT_TRUE(NetworkManagerCSS::IsConnected());
  EXPECT_EQ(current->shutdowns, 0);
  // Its report goes out on the working connection.
  EXPECT_EQ(current->Codes(), (std::vector<std::uint16_t>{100, 13}));
}

TEST_F(NetworkManagerCSSTest, SendsFromOtherThreadsAreEncodedOnTheMainThread) {
  auto socket = Connect();
  std::thread worker([] {
    NetworkManagerCSS::SendPacket(Packet(37, "from a worker"));
    Logger::LogException("worker report");
  });
  worker.join();
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100}));
  env.engine.pump.Frame();
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 37, 13}));
  for (const auto& id : socket->writerThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(NetworkManagerCSSTest, TheLinkComponentTakesOutPacketSendsAndTheQuitNotice) {
  EXPECT_FALSE(OutPacket::Create(37).SendCSS()) << "no link yet";
  auto* link = engine::GameObject::Create("Network")->AddComponent<NetworkManagerCSS>();
  EXPECT_TRUE(OutPacket::Create(37).SendCSS());
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37}));

  NetworkManagerCSS::SetReadyForConnection(true);
  auto socket = Connect(false);
  env.app.Quit();
  EXPECT_EQ(socket->shutdowns, 1);
  EXPECT_FALSE(NetworkManagerCSS::IsConnected());
  env.engine.pump.Frames(2);
  EXPECT_EQ(connectionRequests, 0) << "no reconnection after quit";

  engine::DestroyImmediate(link->GetGameObject());
  EXPECT_FALSE(OutPacket::Create(37).SendCSS()) << "the sink goes with the component";
}

TEST_F(NetworkManagerCSSTest, WithoutFrameKeysNothingCanBeFramed) {
  NetworkManagerCSS::SetFrameKeys(nullptr);
  auto socket = Connect();
  EXPECT_TRUE(socket->frames.empty());
}

}  // namespace
