#pragma once
// HttpGet: the one HTTP GET of the client (libcurl), blocking the calling
// thread. Callers run it on a worker or a thread of their own.
//
// Only http and https, for the first address and for every redirect, and at
// most `maxRedirects` redirects. A connect time-out, an optional limit on the
// whole transfer and an optional stall limit (a transfer that moves fewer
// than `stallBytesPerSecond` for `stallTimeoutSeconds` ends), so a server
// that hangs never holds the thread for ever. A body larger than `maxBytes`
// ends the transfer, whether its length was announced or not (with
// `acceptCompressed` the limit counts decoded bytes). Cancelling the token
// wakes the transfer at once and ends it.
//
// The body goes to memory (HttpGetResult::Body) unless the request gives a
// sink. The sink and the progress callback run on the calling thread.
// HttpGet never throws: every failure is an outcome with a message. The
// HTTP status is not judged here: any answer that arrived whole is
// Completed, a 404 included.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/time/cancellation.h"
#include "engine/io/files.h"

namespace engine {

struct HttpGetOptions {
  // Name resolution and connection. Above 0: the limit (at least 1 ms, at
  // most a day); otherwise libcurl's own default.
  double connectTimeoutSeconds = 10.0;
  // The whole transfer, connection included; 0 or less: no limit.
  double totalTimeoutSeconds = 0.0;
  // Whole seconds (at least one) of a transfer slower than
  // stallBytesPerSecond before it ends; either 0 or less: no stall limit.
  double stallTimeoutSeconds = 0.0;
  long stallBytesPerSecond = 1;
  std::uint64_t maxBytes = 64ull << 20;
  long maxRedirects = 5;
  // Asks for gzip, deflate and the other codings libcurl decodes.
  bool acceptCompressed = false;
};

struct HttpGetRequest {
  std::string url;
  HttpGetOptions options;
  // Takes each piece of the body as it arrives; false (or an exception) ends
  // the transfer as SinkFailed. Without a sink the body is kept in memory.
  std::function<bool(std::string_view piece)> sink;
  // Bytes of the body so far and its announced length (0 while unknown).
  // Called often, also when nothing moved; an exception ends the transfer
  // as SinkFailed.
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

enum class HttpGetOutcome {
  Completed,       // an answer arrived whole, whatever its status
  Cancelled,       // the token was cancelled first
  TooLarge,        // the body is larger than maxBytes
  SinkFailed,      // the sink or the progress callback refused or threw
  TransferFailed,  // no connection, a time-out, a cut, a refused address or redirect
};

struct HttpGetResult {
  HttpGetOutcome Outcome = HttpGetOutcome::TransferFailed;
  // The HTTP status of the last answer; 0 when none arrived.
  long Status = 0;
  // The body, when the request has no sink and the outcome is Completed.
  std::string Body;
  // Body bytes taken (by the sink or into Body), decoded when compressed.
  std::uint64_t Received = 0;
  // What went wrong, for the log; empty when Completed.
  std::string Error;

  bool IsCompleted() const noexcept { return Outcome == HttpGetOutcome::Completed; }
};

HttpGetResult HttpGet(const HttpGetRequest& request, const CancellationToken& cancellation = {});

// HttpGet with the body streamed into a new temporary file of `folder`
// (made when missing) instead of memory, so a download holds no more than
// libcurl's buffer. The request's own sink, when given, sees each piece
// after it was written. A file that cannot be created throws FileError; one
// that cannot be written ends the transfer as SinkFailed. Once Completed, the
// file is flushed to disk and closed and belongs to the caller, who renames it
// into place or lets it go; on every other outcome it is already removed.
struct HttpFileResult {
  HttpGetResult http;
  TemporaryFile file;
};

HttpFileResult HttpGetToFile(const HttpGetRequest& request, const std::filesystem::path& folder,
                             const CancellationToken& cancellation = {});

}  // namespace engine
