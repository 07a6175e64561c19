#pragma once
// UserDataRequest: the HTTP GET that asks the tenant's user-data service for
// the pool of connect-server addresses before the first connection.
//
// The address is the tenant's user-data address followed by the query
// "?m=<metadata>&product=<product name>&tenant=<tenant>"; each value is
// percent-encoded (the metadata is Base64, whose "+", "/" and "=" would
// otherwise change meaning in a query).
//
// The transfer runs on an engine worker with libcurl and resumes on the main
// thread through the engine's main-thread queue (Send). It never takes
// longer than its time limit (10 s by default, connection included), follows
// at most a few redirects and only over http and https, and refuses answers
// larger than its size limit. Every failure - no connection, an HTTP error
// status, the time limit, an oversize answer - ends as a response with
// Succeeded false; the caller treats that as answered with no data.
//
// Cancelling the token ends a transfer within a moment (the worker is woken
// at once), so an owner that goes away never leaves a worker blocked on the
// network, and a teardown of the engine does not wait for the time limit.

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/time/cancellation.h"
#include "engine/time/task.h"

struct UserDataResponse {
  // No connection error and no HTTP error status.
  bool Succeeded = false;
  // The HTTP status of the last answer; 0 when none arrived.
  long Status = 0;
  // The answer's body as it came (only when Succeeded).
  std::string Text;
  // What went wrong, for the log; empty on success.
  std::string Error;
};

class UserDataRequest {
 public:
  static constexpr double DEFAULT_TIMEOUT_SECONDS = 10.0;
  // The answer is a small JSON object; anything near this is not one.
  static constexpr std::size_t DEFAULT_MAX_BYTES = 1u << 20;
  static constexpr long MAX_REDIRECTS = 5;

  struct Options {
    // Whole transfer, name resolution and connection included.
    double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
    std::size_t maxBytes = DEFAULT_MAX_BYTES;
  };

  // `userDataUrl` + "?m=" + metadata + "&product=" + product + "&tenant=" +
  // tenant, each value percent-encoded.
  static std::string BuildUrl(std::string_view userDataUrl, std::string_view metadata, std::string_view product,
                              std::string_view tenant);
  // Every byte but the unreserved A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
  static std::string PercentEncode(std::string_view value);

  // Runs Get on a worker and resumes on the main thread. The task fails only
  // as cancelled (when the token was cancelled before the worker began).
  static engine::Task<UserDataResponse> Send(std::string url, Options options, engine::CancellationToken token);

  // The transfer itself, blocking the calling thread; never throws. Touches
  // no game state, so any thread may run it.
  static UserDataResponse Get(const std::string& url, const Options& options,
                              const engine::CancellationToken& token = {});
};
