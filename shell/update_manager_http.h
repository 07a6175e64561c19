#pragma once
// The patcher's HTTP GET: versions.json into memory, patch archives into a
// temporary file.
//
// The transfer runs on an engine worker with libcurl and resumes on the main
// thread through the engine's main-thread queue. Only http and https, a few
// redirects, a size limit, a connect time-out, a stall limit (a transfer
// that moves no byte for that long ends) and a limit on the whole request,
// so neither a hanging nor a trickling server holds a worker for ever.
// Cancelling the token ends the transfer within a moment. While it runs, the
// transfer writes its progress fraction (0..1, when the server gave a
// length) into a shared value the main thread reads each frame.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/time/cancellation.h"
#include "engine/time/task.h"

namespace engine {
class TemporaryFile;
}

struct PatchHttpOptions {
  double connectTimeoutSeconds = 10.0;
  // The transfer ends when no byte arrived for this long.
  double stallTimeoutSeconds = 30.0;
  // The whole request, connection included.
  double totalTimeoutSeconds = 300.0;
  std::uint64_t maxBytes = 1ull << 20;
};

struct PatchHttpResponse {
  bool Succeeded = false;
  long Status = 0;
  // The body of Send.
  std::shared_ptr<const std::string> Body;
  // The body of SendToFile: complete on disk, removed when the last holder lets go.
  std::shared_ptr<engine::TemporaryFile> File;
  // The body was larger than the options allow.
  bool TooLarge = false;
  std::string Error;
};

class PatchHttp {
 public:
  static constexpr long MAX_REDIRECTS = 5;

  static engine::Task<PatchHttpResponse> Send(std::string url, PatchHttpOptions options,
                                              std::shared_ptr<std::atomic<float>> progress,
                                              engine::CancellationToken token);
  // The body streams into a new temporary file of `folder`.
  static engine::Task<PatchHttpResponse> SendToFile(std::string url, PatchHttpOptions options,
                                                    std::filesystem::path folder,
                                                    std::shared_ptr<std::atomic<float>> progress,
                                                    engine::CancellationToken token);
  // Blocking; never throws; touches no game state. An empty folder keeps the body in memory.
  static PatchHttpResponse Get(const std::string& url, const PatchHttpOptions& options,
                               const std::filesystem::path& folder, std::atomic<float>* progress,
                               const engine::CancellationToken& token);
};
