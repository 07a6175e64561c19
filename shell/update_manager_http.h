#pragma once
// The patcher's HTTP GET: versions.json and patch archives, into memory.
//
// The transfer runs on an engine worker with libcurl and resumes on the main
// thread through the engine's main-thread queue. Only http and https, a few
// redirects, a size limit, a connect time-out and a stall limit (a transfer
// that moves no byte for that long ends), so a hanging server never holds a
// worker for ever. Cancelling the token ends the transfer within a moment.
// While it runs, the transfer writes its progress fraction (0..1, when the
// server gave a length) into a shared value the main thread reads each frame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/cancellation.h"
#include "engine/task.h"

struct PatchHttpOptions {
  double connectTimeoutSeconds = 10.0;
  // The transfer ends when no byte arrived for this long.
  double stallTimeoutSeconds = 30.0;
  std::uint64_t maxBytes = 1ull << 30;
};

struct PatchHttpResponse {
  bool Succeeded = false;
  long Status = 0;
  std::shared_ptr<const std::string> Body;
  std::string Error;
};

class PatchHttp {
 public:
  static constexpr long MAX_REDIRECTS = 5;

  static engine::Task<PatchHttpResponse> Send(std::string url, PatchHttpOptions options,
                                              std::shared_ptr<std::atomic<float>> progress,
                                              engine::CancellationToken token);
  // Blocking; never throws; touches no game state.
  static PatchHttpResponse Get(const std::string& url, const PatchHttpOptions& options,
                               std::atomic<float>* progress, const engine::CancellationToken& token);
};
