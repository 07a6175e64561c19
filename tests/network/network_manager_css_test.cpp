/*
 * Tests the connect-server link without sockets. A test plays the network: it hands a fake
 * transport to the link as a finished connection, calls the handshake handler and passes in
 * packets as if they had arrived. The fake decodes what the link writes, so checks are made on
 * packet codes and texts in the order sent. Results of writes and sends from other threads wait in
 * the dispatcher until a frame is pumped, which lets a test look at the state before and after
 * that step.
 */
#include "network/network_manager_css.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "core/config/tenant_database.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "network/client_information.h"
#include "network/network_dispatcher.h"
#include "network/packet_code_css.h"
#include "network/tcp_receive.h"
#include "network/ui_packet.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/frame_test_keys.h"

namespace {

using utilities_test::Env;

// A decoded frame, reduced to its code and the first string of its body. The string tells apart
// packets that share a code.
struct Sent {
  std::uint16_t code;
  std::string firstString;
};

// A transport that decodes what it is given, as the server would.
class FakeSocket final : public NetworkManagerCSS::Socket {
 public:
  // Uses the same test keys that the fixture gives the link, so the frames the link encodes can be
  // decoded here.
  FakeSocket() : _receiver(TestFrameKeys()) {
    // A string is read from each frame without a check, so packets sent in these tests begin their
    // body with one.
    _sub = _receiver.RecivedPacket.Add([this](InPacket& p) { frames.push_back({p.Code(), p.GetString()}); });
  }
  // The frame is decoded and recorded even when the write is set to fail, so a failed packet still
  // appears in Codes(). A failure is reported from inside the call; a success stays open until
  // CompleteAll, which lets a test decide when, or whether, a write ends.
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
    // A null exception pointer tells the link that the write succeeded.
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
  // Declared before the subscription to it, so that the subscription is released first when the
  // socket is destroyed.
  TcpReceive _receiver;
  engine::Subscription _sub;
};

// Adds the string even when it is empty, since FakeSocket reads one from every frame.
OutPacket Packet(std::uint16_t code, const std::string& text = "") {
  OutPacket p(code, OutPacket::DEFAULT_CAPACITY);
  p.AddString(text);
  return p;
}

InPacket ServerHandshake() { return InPacket(PacketCodeCSS::CONNECT_SUCCESS, 0); }

// A packet from the server whose body is these strings.
InPacket FromServer(std::uint16_t code, std::initializer_list<std::string> texts = {}) {
  OutPacket p(code, OutPacket::DEFAULT_CAPACITY);
  for (const std::string& text : texts) p.AddString(text);
  return utilities_test::BodyOf(p);
}

class NetworkManagerCSSTest : public ::testing::Test {
 protected:
  NetworkManagerCSSTest() {
    // The link's results and other threads' sends reach the main thread through it.
    engine::GameObject::Create("Dispatcher")->AddComponent<NetworkDispatcher>();
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    // Replaces the opening of a real connection with a counter. No result follows by itself: the
    // link stays in the connecting state until a test calls Connect.
    NetworkManagerCSS::SetConnectionRequest([this] { ++connectionRequests; });
    // Puts one recognisable string in place of the real client information, so a test can see
    // which user data was used.
    NetworkManagerCSS::SetClientInformationWriter([](OutPacket& p, const std::string& json) {
      p.AddString("client-info:" + json);
    });
  }
  // Connected and handshaken on a fresh socket.
  std::shared_ptr<FakeSocket> Connect(bool handshake = true) {
    auto socket = std::make_shared<FakeSocket>();
    // From here the link counts as connected. With handshake set to false it stays in this state,
    // in which ordinary packets are queued.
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

// While packets wait, the first one of a code is kept and later ones of that code are dropped. The
// handshake then sends the client information followed by the queue, and clears both the packets
// and the list of waiting codes.
TEST_F(NetworkManagerCSSTest, BeforeTheHandshakeOnePacketPerCodeWaits) {
  NetworkManagerCSS::SetReadyForConnection(true);
  NetworkManagerCSS::SendPacket(Packet(37, "first page event"));
  NetworkManagerCSS::SendPacket(Packet(13, "report"));
  NetworkManagerCSS::SendPacket(Packet(37, "second page event"));
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37, 13}));
  EXPECT_EQ(utilities_test::BodyOf(NetworkManagerCSS::SendQueue().front()).GetString(), "first page event");
  // Three sends ask for one connection: the first marks the attempt as under way, and the others
  // find it so.
  EXPECT_EQ(connectionRequests, 1) << "the first send starts a connection; the attempt is then under way";
  EXPECT_TRUE(NetworkManagerCSS::IsConnecting());

  // Set before the handshake, because the client information is written at that moment from the
  // text stored then.
  NetworkManagerCSS::SetUserDataConnectJson(R"({"connect_ip":"10.0.0.1"})");
  auto socket = Connect();
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 37, 13}));
  EXPECT_EQ(socket->frames[0].firstString, R"(client-info:{"connect_ip":"10.0.0.1"})");
  EXPECT_EQ(socket->frames[1].firstString, "first page event");
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
  EXPECT_TRUE(NetworkManagerCSS::QueuedCodes().empty());
}

// The packet is kept although no connection is asked for, so it can go out once the link is ready
// and handshaken.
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
  // Both packets with code 37 go out. The rule of one per code holds for the waiting queue, not
  // for a link that has had its handshake.
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 24, 37, 37}));
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
  // Reports the open writes as successful, which must leave the link connected.
  socket->CompleteAll();
  EXPECT_TRUE(NetworkManagerCSS::IsConnected());
}

// Code 100 goes straight to the socket whatever the handshake state. If it waited in the queue it
// would be sent later as an ordinary packet, besides the client information of the new connection.
TEST_F(NetworkManagerCSSTest, TheHandshakePacketBypassesTheQueue) {
  NetworkManagerCSS::SendPacket(Packet(100));
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty()) << "no socket: dropped, never queued";
  auto socket = Connect(false);
  NetworkManagerCSS::SendPacket(Packet(100, "direct"));
  // Sent on the same link in the same state as the packet above, but this one has to wait for the
  // handshake.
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

// The late greeting marks the link as handshaken although its socket is gone. A packet sent in
// that state is neither written nor queued.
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
  // Closes with a reconnect wanted. The socket is shut down once and the waiting packet stays for
  // the next connection.
  NetworkManagerCSS::CloseConnection(true);
  EXPECT_EQ(first->shutdowns, 1);
  EXPECT_FALSE(NetworkManagerCSS::IsConnected());
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{27}));

  // The link becomes ready after the close but before the frame in which the retry is due, so the
  // request is made there and not inside CloseConnection.
  NetworkManagerCSS::SetReadyForConnection(true);
  env.engine.pump.Frame();
  EXPECT_EQ(connectionRequests, 1) << "a close with reconnect starts a new attempt in the next frame";
  auto second = Connect();
  EXPECT_EQ(second->Codes(), (std::vector<std::uint16_t>{100, 27}));
  EXPECT_TRUE(first->frames.empty());
}

// The packets and their codes must be cleared together. A code left behind would make the link
// refuse the next packet of that code as a duplicate.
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
  // Set after Connect, so the client information goes out normally and the next packet is the
  // first to fail.
  socket->failWrites = true;
  NetworkManagerCSS::SendPacket(Packet(24, "English"));
  EXPECT_TRUE(NetworkManagerCSS::IsConnected()) << "the failure is handled on the main thread, next frame";

  // The link closes before the report is sent. The report, code 13, therefore finds no connection
  // and joins the queue instead of going out on the link that just failed.
  env.engine.pump.Frame();
  EXPECT_FALSE(NetworkManagerCSS::IsConnected());
  EXPECT_EQ(socket->shutdowns, 1);
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{13}));
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 24})) << "the report does not go out on the failing link";
  const auto reports = utilities_test::QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  // The report's text is the exception's type name followed by its message.
  EXPECT_EQ(reports[0].text, "std::runtime_error: broken pipe");

  // Extra frames show that the failure leads to one request and not to one in each frame.
  env.engine.pump.Frames(3);
  EXPECT_EQ(connectionRequests, 1);
  auto next = Connect();
  EXPECT_EQ(next->Codes(), (std::vector<std::uint16_t>{100, 13}));
}

TEST_F(NetworkManagerCSSTest, ALateFailureOfAnOldConnectionLeavesTheNewOneAlone) {
  auto old = Connect();
  // Finishes the client information's write, so that the packet sent next is the one write still
  // open on the old connection.
  old->CompleteAll();
  NetworkManagerCSS::SendPacket(Packet(24));
  NetworkManagerCSS::CloseConnection(false);
  auto current = Connect();
  // The old write fails when the new connection is already in use. The result has to be matched to
  // the socket it came from; otherwise it would shut down the working one.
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
  // The worker has finished before the check, so the missing frames are not a matter of timing:
  // they are waiting for the main thread.
  worker.join();
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100}));
  env.engine.pump.Frame();
  // Both calls arrive in the order the worker made them, first the packet and then the report.
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 37, 13}));
  for (const auto& id : socket->writerThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Sends and reports from another thread take the one route to the main
// thread, whichever way they are made (the link's call or the send seam),
// and arrive in the order the thread made them.
TEST_F(NetworkManagerCSSTest, SendsFromAnotherThreadArriveInTheirOrderThroughTheOneRoute) {
  auto socket = Connect();
  constexpr int SENDS = 300;
  std::thread worker([] {
    for (int i = 0; i < SENDS; ++i) {
      // Every third send goes through OutPacket and the others through the link: of 300, 100 have
      // code 24 and 200 have code 37. Two separate routes to the main thread could mix up the
      // numbers in the texts.
      if (i % 3 == 2) {
        OutPacket packet = Packet(24, std::to_string(i));
        packet.SendCSS();
      } else {
        NetworkManagerCSS::SendPacket(Packet(37, std::to_string(i)));
      }
    }
    Logger::LogException("worker report");
  });
  worker.join();
  EXPECT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100})) << "nothing is written off the main thread";
  env.engine.pump.Frame();
  // The 300 sends, plus the client information in front and the report at the end, make 302
  // frames.
  ASSERT_EQ(socket->frames.size(), static_cast<std::size_t>(SENDS + 2));
  for (int i = 0; i < SENDS; ++i) {
    // The offset of 1 skips the client information, so the send numbered 0 is found at index 1.
    const Sent& sent = socket->frames[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(sent.code, i % 3 == 2 ? 24 : 37) << i;
    EXPECT_EQ(sent.firstString, std::to_string(i));
  }
  EXPECT_EQ(socket->frames.back().code, 13);
  for (const auto& id : socket->writerThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(NetworkManagerCSSTest, TheLinkComponentTakesOutPacketSendsAndTheQuitNotice) {
  // Removes what the test engine has set up for these sends, so that the first SendCSS finds
  // nobody to take the packet and returns false.
  env.engine.DropConnectServerSends();
  EXPECT_FALSE(OutPacket::Create(37).SendCSS()) << "no link yet";
  auto* link = engine::GameObject::Create("Network")->AddComponent<NetworkManagerCSS>();
  // True means that the link took the packet, not that it was sent: with no handshake yet it goes
  // to the queue.
  EXPECT_TRUE(OutPacket::Create(37).SendCSS());
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37}));

  // Ready is set so that a reconnection would be possible. The missing request after Quit is then
  // due to the quit and not to a link that was not ready.
  NetworkManagerCSS::SetReadyForConnection(true);
  auto socket = Connect(false);
  env.app.Quit();
  EXPECT_EQ(socket->shutdowns, 1);
  EXPECT_FALSE(NetworkManagerCSS::IsConnected());
  env.engine.pump.Frames(2);
  EXPECT_EQ(connectionRequests, 0) << "no reconnection after quit";

  // Destroying the object takes the component with it, and with that the sink, so the last send is
  // refused as the first one was.
  engine::DestroyImmediate(link->GetGameObject());
  EXPECT_FALSE(OutPacket::Create(37).SendCSS()) << "the sink goes with the component";
}

// The handshake runs as usual, but without keys the client information cannot be turned into a
// frame, and nothing reaches the socket.
TEST_F(NetworkManagerCSSTest, WithoutFrameKeysNothingCanBeFramed) {
  NetworkManagerCSS::SetFrameKeys(nullptr);
  auto socket = Connect();
  EXPECT_TRUE(socket->frames.empty());
}

// ---- receiving ---------------------------------------------------------------------

TEST_F(NetworkManagerCSSTest, PacketsGoToTheHandlersOfTheirCode) {
  std::vector<std::string> bundles;
  std::vector<std::string> logins;
  // A handler stays registered as long as its subscription lives, so the token has to be kept for
  // the length of the test.
  engine::Subscription bundle = NetworkManagerCSS::RegisterCallback(
      PacketCodeCSS::BUNDLE_DATA, [&](InPacket& p) { bundles.push_back(p.GetString()); });
  engine::Subscription second = NetworkManagerCSS::RegisterCallback(
      PacketCodeCSS::BUNDLE_DATA, [&](InPacket&) { bundles.push_back("second handler"); });
  engine::Subscription login =
      NetworkManagerCSS::RegisterCallback(PacketCodeCSS::LOGIN, [&](InPacket& p) { logins.push_back(p.GetString()); });

  InPacket announced = FromServer(PacketCodeCSS::BUNDLE_DATA, {"maps"});
  NetworkManagerCSS::ReceivePacket(announced);
  InPacket unhandled = FromServer(PacketCodeCSS::DEEPLINK_METRICS_LOGIN, {"nobody"});
  NetworkManagerCSS::ReceivePacket(unhandled);
  // Both handlers of the code ran, in the order of registration, and the login handler did not.
  EXPECT_EQ(bundles, (std::vector<std::string>{"maps", "second handler"}));
  EXPECT_TRUE(logins.empty());
  EXPECT_TRUE(utilities_test::QueuedReports().empty()) << "a packet nobody handles is dropped quietly";

  second.Reset();
  InPacket again = FromServer(PacketCodeCSS::BUNDLE_DATA, {"items"});
  NetworkManagerCSS::ReceivePacket(again);
  EXPECT_EQ(bundles.back(), "items");
  // Two entries came from the first packet and one from the second, after the second handler had
  // been removed.
  EXPECT_EQ(bundles.size(), 3u) << "a dropped token removes its handler";
}

TEST_F(NetworkManagerCSSTest, AThrowingHandlerIsReportedAndTheLinkGoesOn) {
  auto socket = Connect();
  int calls = 0;
  engine::Subscription sub = NetworkManagerCSS::RegisterCallback(PacketCodeCSS::UPDATE_DATA, [&](InPacket&) {
    // Throws on the first call and returns normally on the second, which shows that the failed
    // handler is still registered.
    if (++calls == 1) throw std::runtime_error("bad update data");
  });
  InPacket first = FromServer(PacketCodeCSS::UPDATE_DATA);
  EXPECT_NO_THROW(NetworkManagerCSS::ReceivePacket(first));
  InPacket second = FromServer(PacketCodeCSS::UPDATE_DATA);
  NetworkManagerCSS::ReceivePacket(second);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(NetworkManagerCSS::IsConnected());
  // Reported with sending on: the report goes out on the link.
  ASSERT_EQ(socket->Codes(), (std::vector<std::uint16_t>{100, 13}));
  EXPECT_EQ(socket->frames[1].firstString, "std::runtime_error: bad update data");
}

TEST_F(NetworkManagerCSSTest, AHandlerMayDropItsOwnTokenWhileItRuns) {
  int calls = 0;
  // Declared before it is assigned, because the handler captures it by reference and resets it
  // from inside its own call. The link has to cope with a handler that is removed while it runs,
  // and the second notice must no longer reach it.
  engine::Subscription sub;
  sub = NetworkManagerCSS::RegisterCallback(PacketCodeCSS::IN_APP_UPDATE, [&](InPacket&) {
    ++calls;
    sub.Reset();
  });
  for (int i = 0; i < 2; ++i) {
    InPacket notice = FromServer(PacketCodeCSS::IN_APP_UPDATE);
    NetworkManagerCSS::ReceivePacket(notice);
  }
  EXPECT_EQ(calls, 1);
}

// Page events have their own kind of handler, which gets the event's name and data already read
// from the two strings of the body. A handler registered for the UI_EVENT code is passed over,
// even when no page handler exists yet.
TEST_F(NetworkManagerCSSTest, PageEventsGoToThePageEventHandlersOnly) {
  int codeHandlerCalls = 0;
  engine::Subscription byCode =
      NetworkManagerCSS::RegisterCallback(PacketCodeCSS::UI_EVENT, [&](InPacket&) { ++codeHandlerCalls; });
  InPacket early = FromServer(PacketCodeCSS::UI_EVENT, {"server:login.result", "{}"});
  NetworkManagerCSS::ReceivePacket(early);  // no page yet: dropped

  std::vector<std::pair<std::string, std::string>> events;
  engine::Subscription page = NetworkManagerCSS::RegisterCallback(
      [&](UIPacket& ui) { events.emplace_back(ui.EventName, ui.EventData); });
  InPacket event = FromServer(PacketCodeCSS::UI_EVENT, {"server:login.result", R"({"ok":true})"});
  NetworkManagerCSS::ReceivePacket(event);
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"server:login.result", R"({"ok":true})"}}));
  EXPECT_EQ(codeHandlerCalls, 0);
}

TEST_F(NetworkManagerCSSTest, APageEventHandlersFailureReachesTheDispatcher) {
  auto* carrier = engine::GameObject::Create("Dispatch");
  carrier->AddComponent<NetworkDispatcher>();
  engine::Subscription page =
      NetworkManagerCSS::RegisterCallback([](UIPacket&) { throw std::runtime_error("page handler failed"); });
  InPacket direct = FromServer(PacketCodeCSS::UI_EVENT, {"server:x", ""});
  // Unlike a handler registered by code, whose exception the link catches and reports, a page
  // handler's exception passes through ReceivePacket to the caller.
  EXPECT_THROW(NetworkManagerCSS::ReceivePacket(direct), std::runtime_error) << "the link does not catch it";
  EXPECT_TRUE(utilities_test::QueuedReports().empty());

  // Run from the dispatcher, the same exception is caught there and becomes a report, so the frame
  // below completes normally.
  NetworkDispatcher::Enqueue([] {
    InPacket event = FromServer(PacketCodeCSS::UI_EVENT, {"server:x", ""});
    NetworkManagerCSS::ReceivePacket(event);
  });
  env.engine.pump.Frame();
  const auto reports = utilities_test::QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "std::runtime_error: page handler failed");
}

TEST_F(NetworkManagerCSSTest, HandlersOfTheHandshakeRunAfterTheClientInformationWentOut) {
  auto socket = Connect(false);
  NetworkManagerCSS::SendPacket(Packet(27, "bundle request"));
  std::vector<std::uint16_t> sentWhenCalled;
  bool handshakenWhenCalled = false;
  // Records the state at the moment of the call. Looking after ReceivePacket returns could not
  // tell whether the handler ran before or after the client information and the queue were sent.
  engine::Subscription sub = NetworkManagerCSS::RegisterCallback(PacketCodeCSS::CONNECT_SUCCESS, [&](InPacket&) {
    handshakenWhenCalled = NetworkManagerCSS::IsHandShake();
    sentWhenCalled = socket->Codes();
  });
  InPacket hello = ServerHandshake();
  NetworkManagerCSS::ReceivePacket(hello);
  EXPECT_TRUE(handshakenWhenCalled);
  EXPECT_EQ(sentWhenCalled, (std::vector<std::uint16_t>{100, 27}));
}

// ---- failures and addresses ----------------------------------------------------------

TEST_F(NetworkManagerCSSTest, OneConnectionCountsAsOneFailureHoweverOftenItFails) {
  NetworkManagerCSS::SetReadyForConnection(true);
  auto socket = Connect();
  socket->failWrites = true;
  // Its send side fails twice, then its receive side closes it as well.
  NetworkManagerCSS::SendPacket(Packet(24));
  NetworkManagerCSS::SendPacket(Packet(37));
  NetworkManagerCSS::HandleSendError();
  NetworkManagerCSS::CloseConnection(true);
  // The two failed writes are handled in this frame, after the two direct calls have already
  // closed the link. They belong to a connection whose failure is already counted, so they add
  // nothing.
  env.engine.pump.Frame();
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 1);
  EXPECT_EQ(connectionRequests, 1) << "one retry";

  // The retry's own failure is the next one.
  Connect(false);
  NetworkManagerCSS::CloseConnection(true);
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 2);
}

class TenantRecordTest : public NetworkManagerCSSTest {
 protected:
  // Makes the given record the current tenant and hands it to a SceneLoader, through which the
  // link finds it. The current context is used instead of the fixture's env because one test
  // creates a fresh environment for each of its cases.
  void UseTenant(const std::string& record) {
    auto& assets = engine::Context::Current().Assets();
    auto* tenant = assets.Create<TenantDatabase>("tenant");
    tenant->ReadConfig(nlohmann::json::parse(record), "tenants.tenant");
    auto* master = assets.Create<TenantMasterDatabase>("master");
    master->SetCurrentDatabase(tenant, false);
    engine::GameObject::Create("Loader")->AddComponent<SceneLoader>(master);
  }
};

TEST_F(TenantRecordTest, TheTenantRecordGivesTheFixedAddress) {
  using Address = std::pair<std::string, std::uint16_t>;
  struct Case {
    const char* name;
    const char* tenant;
    const char* userData;  // null: the request failed
    // Two addresses are asked for in each case: a fixed address comes twice, while the pool moves
    // on from "A" to "B".
    std::vector<std::string> order;
    std::uint16_t port;
    bool poolMoves;
  };
  // The port 0 is treated differently by source. In the first case the tenant's fixed address
  // keeps it as 0; in the last the pool replaces it with the default port.
  const Case cases[] = {
      {"no user data: the fixed address, its port as it stands", R"({"connectServerIp":"cs.example.com"})", nullptr,
       {"cs.example.com", "cs.example.com"}, 0, false},
      {"user data without connect_ip", R"({"connectServerIp":"cs.example.com","connectServerPort":7000})",
       R"({"servers":["B"]})", {"cs.example.com", "cs.example.com"}, 7000, false},
      {"forced by the tenant", R"({"connectServerIp":"fixed","connectServerPort":7001,"connectServerForced":true})",
       R"({"connect_ip":"A","servers":["B"]})", {"fixed", "fixed"}, 7001, false},
      {"not forced: the pool", R"({"connectServerIp":"fixed","connectServerPort":7001})",
       R"({"connect_ip":"A","servers":["B"],"connect_port":0})", {"A", "B"}, NetworkManagerCSS::DEFAULT_PORT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case, so that the tenant, the user data and the pool index of one
    // case do not reach the next.
    utilities_test::Env fresh;
    UseTenant(c.tenant);
    // With a null pointer ReceivedData is not called at all, which is how a failed request looks
    // to the link.
    if (c.userData) NetworkManagerCSS::ReceivedData(c.userData);
    std::vector<std::string> order;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      const Address next = NetworkManagerCSS::NextAddress();
      order.push_back(next.first);
      EXPECT_EQ(next.second, c.port);
    }
    EXPECT_EQ(order, c.order);
    // The index starts at -1 and leaves it only when an address is taken from the pool.
    EXPECT_EQ(NetworkManagerCSS::IpPoolIndex() != -1, c.poolMoves);
  }
}

// The tenant's record supplies the address until SetTenantAddress is called. From then on the
// values given there replace both the address and the port.
TEST_F(TenantRecordTest, TheFixedAddressIsTheRecordsUntilSetHere) {
  UseTenant(R"({"connectServerIp":"cs.example.com","connectServerPort":7000})");
  NetworkManagerCSS::ReceivedData(R"({"connect_ip":"A"})");
  EXPECT_EQ(NetworkManagerCSS::TenantAddress(), (std::pair<std::string, std::uint16_t>{"cs.example.com", 7000}));
  NetworkManagerCSS::SetTenantAddress("override", 1, false);
  EXPECT_EQ(NetworkManagerCSS::TenantAddress(), (std::pair<std::string, std::uint16_t>{"override", 1}));
}

TEST_F(NetworkManagerCSSTest, ClientInformationFallsBackWithoutPlatformBlock) {
  // No tenant chosen: the default platform block's values, the tenant's
  // version empty, scene 0.
  const ClientInformation info = ClientInformation::Collect("{}");
  EXPECT_EQ(info.PlatformVersion, TenantDatabase::PlatformConfig::DEFAULT_PLATFORM_VERSION);
  EXPECT_EQ(info.PlatformVersionCode, 1u);
  EXPECT_EQ(info.Version, "");
  EXPECT_EQ(info.CurrentScene, 0u);
  EXPECT_EQ(info.UserData, "{}");
  EXPECT_EQ(info.ProcessName, "explorer.exe");
  EXPECT_EQ(info.Platform, "android");
}

}  // namespace
