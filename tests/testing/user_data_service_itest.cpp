/*
 * Runs a fake HTTP user-data service inside the test process and talks to it through a real
 * httplib client. Requests go in through Get, and the service records them, so a test can take
 * them out again with WaitForRequest in the order they arrived. The mode decides whether a request
 * is answered, held, failed or dropped, and the tests switch it between requests on a running
 * service. A held request blocks its caller, so those tests send it from a second thread and wait
 * until the service reports it held.
 */
#include "testing/loopback/fake_user_data_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include "testing/loopback/bytes.h"

namespace loopback {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 5s;

// Builds a new client for each call, so no connection is reused after the service has dropped one.
// The result is false on a transport failure, including a 5 s timeout, and must be checked before
// it is dereferenced.
httplib::Result Get(const FakeUserDataService& service, const std::string& target) {
  httplib::Client client(service.Address(), service.Port());
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  return client.Get(target.c_str());
}

TEST(FakeUserDataServiceTest, AnswersWithTheConfiguredUserData) {
  FakeUserDataService service;
  UserDataAnswer answer;
  answer.connect_ip = "127.0.0.2";
  answer.servers = {"127.0.0.3", "127.0.0.4"};
  answer.connect_port = 44407;
  answer.is_apple_test = true;
  service.SetAnswer(answer);

  auto result = Get(service, "/user_data?m=e30%3D&product=Game&tenant=t");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  // ordered_json keeps members in the order of the text, so the key list below checks the order on
  // the wire; plain json would sort the keys.
  auto json = nlohmann::ordered_json::parse(result->body);
  EXPECT_EQ(json, answer.ToJson());
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"user_ip", "user_country", "connect_ip", "is_apple_test", "servers",
                                            "connect_port"}));
}

TEST(FakeUserDataServiceTest, RecordsTheQueryWithTheMetadataDecoded) {
  FakeUserDataService service;
  // "~~~" is where Base64 puts a "+", which must not turn into a space.
  const std::string metadata = R"({"Ver":"70","DeviceName":"~~~","PackageName":null})";
  const std::string m = Base64Encode(metadata);
  ASSERT_NE(m.find('+'), std::string::npos);

  ASSERT_TRUE(Get(service, "/ud?m=" + m + "&product=My%20Game&tenant=tenant-a"));
  ASSERT_TRUE(Get(service, "/ud?m=not*base64&product=P"));
  ASSERT_TRUE(Get(service, "/ud?m=" + Base64Encode(std::string_view("plain text"))));

  // Each Get above returned before the next began, so the three records come out in sending order.
  auto first = service.WaitForRequest(WAIT);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, "/ud");
  EXPECT_EQ(first->m, m);
  EXPECT_EQ(first->metadataText, metadata);
  EXPECT_EQ(first->metadata["DeviceName"], "~~~");
  EXPECT_TRUE(first->metadata["PackageName"].is_null());
  std::vector<std::string> keys;
  for (const auto& item : first->metadata.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Ver", "DeviceName", "PackageName"})) << "the client's key order is kept";
  EXPECT_EQ(first->product, "My Game");
  EXPECT_EQ(first->tenant, "tenant-a");

  auto second = service.WaitForRequest(WAIT);
  ASSERT_TRUE(second);
  // '*' is outside the Base64 alphabet, so there is neither text nor JSON, yet the request is
  // still recorded.
  EXPECT_FALSE(second->metadataText);
  EXPECT_TRUE(second->metadata.is_null());
  EXPECT_FALSE(second->tenant);

  auto third = service.WaitForRequest(WAIT);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->metadataText, "plain text");
  EXPECT_TRUE(third->metadata.is_null()) << "Base64 that is not JSON";
  EXPECT_FALSE(service.WaitForRequest(50ms));
}

TEST(FakeUserDataServiceTest, HoldsAnswersUntilReleased) {
  FakeUserDataService service;
  service.SetMode(FakeUserDataService::Mode::Hold);
  // The future is declared after the service and so is destroyed first; its destructor waits for
  // the thread, which still uses the service.
  auto pending = std::async(std::launch::async, [&] { return Get(service, "/user_data?m="); });
  // Without this wait the timeout check below could pass merely because the request had not
  // arrived yet.
  ASSERT_TRUE(service.WaitForHeld(1, WAIT));
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  // Set while the request is already held: the body is chosen on release, not on arrival.
  service.SetBody(R"({"connect_ip":"127.0.0.9"})");
  service.Release();
  auto result = pending.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, R"({"connect_ip":"127.0.0.9"})");
  EXPECT_EQ(service.HeldCount(), 0u);
}

TEST(FakeUserDataServiceTest, StopsWhileAnswersAreHeld) {
  auto service = std::make_unique<FakeUserDataService>();
  service->SetMode(FakeUserDataService::Mode::Hold);
  auto pending = std::async(std::launch::async, [&] { return Get(*service, "/x"); });
  ASSERT_TRUE(service->WaitForHeld(1, WAIT));
  service->Stop();
  auto result = pending.get();
  EXPECT_TRUE(!result || result->status == 503);
}

TEST(FakeUserDataServiceTest, FailsWithAnHttpErrorOrClosesWithoutAnswer) {
  FakeUserDataService service;
  service.SetMode(FakeUserDataService::Mode::HttpError, 503);
  auto error = Get(service, "/user_data");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 503);

  service.SetMode(FakeUserDataService::Mode::CloseWithoutAnswer);
  auto closed = Get(service, "/user_data");
  EXPECT_FALSE(closed);
  // A read error means the connection was made and only the answer failed to come.
  EXPECT_EQ(closed.error(), httplib::Error::Read);
  EXPECT_TRUE(service.WaitForRequests(2, WAIT));

  service.SetMode(FakeUserDataService::Mode::Answer);
  auto again = Get(service, "/user_data");
  ASSERT_TRUE(again) << "the service lives on after a dropped connection";
  EXPECT_EQ(again->status, 200);
}

TEST(FakeUserDataServiceTest, ListensOnLoopbackOnly) {
  FakeUserDataService::Config config;
  config.address = "0.0.0.0";
  EXPECT_THROW(FakeUserDataService{config}, std::invalid_argument);
}

}  // namespace
}  // namespace loopback
