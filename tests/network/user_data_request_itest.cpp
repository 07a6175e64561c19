/*
 * Runs UserDataRequest against a fake HTTP service on the local machine. The first tests check
 * that query values survive encoding and that a failed request comes back as an answer with
 * Succeeded false and no text, not as an exception. Get blocks until the answer or the time limit,
 * while Send returns a task that the tests drive by pumping engine frames. A held service stands
 * for one that never answers; the wait is ended by the time limit or by cancelling, and the hold
 * is released afterwards.
 */
#include "network/user_data_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/time/cancellation.h"
#include "engine/time/task.h"
#include "testing/frame_pump.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/fake_user_data_service.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace std::chrono_literals;
using link_test::PumpUntil;
using link_test::WAIT;
using Mode = loopback::FakeUserDataService::Mode;
using Clock = std::chrono::steady_clock;

UserDataRequest::Options Limit(double seconds, std::size_t maxBytes = UserDataRequest::DEFAULT_MAX_BYTES) {
  UserDataRequest::Options options;
  options.timeoutSeconds = seconds;
  options.maxBytes = maxBytes;
  return options;
}

TEST(UserDataRequestTest, QueryValuesArePercentEncodedAndArriveIntact) {
  // The unreserved characters pass unchanged. The others here are escaped byte by byte, so the two
  // UTF-8 bytes of one letter give two escapes. A space becomes %20 and not a plus, which keeps it
  // apart from a real plus, sent as %2B.
  EXPECT_EQ(UserDataRequest::PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(UserDataRequest::PercentEncode("a+b/c=="), "a%2Bb%2Fc%3D%3D");
  EXPECT_EQ(UserDataRequest::PercentEncode("x y&z?#%"), "x%20y%26z%3F%23%25");
  EXPECT_EQ(UserDataRequest::PercentEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(UserDataRequest::BuildUrl("http://h/u", "m+/=", "P Q", "t&x=1"),
            "http://h/u?m=m%2B%2F%3D&product=P%20Q&tenant=t%26x%3D1");

  // A value that would add a query member or end the address unencoded.
  loopback::FakeUserDataService service;
  const std::string metadata = "eyJWZXIiOiI3MCJ9+/ab==";
  const std::string product = "Ashen & Reach=1+2";
  const std::string tenant = "eu/west#1?x";
  const std::string url = UserDataRequest::BuildUrl(service.Url(), metadata, product, tenant);
  const UserDataResponse response = UserDataRequest::Get(url, Limit(5));
  ASSERT_TRUE(response.Succeeded) << response.Error;
  auto request = service.WaitForRequest(WAIT);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->m, metadata);
  EXPECT_EQ(request->product, product);
  EXPECT_EQ(request->tenant, tenant);
  // Exactly three members means that neither the & in the product nor the # in the tenant split or
  // cut the query.
  EXPECT_EQ(request->query.size(), 3u) << request->target;
}

TEST(UserDataRequestTest, EveryKindOfFailureIsAnAnswerWithoutData) {
  struct Case {
    const char* name;
    Mode mode;
    int status;
    // 0 means that no HTTP status arrived, as with a closed or refused connection.
    long expectedStatus;
  };
  const std::vector<Case> cases{
      {"server error", Mode::HttpError, 500, 500},
      {"not found", Mode::HttpError, 404, 404},
      {"closed without an answer", Mode::CloseWithoutAnswer, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case keeps one case's mode out of the next.
    loopback::FakeUserDataService service;
    service.SetMode(c.mode, c.status);
    const UserDataResponse response = UserDataRequest::Get(service.Url(), Limit(5));
    EXPECT_FALSE(response.Succeeded);
    EXPECT_EQ(response.Status, c.expectedStatus);
    EXPECT_TRUE(response.Text.empty());
    EXPECT_FALSE(response.Error.empty());
  }
  {
    SCOPED_TRACE("refused connection");
    loopback::RefusingPort refusing;
    const UserDataResponse response =
        UserDataRequest::Get("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/u", Limit(5));
    EXPECT_FALSE(response.Succeeded);
    EXPECT_EQ(response.Status, 0);
  }
  {
    SCOPED_TRACE("answer larger than the limit");
    loopback::FakeUserDataService service;
    service.SetBody(std::string(4096, 'x'));
    // The body of 4096 fails a limit of 1024 without leaving partial text, and passes a limit of
    // 4096: the bound is inclusive.
    const UserDataResponse response = UserDataRequest::Get(service.Url(), Limit(5, 1024));
    EXPECT_FALSE(response.Succeeded);
    EXPECT_TRUE(response.Text.empty());
    EXPECT_NE(UserDataRequest::Get(service.Url(), Limit(5, 4096)).Text.size(), 0u) << "exactly the limit is fine";
  }
  {
    SCOPED_TRACE("addresses other than http and https");
    EXPECT_FALSE(UserDataRequest::Get("file:///etc/hostname", Limit(5)).Succeeded);
    EXPECT_FALSE(UserDataRequest::Get("", Limit(5)).Succeeded);
  }
}

TEST(UserDataRequestTest, AServiceThatNeverAnswersIsGivenUpAtTheTimeLimit) {
  loopback::FakeUserDataService service;
  service.SetMode(Mode::Hold);
  // A request that ignored its limit would wait for the hold for ever.
  link_test::Watchdog watchdog(5s, [&] { service.Release(); });
  const auto start = Clock::now();
  const UserDataResponse response = UserDataRequest::Get(service.Url(), Limit(0.3));
  const auto took = Clock::now() - start;
  EXPECT_FALSE(watchdog.Fired()) << "given up at the limit, not released";
  EXPECT_FALSE(response.Succeeded);
  // A much earlier failure would have another cause than the limit; 250 ms leaves the 0.3 s timer
  // a little room.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  service.Release();
}

TEST(UserDataRequestTest, SendRunsOnAWorkerAndResumesOnTheMainThread) {
  testkit::TestEngine engine;
  loopback::FakeUserDataService service;
  service.SetBody(R"({"connect_ip":"127.0.0.1"})");
  engine::Task<UserDataResponse> task = UserDataRequest::Send(service.Url(), Limit(5), {});
  EXPECT_FALSE(task.IsDone()) << "the transfer does not block the caller";
  // Pumping frames lets the finished transfer resume the task on this thread.
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }));
  ASSERT_TRUE(task.IsCompletedSuccessfully());
  EXPECT_TRUE(task.Result().Succeeded);
  EXPECT_EQ(task.Result().Text, R"({"connect_ip":"127.0.0.1"})");
  EXPECT_TRUE(engine.errors.Empty());
}

TEST(UserDataRequestTest, CancellingEndsAHeldTransferAtOnce) {
  testkit::TestEngine engine;
  loopback::FakeUserDataService service;
  service.SetMode(Mode::Hold);
  engine::CancellationSource cancel;
  engine::Task<UserDataResponse> task = UserDataRequest::Send(service.Url(), Limit(30), cancel.Token());
  // Waits until the service holds the request, so that the cancel meets a transfer under way and
  // not one that has yet to start.
  ASSERT_TRUE(service.WaitForHeld(1, WAIT));
  const auto start = Clock::now();
  cancel.Cancel();
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }, 3000ms));
  EXPECT_LT(Clock::now() - start, 3s) << "far sooner than the 30 s limit";
  // Either ending is accepted: a cancelled task, or a finished one whose answer failed. Result is
  // read only once the task is known to have completed successfully.
  const bool endedUnanswered = task.IsCancelled() || (task.IsCompletedSuccessfully() && !task.Result().Succeeded);
  EXPECT_TRUE(endedUnanswered);
  EXPECT_TRUE(engine.errors.Empty()) << "a cancellation is not an error";
  service.Release();
}

}  // namespace
