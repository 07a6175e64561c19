/*
 * Runs one HTTP GET on a worker and turns its outcome into a PatchHttpResponse. Send and
 * SendToFile pack their arguments into a lambda and hand it to RunOnWorker; both end in Get, where
 * an empty folder selects memory and a named one selects a temporary file. Get reports failure
 * through the response, not by throwing, so callers look at Succeeded before they use Body or
 * File. The shared progress value is the one thing the worker and the caller touch at the same
 * time, hence the atomic.
 */
#include "shell/update_manager_http.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/io/files.h"
#include "engine/platform/http_client.h"

namespace {

// Not finite or not above zero: the shortest limit, as a mistaken setting
// must not mean "wait for ever".
double PositiveSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.001; }

PatchHttpResponse Failure(long status, std::string error, bool tooLarge = false) {
  PatchHttpResponse response;
  response.Status = status;
  response.Error = std::move(error);
  response.TooLarge = tooLarge;
  return response;
}

}  // namespace

engine::Task<PatchHttpResponse> PatchHttp::Send(std::string url, PatchHttpOptions options,
                                                std::shared_ptr<std::atomic<float>> progress,
                                                engine::CancellationToken token) {
  // Named first: a capturing lambda made inside co_await is destroyed twice by GCC 12.
  auto transfer = [url = std::move(url), options, progress = std::move(progress), token] {
    // The lambda owns the shared pointer, so the raw pointer given to Get stays valid even if the
    // caller drops its own copy during the transfer.
    return Get(url, options, std::filesystem::path(), progress.get(), token);
  };
  co_return co_await engine::RunOnWorker(transfer, token);
}

engine::Task<PatchHttpResponse> PatchHttp::SendToFile(std::string url, PatchHttpOptions options,
                                                      std::filesystem::path folder,
                                                      std::shared_ptr<std::atomic<float>> progress,
                                                      engine::CancellationToken token) {
  auto transfer = [url = std::move(url), options, folder = std::move(folder), progress = std::move(progress), token] {
    return Get(url, options, folder, progress.get(), token);
  };
  co_return co_await engine::RunOnWorker(transfer, token);
}

PatchHttpResponse PatchHttp::Get(const std::string& url, const PatchHttpOptions& options,
                                 const std::filesystem::path& folder, std::atomic<float>* progress,
                                 const engine::CancellationToken& token) {
  try {
    engine::HttpGetRequest request;
    request.url = url;
    request.options.connectTimeoutSeconds = PositiveSeconds(options.connectTimeoutSeconds);
    request.options.stallTimeoutSeconds = PositiveSeconds(options.stallTimeoutSeconds);
    request.options.stallBytesPerSecond = 1;
    request.options.totalTimeoutSeconds = PositiveSeconds(options.totalTimeoutSeconds);
    request.options.maxBytes = options.maxBytes;
    request.options.maxRedirects = MAX_REDIRECTS;
    if (progress) {
      request.progress = [progress](std::uint64_t now, std::uint64_t total) {
        // A total of 0 means no length is known; returning keeps the last fraction and avoids a
        // division by zero. With a length, 512 of 2048 bytes stores 0.25.
        if (total == 0) return;
        const double fraction = std::clamp(static_cast<double>(now) / static_cast<double>(total), 0.0, 1.0);
        progress->store(static_cast<float>(fraction), std::memory_order_relaxed);
      };
    }
    engine::HttpFileResult download;
    if (folder.empty()) {
      download.http = engine::HttpGet(request, token);
    } else {
      download = engine::HttpGetToFile(request, folder, token);
    }
    engine::HttpGetResult& result = download.http;

    switch (result.Outcome) {
      case engine::HttpGetOutcome::Completed: break;
      case engine::HttpGetOutcome::Cancelled: return Failure(0, "cancelled");
      case engine::HttpGetOutcome::TooLarge:
        // The flag lets a caller tell this case from other failures without parsing the text.
        return Failure(result.Status, "the answer is larger than " + std::to_string(options.maxBytes) + " bytes", true);
      default: return Failure(result.Status, std::move(result.Error));
    }
    if (result.Status == 0) return Failure(0, "no HTTP answer");
    // Statuses from 1 to 399 pass as success; 404, for example, becomes a failure that keeps its
    // number.
    if (result.Status >= 400) return Failure(result.Status, "HTTP status " + std::to_string(result.Status));
    // Reached on success only, so a failed transfer keeps its last fraction, while one without a
    // known length still ends at 1.
    if (progress) progress->store(1.0f, std::memory_order_relaxed);
    PatchHttpResponse response;
    response.Succeeded = true;
    response.Status = result.Status;
    if (folder.empty()) {
      response.Body = std::make_shared<const std::string>(std::move(result.Body));
    } else {
      // The temporary file is moved, so the response takes over its ownership from the local
      // download result.
      response.File = std::make_shared<engine::TemporaryFile>(std::move(download.file));
    }
    return response;
  } catch (const std::exception& ex) {
    return Failure(0, ex.what());
  } catch (...) {
    return Failure(0, "unknown failure");
  }
}
