// The client's HTTP GET against loopback servers: bodies to memory, to a
// sink and to a temporary file, the size limit, refused addresses and redirects, servers that never
// answer, and cancellation.

#include "engine/platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/time/cancellation.h"
#include "testing/frame_pump.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/fake_content_host.h"
#include "tests/engine/support/scratch_folder.h"

namespace {

using namespace std::chrono_literals;
using engine::HttpGetOutcome;
using Clock = std::chrono::steady_clock;

// Waits on this thread, bounded by wall time, for what another thread does.
bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 5s) {
  // Gives false when the limit passes first, and callers have to look at that: the host's
  // constructor then shuts down again, and the canceller below cancels nothing.
  return testkit::FramePump::WaitUntilReal(predicate, limit);
}

// Redirects and bodies of unannounced length, which the content host does
// not serve.
class RedirectHost {
 public:
  // Routes are registered and the port is bound before the thread starts, and the constructor
  // returns once the server runs. A test can therefore build addresses and send requests straight
  // away.
  RedirectHost() {
    _server.Get("/plain", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
    _server.Get("/to-plain", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/plain"); });
    _server.Get("/to-file", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("file:///etc/hostname");
    });
    _server.Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
    // The response carries no length, so a client learns the size just by counting. The provider
    // is called again with the offset reached so far: for 2500 it writes 1000, 1000 and 500 bytes,
    // then sees offset 2500 and reports the end.
    _server.Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& r) {
      const std::size_t size = std::stoul(request.matches[1]);
      // `size` is captured by value because the provider runs after this handler has returned.
      r.set_chunked_content_provider("application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<std::size_t>(1000, size - offset), 'c');
        return sink.write(piece.data(), piece.size());
      });
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread exists, so there is nothing to stop or join yet.
    if (_port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    _thread = std::thread([this] {
      // Clients here break off in the middle of a body, and writing to a closed connection can
      // raise SIGPIPE, which by default ends the whole test process. Threads started from this one
      // inherit the blocked mask.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      _server.listen_after_bind();
    });
    // A constructor that throws gets no destructor call, so the thread must be joined here:
    // destroying a joinable std::thread terminates the process.
    if (!WaitFor([this] { return _server.is_running(); })) {
      _server.stop();
      _thread.join();
      throw std::runtime_error("the server did not start");
    }
  }
  // The order matters: the thread sits in listen_after_bind until stop() is called, so joining
  // first would wait forever.
  ~RedirectHost() {
    _server.stop();
    _thread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(_port) + path; }

 private:
  httplib::Server _server;
  int _port = 0;
  std::thread _thread;
};

// A request with finite limits, so that a stuck transfer fails its test rather than blocking the
// run. The default size limit is 1 << 20, or 1048576 bytes, above the bodies of the tests that are
// not about size.
engine::HttpGetRequest Get(std::string url, std::uint64_t maxBytes = 1 << 20) {
  engine::HttpGetRequest request;
  request.url = std::move(url);
  request.options.connectTimeoutSeconds = 5;
  request.options.totalTimeoutSeconds = 20;
  request.options.maxBytes = maxBytes;
  return request;
}

TEST(HttpGetTest, AnswersArriveWholeWhateverTheirStatus) {
  loopback::FakeContentHost host;
  RedirectHost redirects;
  host.Serve("/b", std::string(3000, 'b'));
  host.FailWith("/gone", 404);
  struct Case {
    std::string url;
    long status;
    std::string body;
  };
  // Completed says that the answer arrived, not that it was a good one. After a followed redirect
  // the status is that of the last answer, 200, and not the 302 before it.
  const std::vector<Case> cases{
      {host.BaseUrl() + "/b", 200, std::string(3000, 'b')},
      {host.BaseUrl() + "/gone", 404, "failed on purpose"},  // the caller judges the status
      {redirects.Url("/to-plain"), 200, "hello"},
      {redirects.Url("/chunked/2500"), 200, std::string(2500, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const engine::HttpGetResult result = engine::HttpGet(Get(c.url));
    EXPECT_EQ(result.Outcome, HttpGetOutcome::Completed) << result.Error;
    EXPECT_EQ(result.Status, c.status);
    EXPECT_EQ(result.Body, c.body);
    EXPECT_EQ(result.Received, c.body.size());
    EXPECT_TRUE(result.Error.empty());
  }
}

TEST(HttpGetTest, ASinkTakesTheBodyInPiecesWithProgress) {
  loopback::FakeContentHost host;
  std::string body(200000, '\0');
  // i * 7 cut down to a char runs through all 256 byte values every 256 positions, NUL included,
  // so a body treated as a C string would come out too short.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  host.Serve("/big", body);
  host.Slow("/big", 16384, 1ms);

  engine::HttpGetRequest request = Get(host.BaseUrl() + "/big");
  std::string collected;
  int pieces = 0;
  std::uint64_t announced = 0;
  request.sink = [&](std::string_view piece) {
    collected.append(piece);
    ++pieces;
    return true;
  };
  request.progress = [&](std::uint64_t received, std::uint64_t total) {
    // A total of 0 means that the length is not known yet. The value is then compared with itself,
    // which leaves the check without effect for that call.
    EXPECT_LE(received, total == 0 ? received : total);
    if (total > 0) announced = total;
  };
  const engine::HttpGetResult result = engine::HttpGet(request);
  ASSERT_EQ(result.Outcome, HttpGetOutcome::Completed) << result.Error;
  EXPECT_TRUE(result.Body.empty()) << "a sink's body is not kept in memory too";
  EXPECT_EQ(collected, body);
  // Just more than one piece is required, since the network decides how the bytes are split.
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(result.Received, body.size());
  EXPECT_EQ(announced, body.size());
}

TEST(HttpGetTest, BodiesLargerThanTheLimitAreRefusedAnnouncedOrNot) {
  loopback::FakeContentHost host;
  RedirectHost redirects;
  host.Serve("/4096", std::string(4096, 'x'));
  struct Case {
    std::string url;
    std::uint64_t limit;
    HttpGetOutcome outcome;
  };
  // The limit is inclusive: 4096 bytes pass under 4096 and fail under 4095. A limit of 0 refuses a
  // body rather than meaning "no limit", unlike the total and stall timeouts, where 0 switches the
  // limit off.
  const std::vector<Case> cases{
      {host.BaseUrl() + "/4096", 4096, HttpGetOutcome::Completed},  // exactly the limit
      {host.BaseUrl() + "/4096", 4095, HttpGetOutcome::TooLarge},   // refused from its length
      {redirects.Url("/chunked/5000"), 5000, HttpGetOutcome::Completed},
      {redirects.Url("/chunked/5000"), 4999, HttpGetOutcome::TooLarge},  // counted as it arrives
      {redirects.Url("/chunked/5000"), 0, HttpGetOutcome::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " limit " + std::to_string(c.limit));
    // Each case runs with the body kept in memory and again with a sink, as the limit has to hold
    // for both ways of delivery.
    for (const bool withSink : {false, true}) {
      engine::HttpGetRequest request = Get(c.url, c.limit);
      std::uint64_t sunk = 0;
      if (withSink) {
        request.sink = [&](std::string_view piece) {
          sunk += piece.size();
          return true;
        };
      }
      const engine::HttpGetResult result = engine::HttpGet(request);
      EXPECT_EQ(result.Outcome, c.outcome) << result.Error;
      EXPECT_LE(result.Received, c.limit);
      // The bytes that would cross the limit are not handed on: with 4999 and a body of 5000 the
      // sink may see up to 4999 bytes before the refusal.
      EXPECT_LE(sunk, c.limit);
      if (c.outcome != HttpGetOutcome::Completed) {
        EXPECT_TRUE(result.Body.empty()) << "no part of a refused body is handed back";
        EXPECT_NE(result.Error.find("larger than"), std::string::npos) << result.Error;
      }
    }
  }
}

TEST(HttpGetTest, ToAFileTheBodyStaysOnlyOnceItArrivedWhole) {
  loopback::FakeContentHost host;
  RedirectHost redirects;
  testsupport::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.Path() / "downloads";
  host.Serve("/b", std::string(3000, 'b'));
  host.FailWith("/gone", 404);
  struct Case {
    std::string url;
    HttpGetOutcome outcome;
    std::string body;  // of a kept file
  };
  const std::vector<Case> cases{
      {host.BaseUrl() + "/b", HttpGetOutcome::Completed, std::string(3000, 'b')},
      {host.BaseUrl() + "/gone", HttpGetOutcome::Completed, "failed on purpose"},  // the caller judges the status
      {redirects.Url("/chunked/5000"), HttpGetOutcome::TooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The limit of 4096 lies between the bodies: 3000 bytes fit and 5000 do not, so the last case
    // breaks off after data may already have been written.
    engine::HttpGetRequest request = Get(c.url, 4096);
    std::uint64_t observed = 0;
    request.sink = [&](std::string_view piece) {
      observed += piece.size();
      return true;
    };
    engine::HttpFileResult result = engine::HttpGetToFile(request, folder);
    EXPECT_EQ(result.http.Outcome, c.outcome) << result.http.Error;
    EXPECT_TRUE(result.http.Body.empty());
    if (c.outcome == HttpGetOutcome::Completed) {
      ASSERT_TRUE(result.file.IsValid());
      EXPECT_EQ(result.file.Path().parent_path(), folder);
      std::ifstream in(result.file.Path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str(), c.body);
      EXPECT_EQ(observed, c.body.size()) << "the request's own sink sees every piece";
      // Copied first, because the holder is emptied in the next step and its path is needed to
      // look for the file afterwards.
      const std::filesystem::path path = result.file.Path();
      // Assigning an empty result destroys the old holder, and the file is deleted with it. A
      // caller that wants the file must take it over before the result goes.
      result = {};
      EXPECT_FALSE(std::filesystem::exists(path)) << "a file nobody kept goes with its holder";
    } else {
      EXPECT_FALSE(result.file.IsValid());
    }
    // Holds after the refused download too: the folder has been made, but no partial file is left
    // in it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
  // A folder that cannot be made.
  std::ofstream(scratch.Path() / "plain") << "x";
  // The path names an existing regular file, so no folder can be made there. This is thrown as an
  // exception, while failed transfers are reported in the result.
  EXPECT_THROW(engine::HttpGetToFile(Get(host.BaseUrl() + "/b"), scratch.Path() / "plain"), engine::FileError);
}

TEST(HttpGetTest, OnlyHttpAndHttpsAreFollowed) {
  RedirectHost redirects;
  struct Case {
    const char* name;
    std::string url;
    long maxRedirects;
    HttpGetOutcome outcome;
    long status;
  };
  // Status 0 means that no answer came, because the first address was refused. When the trouble
  // starts at a redirect, the status stays 302. With maxRedirects 0 the redirect itself is the
  // result and counts as Completed; going past a limit of 5 is a failure.
  const std::vector<Case> cases{
      {"file address", "file:///etc/hostname", 5, HttpGetOutcome::TransferFailed, 0},
      {"ftp address", "ftp://127.0.0.1/x", 5, HttpGetOutcome::TransferFailed, 0},
      {"empty address", "", 5, HttpGetOutcome::TransferFailed, 0},
      {"redirect to a file", redirects.Url("/to-file"), 5, HttpGetOutcome::TransferFailed, 302},
      {"endless redirects", redirects.Url("/loop"), 5, HttpGetOutcome::TransferFailed, 302},
      {"redirects not followed", redirects.Url("/to-plain"), 0, HttpGetOutcome::Completed, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::HttpGetRequest request = Get(c.url);
    request.options.maxRedirects = c.maxRedirects;
    const engine::HttpGetResult result = engine::HttpGet(request);
    EXPECT_EQ(result.Outcome, c.outcome) << result.Error;
    EXPECT_EQ(result.Status, c.status);
    if (c.outcome != HttpGetOutcome::Completed) {
      EXPECT_FALSE(result.Error.empty());
      EXPECT_TRUE(result.Body.empty());
    }
  }
}

TEST(HttpGetTest, ASinkOrProgressThatFailsEndsTheTransfer) {
  loopback::FakeContentHost host;
  // 100000 bytes stay below the default limit, so the size cannot be what ends these transfers.
  host.Serve("/b", std::string(100000, 'b'));
  struct Case {
    const char* name;
    std::function<void(engine::HttpGetRequest&)> arm;
    std::string message;
  };
  // Refusing and throwing lead to the same outcome, and a throwing progress callback counts as a
  // failed sink too. The text of the exception is carried into Error.
  const std::vector<Case> cases{
      {"sink refuses", [](auto& r) { r.sink = [](std::string_view) { return false; }; }, "refused"},
      {"sink throws",
       [](auto& r) { r.sink = [](std::string_view) -> bool { throw std::runtime_error("disk full"); }; }, "disk full"},
      {"progress throws",
       [](auto& r) { r.progress = [](std::uint64_t, std::uint64_t) { throw std::runtime_error("gone away"); }; },
       "gone away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::HttpGetRequest request = Get(host.BaseUrl() + "/b");
    c.arm(request);
    // The callback's exception must not leave this call; if it did, the test would end here
    // instead of reaching the checks.
    const engine::HttpGetResult result = engine::HttpGet(request);
    EXPECT_EQ(result.Outcome, HttpGetOutcome::SinkFailed);
    EXPECT_NE(result.Error.find(c.message), std::string::npos) << result.Error;
    EXPECT_TRUE(result.Body.empty());
  }
}

TEST(HttpGetTest, ServersThatNeverAnswerAreGivenUpAtTheirLimit) {
  loopback::FakeContentHost host;
  host.Serve("/held", std::string("late"));
  host.Hang("/held");
  loopback::HangingListener listener;
  struct Case {
    const char* name;
    std::string url;
    double connect, total, stall;
    std::chrono::milliseconds atLeast;
  };
  // Each row leaves one short limit to strike and sets the others to 0 or to 5 seconds. The lower
  // bounds sit a little under the limits, 250 ms for 0.3 s and 900 ms for 1 s, to allow for coarse
  // timers.
  const std::vector<Case> cases{
      {"no connection", "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x", 0.3, 0, 0, 250ms},
      {"no answer, whole limit", host.BaseUrl() + "/held", 5, 0.3, 0, 250ms},
      {"no answer, stall limit", host.BaseUrl() + "/held", 5, 0, 1, 900ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::HttpGetRequest request = Get(c.url);
    request.options.connectTimeoutSeconds = c.connect;
    request.options.totalTimeoutSeconds = c.total;
    request.options.stallTimeoutSeconds = c.stall;
    const auto start = Clock::now();
    const engine::HttpGetResult result = engine::HttpGet(request);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.Outcome, HttpGetOutcome::TransferFailed) << result.Error;
    EXPECT_GE(took, c.atLeast);
    // 4 s is below the 5 s connect limit of the last two rows, so that limit cannot be the one
    // that ended them.
    EXPECT_LT(took, 4s);
  }
  // Comes after the loop because two of the rows need the host to keep holding its answer.
  host.Release();
}

TEST(HttpGetTest, CancellingEndsATransferAtOnceAndBeforeItStarts) {
  loopback::FakeContentHost host;
  host.Serve("/held", std::string("late"));
  host.Hang("/held");
  {
    SCOPED_TRACE("cancelled while held");
    engine::CancellationSource cancel;
    std::atomic<bool> cancelled{false};
    // Waits until the host has the request in hand, so the cancel strikes a running transfer and
    // not one that has yet to start.
    std::thread canceller([&] {
      if (WaitFor([&] { return host.ActiveRequests() == 1; })) {
        cancelled = true;
        cancel.Cancel();
      }
    });
    engine::HttpGetRequest request = Get(host.BaseUrl() + "/held");
    // Well above the 5 s allowed below, so a transfer that ends in time was not ended by its own
    // limit.
    request.options.totalTimeoutSeconds = 30;
    const auto start = Clock::now();
    const engine::HttpGetResult result = engine::HttpGet(request, cancel.Token());
    const auto took = Clock::now() - start;
    // Joined before the assertion: a failing ASSERT returns from the test, and leaving the scope
    // with a joinable thread would terminate the process. The thread also uses locals of this
    // block by reference.
    canceller.join();
    ASSERT_TRUE(cancelled) << "the request never reached the host";
    EXPECT_EQ(result.Outcome, HttpGetOutcome::Cancelled);
    EXPECT_LT(took, 5s) << "far sooner than the 30 s limit";
  }
  {
    SCOPED_TRACE("cancelled before");
    // The host answers again, so a request sent by mistake would complete and be counted instead
    // of hanging.
    host.Normal("/held");
    // The first block has already sent a request to this path, so the count is compared with its
    // value here and not with 0.
    const std::size_t before = host.RequestCount("/held");
    engine::CancellationSource cancel;
    cancel.Cancel();
    const engine::HttpGetResult result = engine::HttpGet(Get(host.BaseUrl() + "/held"), cancel.Token());
    EXPECT_EQ(result.Outcome, HttpGetOutcome::Cancelled);
    EXPECT_EQ(host.RequestCount("/held"), before) << "nothing was sent";
  }
}

}  // namespace
