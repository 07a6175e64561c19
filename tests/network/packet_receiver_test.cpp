/*
 * Exercises PacketReceiver as the point where a decoded packet meets its handlers, with packets
 * built by hand and passed straight to ReceivePacket. A fixed code goes to a built-in handler,
 * another code to the handlers registered for it in order of registration, and a UIPacket to a
 * separate list of page handlers. Effects are observed through the fixture: game-server packets
 * land in sent, error reports wait in the NetworkManagerCSS queue, and now drives the clock. A
 * registration lasts as long as its Subscription, so the tests must hold on to the returned token.
 */
#include "network/packet_receiver.h"
#include "units/user_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/app_helper.h"
#include "core/records/game_defines.h"
#include "core/packets/in_packet.h"
#include "core/records/item_define.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "network/login_data.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "network/ui_packet.h"
#include "testing/frame_pump.h"

namespace {

// A packet as the frame receiver delivers it: the body built by OutPacket.
InPacket Incoming(const OutPacket& built) {
  // Cuts off the frame header and takes the code from the OutPacket itself, so it suits packets
  // that have not been encoded; Encode would have scrambled the body.
  return InPacket(built.Code(), built.AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE));
}

InPacket Incoming(std::uint16_t code, std::vector<std::uint8_t> body = {}) { return InPacket(code, body); }

struct Report {
  std::string text;
  std::string data;
};

// Reads the two strings in the order the report packet holds them, text first and data second. The
// queue is left as it is, so a second call returns the same reports until CleanQueue runs.
std::vector<Report> QueuedReports() {
  std::vector<Report> out;
  for (const OutPacket& p : NetworkManagerCSS::SendQueue()) {
    if (p.Code() != PacketCodeCSS::EXCEPTION) continue;
    InPacket body = Incoming(p);
    Report r;
    r.text = body.GetString();
    r.data = body.GetString();
    out.push_back(std::move(r));
  }
  return out;
}

class PacketReceiverTest : public ::testing::Test {
 protected:
  // The engine member already exists when this body runs, so clock and sink are installed after
  // the engine is up. The clock reads now through this, so a test moves time just by assigning to
  // it.
  PacketReceiverTest() {
    OutPacket::SetClock([this] { return now; });
    _sink = OutPacket::SetGameServerSink([this](OutPacket&& p) { sent.push_back(std::move(p)); });
  }
  ~PacketReceiverTest() override {
    _sink.Reset();
    // ITEM_DEFINES packets write these static values; without the resets a level such as 13 would
    // carry over into the next test.
    ItemDefine::Reset();
    GameDefines::Reset();
  }

  testkit::TestEngine engine;
  std::int64_t now = 1000;
  std::vector<OutPacket> sent;
  std::vector<std::string> calls;

 private:
  OutPacket::SinkRegistration _sink;
};

// ---- registered handlers ----

TEST_F(PacketReceiverTest, HandlersOfACodeRunInOrderOnTheSamePacket) {
  InPacket* firstSaw = nullptr;
  InPacket* secondSaw = nullptr;
  std::uint8_t firstRead = 0;
  std::uint8_t secondRead = 0;
  auto a = PacketReceiver::RegisterCallback(PacketCode::MAP_BACKGROUND_MUSIC, [&](InPacket& p) {
    firstSaw = &p;
    // Handlers get the same InPacket by reference and share its read position: this takes 7, which
    // leaves 9 for the second handler.
    firstRead = p.GetUInt8();
    calls.push_back("a");
  });
  auto b = PacketReceiver::RegisterCallback(PacketCode::MAP_BACKGROUND_MUSIC, [&](InPacket& p) {
    secondSaw = &p;
    secondRead = p.GetUInt8();  // reads on from where the first one stopped
    calls.push_back("b");
  });

  InPacket packet = Incoming(PacketCode::MAP_BACKGROUND_MUSIC, {7, 9});
  PacketReceiver::ReceivePacket(packet);

  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(firstSaw, &packet);
  EXPECT_EQ(secondSaw, &packet);
  EXPECT_EQ(firstRead, 7);
  EXPECT_EQ(secondRead, 9);
}

TEST_F(PacketReceiverTest, EachRegistrationRunsOnceAndDroppingOneLeavesTheOther) {
  int count = 0;
  auto handler = [&](InPacket&) { ++count; };
  auto first = PacketReceiver::RegisterCallback(PacketCode::SOUND, handler);
  std::optional<engine::Subscription> second = PacketReceiver::RegisterCallback(PacketCode::SOUND, handler);
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::SOUND), 2u);

  InPacket packet = Incoming(PacketCode::SOUND);
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(count, 2);

  // Destroying the Subscription and calling its Reset both unregister. The count goes from 2 to 3
  // with one handler left, then stays at 3 with none.
  second.reset();
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::SOUND), 1u);

  first.Reset();
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::SOUND), 0u);
}

TEST_F(PacketReceiverTest, CodesNobodyHandlesAreDroppedSilently) {
  auto other = PacketReceiver::RegisterCallback(PacketCode::SOUND, [&](InPacket&) { calls.push_back("sound"); });
  // 65535 is the largest code a packet can carry, so ReceivePacket and CallbackCount both have to
  // cope with the whole 16-bit range.
  for (std::uint16_t code : {std::uint16_t{PacketCode::DAMAGE_METER}, std::uint16_t{4000}, std::uint16_t{65535}}) {
    InPacket packet = Incoming(code, {1, 2, 3});
    PacketReceiver::ReceivePacket(packet);
    EXPECT_EQ(PacketReceiver::CallbackCount(code), 0u);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(QueuedReports().empty());
}

TEST_F(PacketReceiverTest, FixedCodesNeverReachRegisteredHandlers) {
  auto registered = PacketReceiver::RegisterCallback(PacketCode::ITEM_DEFINES, [&](InPacket&) { calls.push_back("x"); });
  OutPacket body = OutPacket::Create(PacketCode::ITEM_DEFINES);
  // The level byte comes first. The two flags differ, so taking the wrong one as MountOnSafeZone
  // would show in the check below.
  body.AddUInt8(13).AddBool(true).AddBool(false);
  InPacket packet = Incoming(body);
  PacketReceiver::ReceivePacket(packet);

  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(ItemDefine::MAX_LEVEL, 13);
  EXPECT_FALSE(GameDefines::MountOnSafeZone);
  for (std::uint16_t code : {PacketCode::CONNECT_SUCCESS, PacketCode::ITEM_DEFINES, PacketCode::CLIENT_SEED})
    EXPECT_TRUE(PacketReceiver::IsFixed(code)) << code;
  EXPECT_FALSE(PacketReceiver::IsFixed(PacketCode::LOGIN));
  EXPECT_FALSE(PacketReceiver::IsFixed(PacketCode::UI_EVENT));
}

TEST_F(PacketReceiverTest, AFailingHandlerIsReportedWithTheCodeOnlyAndRoutingGoesOn) {
  bool fail = true;
  auto failing = PacketReceiver::RegisterCallback(PacketCode::CHARACTER_SELECT, [&](InPacket& p) {
    calls.push_back("failing");
    if (fail) throw std::runtime_error("character list broken");
    static_cast<void>(p);
  });
  auto after = PacketReceiver::RegisterCallback(PacketCode::CHARACTER_SELECT, [&](InPacket&) { calls.push_back("after"); });

  // The body holds a credential-like text: it must not reach the report.
  OutPacket body = OutPacket::Create(PacketCode::CHARACTER_SELECT);
  body.AddString("secret-token-value");
  InPacket first = Incoming(body);
  PacketReceiver::ReceivePacket(first);
  // The throw ends this packet's round, so the handler registered after it is skipped, yet
  // ReceivePacket itself returns normally.
  EXPECT_EQ(calls, (std::vector<std::string>{"failing"}));

  auto reports = QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].text.find("character list broken"), std::string::npos);
  EXPECT_EQ(reports[0].data, "PacketReceiver.ReceivePacket 5");
  EXPECT_EQ(reports[0].text.find("secret-token-value"), std::string::npos);

  fail = false;
  InPacket second = Incoming(body);
  PacketReceiver::ReceivePacket(second);
  EXPECT_EQ(calls, (std::vector<std::string>{"failing", "failing", "after"}));
}

TEST_F(PacketReceiverTest, HandlersMayAddAndRemoveHandlersWhileAPacketIsRouted) {
  std::optional<engine::Subscription> self;
  std::optional<engine::Subscription> later;
  std::optional<engine::Subscription> added;
  self = PacketReceiver::RegisterCallback(PacketCode::GATE_USE, [&](InPacket&) {
    calls.push_back("self");
    // The handler goes on using its captures after this reset, so the receiver has to keep the
    // running callable alive until it returns.
    self.reset();   // removes itself while running
    later.reset();  // and a handler not yet called
    // Joins the end of the list but is left out of the round in progress: the first packet gives
    // self, last and the second gives last, added.
    added = PacketReceiver::RegisterCallback(PacketCode::GATE_USE, [&](InPacket&) { calls.push_back("added"); });
  });
  later = PacketReceiver::RegisterCallback(PacketCode::GATE_USE, [&](InPacket&) { calls.push_back("later"); });
  auto last = PacketReceiver::RegisterCallback(PacketCode::GATE_USE, [&](InPacket&) { calls.push_back("last"); });
  // A handler of another code registered mid-routing grows the table.
  std::optional<engine::Subscription> far;
  auto grow = PacketReceiver::RegisterCallback(PacketCode::GATE_LIST, [&](InPacket&) {
    far = PacketReceiver::RegisterCallback(60000, [](InPacket&) {});
  });

  InPacket packet = Incoming(PacketCode::GATE_USE);
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "last"}));

  calls.clear();
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(calls, (std::vector<std::string>{"last", "added"}));

  // Runs grow, which registers code 60000 while GATE_LIST is still being routed. The GATE_USE
  // packet sent afterwards must still reach its two handlers, which brings calls from 2 to 4.
  InPacket gateList = Incoming(PacketCode::GATE_LIST);
  PacketReceiver::ReceivePacket(gateList);
  EXPECT_EQ(PacketReceiver::CallbackCount(60000), 1u);
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(calls.size(), 4u);
}

// Uses plain TEST because the fixture would hold an engine of its own for the whole test, while
// this one needs two in turn and a token that outlives the first.
TEST(PacketReceiverLifetimeTest, RegistrationsDoNotOutliveTheirRun) {
  std::optional<engine::Subscription> token;
  int count = 0;
  {
    testkit::TestEngine engine;
    token = PacketReceiver::RegisterCallback(PacketCode::SOUND, [&](InPacket&) { ++count; });
  }
  token.reset();  // its run is gone: dropping it is harmless

  testkit::TestEngine engine;
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::SOUND), 0u);
  InPacket packet(PacketCode::SOUND, std::vector<std::uint8_t>{});
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(count, 0);
}

// ---- page events ----

TEST_F(PacketReceiverTest, PageEventsRunTheirHandlersInOrderAndFailuresPassThrough) {
  OutPacket body = OutPacket::Create(PacketCode::UI_EVENT);
  body.AddString("server:gs.hud.update").AddString(R"({"hp":5})");
  InPacket raw = Incoming(body);
  // The constructor reads both strings from the raw packet, name first, so page handlers share
  // decoded fields rather than a read position.
  UIPacket page(raw);
  EXPECT_EQ(page.EventName, "server:gs.hud.update");
  EXPECT_EQ(page.EventData, R"({"hp":5})");

  PacketReceiver::ReceivePacket(page);  // nobody listens: nothing happens
  auto a = PacketReceiver::RegisterCallback([&](UIPacket& p) { calls.push_back("a:" + p.EventName); });
  auto b = PacketReceiver::RegisterCallback([&](UIPacket& p) { calls.push_back("b:" + p.EventData); });
  PacketReceiver::ReceivePacket(page);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:server:gs.hud.update", R"(b:{"hp":5})"}));
  EXPECT_EQ(PacketReceiver::UICallbackCount(), 2u);

  // Unlike packet handlers, whose exceptions become a report, a page handler's exception leaves
  // ReceivePacket and has to be dealt with by the caller.
  auto failing = PacketReceiver::RegisterCallback([](UIPacket&) { throw std::runtime_error("page handler"); });
  EXPECT_THROW(PacketReceiver::ReceivePacket(page), std::runtime_error);
}

TEST_F(PacketReceiverTest, PageEventOfAShortPacketHasEmptyFields) {
  InPacket empty = Incoming(PacketCode::UI_EVENT);
  UIPacket page(empty);
  EXPECT_EQ(page.EventName, "");
  EXPECT_EQ(page.EventData, "");
}

// ---- the link protocol's fixed handlers ----

TEST_F(PacketReceiverTest, GreetingStatusZeroSendsTheClientVersion) {
  OutPacket greeting = OutPacket::Create(PacketCode::CONNECT_SUCCESS);
  greeting.AddUInt8(0);
  InPacket packet = Incoming(greeting);
  PacketReceiver::ReceivePacket(packet);

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Code(), PacketCode::CONNECT_SUCCESS_TMP);
  InPacket version = Incoming(sent[0]);
  // The reads follow the order in the body: build number, platform, version text, then one byte
  // for the kind of connection. IsEmpty at the end proves that nothing else was appended.
  EXPECT_EQ(version.GetUInt32(), SceneLoader::BuildVersion());
  EXPECT_EQ(version.GetString(), AppHelper::GetPlatform(false));
  EXPECT_EQ(version.GetString(), SceneLoader::Version());
  EXPECT_EQ(version.GetUInt8(), 0);  // no connection request: not a normal connection
  EXPECT_TRUE(version.IsEmpty());
}

TEST_F(PacketReceiverTest, GreetingStatusOneTakesTheSeedAndLogsIn) {
  LoginData::SetAccountData("account-data");
  LoginData::SetJWT("jwt-token");
  OutPacket greeting = OutPacket::Create(PacketCode::CONNECT_SUCCESS);
  // Status 1 is followed by the own unit's index in 32 bits and the signed 64-bit clock seed.
  greeting.AddUInt8(1).AddUInt32(4242).AddInt64(987654321);
  InPacket packet = Incoming(greeting);
  // Moved on from 1000 so that SeedTick shows the time the greeting was handled rather than the
  // time of setup.
  now = 5000;
  std::vector<std::uint32_t> indices;
  auto listen = PacketReceiver::OnOwnIndex().Add([&](std::uint32_t index) { indices.push_back(index); });
  ASSERT_NE(UserManager::Instance(), nullptr);
  PacketReceiver::ReceivePacket(packet);

  EXPECT_EQ(OutPacket::Seed(), 987654321);
  EXPECT_EQ(OutPacket::SeedTick(), 5000);
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{4242u})) << "the own unit's index";
  EXPECT_EQ(UserManager::Instance()->Index(), 4242u) << "the user manager follows the greeting";
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Code(), PacketCode::LOGIN);
  InPacket login = Incoming(sent[0]);
  EXPECT_EQ(login.GetString(), "account-data");
  EXPECT_EQ(login.GetString(), "jwt-token");
}

TEST_F(PacketReceiverTest, GreetingWithAnyOtherStatusRefusesTheConnection) {
  int failed = 0;
  auto sub = PacketReceiver::OnConnectFailed().Add([&] { ++failed; });
  // 2 and 255 are the two ends of the range left after 0 and 1. A refusal is an expected answer,
  // so it raises the event but sends nothing and queues no report.
  for (std::uint8_t status : {std::uint8_t{2}, std::uint8_t{255}}) {
    OutPacket greeting = OutPacket::Create(PacketCode::CONNECT_SUCCESS);
    greeting.AddUInt8(status);
    InPacket packet = Incoming(greeting);
    PacketReceiver::ReceivePacket(packet);
  }
  EXPECT_EQ(failed, 2);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(QueuedReports().empty());
}

TEST_F(PacketReceiverTest, ClientSeedResetsTheSynchronisedClock) {
  OutPacket seed = OutPacket::Create(PacketCode::CLIENT_SEED);
  seed.AddInt64(-77);
  InPacket packet = Incoming(seed);
  now = 123456;
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(OutPacket::Seed(), -77);
  EXPECT_EQ(OutPacket::SeedTick(), 123456);
  now += 250;
  // The tick is the seed plus the time since it was taken: -77 + (123706 - 123456) = 173.
  EXPECT_EQ(OutPacket::SynchronisedTick(), -77 + 250);
}

TEST_F(PacketReceiverTest, ShortItemDefinitionsReadAsZero) {
  InPacket packet = Incoming(PacketCode::ITEM_DEFINES, {20});
  PacketReceiver::ReceivePacket(packet);
  EXPECT_EQ(ItemDefine::MAX_LEVEL, 20);
  EXPECT_FALSE(GameDefines::MountOnSafeZone);
}

}  // namespace

namespace {

TEST_F(PacketReceiverTest, APacketReadPastItsEndIsReportedOncePerCode) {
  auto reader = PacketReceiver::RegisterCallback(PacketCode::CHARACTER_SELECT, [](InPacket& p) {
    // Needs 4 bytes and then a zero-terminated string. In the 7-byte body below, the text after
    // the number has no terminator before the end, and that counts as reading past it.
    p.GetUInt32();
    p.GetString();
  });
  auto other = PacketReceiver::RegisterCallback(PacketCode::GATE_USE, [](InPacket& p) { p.GetUInt64(); });

  // Body of the right layout: nothing to report.
  OutPacket good = OutPacket::Create(PacketCode::CHARACTER_SELECT);
  good.AddUInt32(1).AddString("name");
  InPacket fits = Incoming(good);
  PacketReceiver::ReceivePacket(fits);
  EXPECT_TRUE(QueuedReports().empty());

  // A short body: one report naming the code and the size, never the bytes.
  InPacket shortOne = Incoming(PacketCode::CHARACTER_SELECT, {1, 0, 0, 0, 's', 'e', 'c'});
  PacketReceiver::ReceivePacket(shortOne);
  auto reports = QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  // The space after the 5 matters: without it the search would also accept codes such as 50.
  EXPECT_NE(reports[0].text.find("packet 5 "), std::string::npos) << reports[0].text;
  EXPECT_NE(reports[0].text.find("7-byte"), std::string::npos) << reports[0].text;
  EXPECT_EQ(reports[0].text.find("sec"), std::string::npos);
  EXPECT_EQ(reports[0].data, "PacketReceiver.ReceivePacket 5");
  // QueuedReports does not empty the queue, so the first report would otherwise be counted again
  // in the checks below.
  NetworkManagerCSS::CleanQueue();

  // The same code again stays quiet; another code is reported on its own.
  InPacket again = Incoming(PacketCode::CHARACTER_SELECT, {1});
  // One byte is too short for the 4-byte read, so this overruns as well; it stays silent because
  // the code has been reported already.
  PacketReceiver::ReceivePacket(again);
  EXPECT_TRUE(QueuedReports().empty());
  InPacket gate = Incoming(PacketCode::GATE_USE, {1, 2});
  PacketReceiver::ReceivePacket(gate);
  ASSERT_EQ(QueuedReports().size(), 1u);
  EXPECT_EQ(QueuedReports()[0].data, "PacketReceiver.ReceivePacket " + std::to_string(PacketCode::GATE_USE));
}

}  // namespace
