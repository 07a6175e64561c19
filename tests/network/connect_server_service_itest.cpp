/*
 * Runs the service that asks for user data over HTTP and then lets the client connect to a connect
 * server. Two conditions must both be met, in either order: the start event has been raised and
 * the user data request has ended. A usable answer sends the client to the pool server it names;
 * otherwise it goes to the fixed address in the tenant record. Two fake servers on different
 * loopback addresses show which was chosen, and a fake HTTP service can answer, fail or hold the
 * request. MakeTenant has to run before StartService, since it creates the master record the
 * service is given.
 */
#include "network/connect_server_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events/event_channels.h"
#include "core/util/my_util.h"
#include "core/scenes/scene_loader.h"
#include "core/config/tenant_database.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "network/login_data.h"
#include "network/network_dispatcher.h"
#include "network/network_manager_css.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/client_information_reader.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_user_data_service.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;
using HandshakeMode = loopback::FakeConnectServer::HandshakeMode;
using ServiceMode = loopback::FakeUserDataService::Mode;
using Clock = std::chrono::steady_clock;

// The two servers differ in address alone, so the accepted connections tell which address the
// client picked. The keys come from the same test support as the client's frame keys set in the
// fixture.
loopback::FakeConnectServer::Config ServerConfig(const std::string& address) {
  loopback::FakeConnectServer::Config config;
  config.keys = TestKeyTables();
  config.address = address;
  config.handshake = HandshakeMode::Immediate;
  return config;
}

// The first scene as far as the first connection goes: the link, a scene
// loader with the tenant (whose fixed connect server is `fixed`), the start
// channel, and the service on demand.
class ConnectServerServiceTest : public ::testing::Test {
 protected:
  ConnectServerServiceTest() : fixed(ServerConfig("127.0.0.2")), pool(ServerConfig("127.0.0.1")) {
    engine::DeviceInfo device = env.app.Device();
    device.ProductName = "Ashen Reach";
    env.app.SetDevice(device);

    engine::GameObject* network = engine::GameObject::Create("Network");
    network->AddComponent<NetworkDispatcher>();
    network->AddComponent<NetworkManagerCSS>();
    // Set before any service is started, as a connection may follow as soon as both conditions are
    // met.
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    _subs += NetworkManagerCSS::OnConnect().Add([this] { ++connects; });

    // The test and the component share this channel: raising it here is the start signal the
    // service listens for.
    startEvent = Assets().Create<VoidEventChannelSO>("StartConnection");
  }

  engine::DataAssetRegistry& Assets() { return env.engine.context.Assets(); }
  testkit::FramePump& Pump() { return env.engine.pump; }
  bool Until(const std::function<bool()>& predicate) { return PumpUntil(Pump(), predicate); }

  // The tenant record, its master record and the loader that chooses it.
  void MakeTenant(const std::string& userDataUrl, const std::string& name = "ashenreach") {
    auto* tenant = Assets().Create<TenantDatabase>(name);
    // The connect server address in this record is the fallback; userDataURL is where the service
    // sends its request. Tests pass another URL to make that request fail.
    tenant->ReadConfig(nlohmann::json{{"version", "1.0.23"},
                                      {"connectServerIp", fixed.Address()},
                                      {"connectServerPort", fixed.Port()},
                                      {"userDataURL", userDataUrl},
                                      {"platformConfigs", {{{"platformType", "Android"}, {"gamePackage", "com.example"}}}}},
                       "tenants." + name);
    master = Assets().Create<TenantMasterDatabase>("master");
    // Makes this tenant the one that the loader and the service find through the master record.
    master->SetCurrentDatabase(tenant, false);
    engine::GameObject* loader = engine::GameObject::Create("SceneLoader");
    loader->AddComponent<SceneLoader>(master);
  }
  // The time limit can be shortened, so a request that gets no answer need not run to the default
  // limit.
  ConnectServerService* StartService(double timeout = UserDataRequest::DEFAULT_TIMEOUT_SECONDS) {
    serviceObject = engine::GameObject::Create("ConnectServerService");
    return serviceObject->AddComponent<ConnectServerService>(master, startEvent, timeout);
  }
  // Names the pool server as the place to connect to. Tests also compare field 12 with this text,
  // so both uses must yield the same dump.
  std::string PoolAnswer() const {
    loopback::UserDataAnswer answer;
    answer.connect_ip = pool.Address();
    answer.connect_port = pool.Port();
    return answer.ToJson().dump();
  }
  // The client information of the first handshake on that server.
  std::optional<loopback::ClientInformationRecord> FirstClientInformation(loopback::FakeConnectServer& server) {
    std::optional<loopback::ClientInformationRecord> info;
    // Asks with a wait of zero and pumps a frame between tries: a blocking wait would stop the
    // client's frames, which the handshake needs. On a time-out the result stays empty, and the
    // callers assert on it.
    PumpUntil(Pump(), [&] { return (info = server.WaitForClientInformation(1, std::chrono::milliseconds(0))).has_value(); });
    return info;
  }

  utilities_test::Env env;
  loopback::FakeConnectServer fixed;
  loopback::FakeConnectServer pool;
  loopback::FakeUserDataService service;
  TenantMasterDatabase* master = nullptr;
  VoidEventChannelSO* startEvent = nullptr;
  engine::GameObject* serviceObject = nullptr;
  int connects = 0;

 private:
  // Declared last and so destroyed first: the connect callback, which uses this fixture, is gone
  // before the counter and the engine are.
  engine::SubscriptionSet _subs;
};

TEST_F(ConnectServerServiceTest, StartSignalFirstThenUserData) {
  service.SetBody(PoolAnswer());
  // Holding the answer fixes the order of events, so the start signal is sure to come first.
  service.SetMode(ServiceMode::Hold);
  MakeTenant(service.Url());
  ConnectServerService* css = StartService();
  ASSERT_TRUE(service.WaitForHeld(1, WAIT));
  startEvent->RaiseEvent();
  EXPECT_TRUE(css->InitReady());
  // Nothing can be waited for when nothing should happen, so frames run for a quiet period before
  // the checks.
  PumpFor(Pump(), QUIET);
  EXPECT_FALSE(NetworkManagerCSS::IsReadyForConnection()) << "the user data is not in yet";
  EXPECT_EQ(connects, 0);

  service.Release();
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  EXPECT_TRUE(css->DataReceived());
  EXPECT_TRUE(pool.WaitForConnections(1, WAIT)) << "the pool's connect_ip, on its port";
  // Without this a client that tried the tenant's address first and the pool second would pass.
  EXPECT_EQ(fixed.AcceptedCount(), 0u);
  auto info = FirstClientInformation(pool);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->userData, PoolAnswer()) << "field 12 is the raw answer";
  EXPECT_EQ(service.Requests().size(), 1u);
}

TEST_F(ConnectServerServiceTest, UserDataFirstThenStartSignal) {
  service.SetBody(PoolAnswer());
  MakeTenant(service.Url());
  ConnectServerService* css = StartService();
  // Waits for the answer before the start signal is raised, the reverse of the order in the test
  // above.
  ASSERT_TRUE(Until([&] { return css->DataReceived(); }));
  EXPECT_TRUE(NetworkManagerCSS::HasUserData());
  PumpFor(Pump(), QUIET);
  EXPECT_FALSE(NetworkManagerCSS::IsReadyForConnection()) << "no start signal yet";
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(pool.AcceptedCount(), 0u);

  startEvent->RaiseEvent();
  // Checked with no frame in between: with the data already in, raising the event makes the link
  // ready within the call.
  EXPECT_TRUE(NetworkManagerCSS::IsReadyForConnection());
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  EXPECT_TRUE(pool.WaitForConnections(1, WAIT));
  EXPECT_EQ(fixed.AcceptedCount(), 0u);

  // A second start signal changes nothing: the link is up.
  startEvent->RaiseEvent();
  PumpFor(Pump(), QUIET);
  // Still one connection, though the event was raised twice and frames have run since.
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(service.Requests().size(), 1u) << "the user data is asked for once";
}

// Ways for the request to fail, from no connection at all to a connection that stays silent. They
// are expected to end alike, so one test body covers them.
enum class Failure { Refused, HttpError, ClosedUnanswered, NeverAnswers };

struct FailureCase {
  // Becomes part of the test's name, so it must be unique and made of characters gtest accepts
  // there.
  const char* name;
  Failure failure;
};

class FailedUserDataTest : public ConnectServerServiceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedUserDataTest, FallsBackToTheTenantAddressWithAnEmptyField12) {
  // Refuses connections on its port; used by the Refused case, which replaces the service's URL.
  loopback::RefusingPort refusing;
  std::string url = service.Url();
  switch (GetParam().failure) {
    case Failure::Refused: url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/user_data"; break;
    case Failure::HttpError: service.SetMode(ServiceMode::HttpError, 500); break;
    case Failure::ClosedUnanswered: service.SetMode(ServiceMode::CloseWithoutAnswer); break;
    // Fails through the client's own time limit, which is why the service is started with 0.5 s
    // below.
    case Failure::NeverAnswers: service.SetMode(ServiceMode::Hold); break;
  }
  MakeTenant(url);
  const auto start = Clock::now();
  ConnectServerService* css = StartService(0.5);
  startEvent->RaiseEvent();
  ASSERT_TRUE(Until([&] { return css->DataReceived(); })) << "a failure counts as answered";
  EXPECT_LT(Clock::now() - start, WAIT);
  EXPECT_FALSE(NetworkManagerCSS::HasUserData());
  EXPECT_TRUE(NetworkManagerCSS::UserDataConnectJson().empty());
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  EXPECT_TRUE(fixed.WaitForConnections(1, WAIT)) << "the tenant's own connect server";
  // The fallback must go straight to the tenant's server, without a try at the pool.
  EXPECT_EQ(pool.AcceptedCount(), 0u);
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), -1) << "the pool position does not move";
  auto info = FirstClientInformation(fixed);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->userData, "");
  // Lets go of the request still held in the NeverAnswers case.
  service.Release();
}

// The lambda names each case after its name field, so a failure shows the kind of fault and not an
// index.
INSTANTIATE_TEST_SUITE_P(Failures, FailedUserDataTest,
                         ::testing::Values(FailureCase{"Refused", Failure::Refused},
                                           FailureCase{"Http500", Failure::HttpError},
                                           FailureCase{"ClosedUnanswered", Failure::ClosedUnanswered},
                                           FailureCase{"NeverAnswers", Failure::NeverAnswers}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectServerServiceTest, AnAnswerThatDoesNotReadStillGoesBackInField12) {
  service.SetBody("not json at all");
  MakeTenant(service.Url());
  StartService();
  startEvent->RaiseEvent();
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  // The text could not be used to pick a server, so the client falls back to the tenant's address.
  // Yet an answer did arrive, and unlike after a failed request its raw text is sent on.
  EXPECT_FALSE(NetworkManagerCSS::HasUserData());
  EXPECT_TRUE(fixed.WaitForConnections(1, WAIT));
  auto info = FirstClientInformation(fixed);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->userData, "not json at all");
}

TEST_F(ConnectServerServiceTest, TheServiceReceivesTheQueryValuesIntact) {
  // A product name and tenant whose characters mean something in a query.
  engine::DeviceInfo device = env.app.Device();
  // Unescaped, the & would end the value early and start another parameter, and a + would be read
  // as a space.
  device.ProductName = "Ashen & Reach=1+2";
  env.app.SetDevice(device);
  MakeTenant(service.Url(), "eu west/1");
  ConnectServerService* css = StartService();
  auto request = service.WaitForRequest(WAIT);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, "/user_data");
  EXPECT_EQ(request->product, "Ashen & Reach=1+2");
  EXPECT_EQ(request->tenant, "eu west/1");
  EXPECT_EQ(request->m, LoginData::GetMetadata());
  // The three are m, product and tenant; a value that broke apart at its & would add a fourth.
  EXPECT_EQ(request->query.size(), 3u) << request->target;
  ASSERT_TRUE(request->metadata.is_object()) << "m is the Base64 of the metadata JSON";
  EXPECT_EQ(request->metadata["Tenant"], "eu west/1");
  EXPECT_EQ(request->metadata["Ver"], "70");
  // The raw query holds no character that Base64 or the values bring in.
  const std::string query = request->target.substr(request->target.find('?') + 1);
  for (const std::string part : {"m=", "&product=", "&tenant="}) EXPECT_NE(query.find(part), std::string::npos);
  // Base64 can contain + and /, and the tenant has a space and a slash, so these must appear in
  // percent form.
  for (const char c : {'+', '/', ' ', '#'}) EXPECT_EQ(query.find(c), std::string::npos) << c;
  EXPECT_EQ(css->RequestUrl(), service.Url() + "?" + query);
}

TEST_F(ConnectServerServiceTest, DestroyedWhileTheRequestIsHeldMakesNoConnectionAndDoesNotWait) {
  service.SetBody(PoolAnswer());
  service.SetMode(ServiceMode::Hold);
  MakeTenant(service.Url());
  StartService();
  // The request must be under way before the destroy, or the test would pass without a transfer to
  // abandon.
  ASSERT_TRUE(service.WaitForHeld(1, WAIT));
  // A destroy that waited for the transfer would wait for the hold for ever.
  Watchdog watchdog(5s, [&] { service.Release(); });
  const auto start = Clock::now();
  engine::Destroy(serviceObject);
  // Gives the engine a frame in which to finish the destruction before the watchdog is checked.
  Pump().Frame();
  EXPECT_FALSE(watchdog.Fired());
  startEvent->RaiseEvent();
  EXPECT_TRUE(startEvent->IsEmpty()) << "the listener went with the component";
  // Lets the answer go out after its component has gone; the checks below show that it changes
  // nothing.
  service.Release();
  PumpFor(Pump(), QUIET);
  EXPECT_FALSE(NetworkManagerCSS::IsReadyForConnection());
  EXPECT_FALSE(NetworkManagerCSS::HasUserData());
  EXPECT_EQ(connects, 0);
  // The limit is below the watchdog's 5 s, so a destroy that was freed by the watchdog fails here
  // as well.
  EXPECT_LT(Clock::now() - start, 3s);
}

// Uses TEST without the fixture, because the engine has to end inside the test body, where its
// teardown can be timed. The fake service stands outside the inner block and outlives it.
TEST(ConnectServerServiceTeardownTest, TheEngineGoesAwayWhileTheRequestIsHeld) {
  // The worker is still in its transfer when the whole run ends; the
  // teardown must neither wait for the 10 s limit nor leave the worker
  // touching what is gone.
  loopback::FakeUserDataService service;
  service.SetMode(ServiceMode::Hold);
  // A teardown that waited for the transfer would wait for the hold for ever.
  Watchdog watchdog(5s, [&] { service.Release(); });
  Clock::time_point start;
  {
    // Held by a pointer local to the block, so the closing brace tears the engine down with the
    // request still held.
    auto env = std::make_unique<utilities_test::Env>();
    auto* master = env->engine.context.Assets().Create<TenantMasterDatabase>("master");
    auto* tenant = env->engine.context.Assets().Create<TenantDatabase>("t");
    tenant->ReadConfig(nlohmann::json{{"userDataURL", service.Url()}}, "tenants.t");
    master->SetCurrentDatabase(tenant, false);
    auto* channel = env->engine.context.Assets().Create<VoidEventChannelSO>("StartConnection");
    engine::GameObject::Create("ConnectServerService")->AddComponent<ConnectServerService>(master, channel);
    ASSERT_TRUE(service.WaitForHeld(1, WAIT));
    // Taken last in the block, so the time measured is that of the teardown and not of the set-up.
    start = Clock::now();
  }
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_FALSE(watchdog.Fired());
  // Comes after the timing, so the hold lasted through the whole teardown unless the watchdog
  // ended it.
  service.Release();
}

}  // namespace
