#include "shell/update_manager_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

constexpr int POLL_MILLISECONDS = 100;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};

// The multi handle as the cancelling thread sees it; cleared under the lock
// before the handle goes away, so a late wake-up never touches it.
struct Wake {
  std::mutex mutex;
  CURLM* multi = nullptr;
  void Clear() {
    std::lock_guard lock(mutex);
    multi = nullptr;
  }
};

struct Sink {
  std::string text;
  std::uint64_t limit = 0;
  bool tooLarge = false;
  std::atomic<float>* progress = nullptr;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->limit - std::min<std::uint64_t>(sink->limit, sink->text.size())) {
    sink->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  sink->text.append(data, bytes);
  return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->progress && total > 0) {
    const double fraction = std::clamp(static_cast<double>(now) / static_cast<double>(total), 0.0, 1.0);
    sink->progress->store(static_cast<float>(fraction), std::memory_order_relaxed);
  }
  return 0;
}

long Milliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) seconds = 0.001;
  return static_cast<long>(std::min(seconds, 86400.0) * 1000.0);
}

PatchHttpResponse Failure(long status, std::string error) {
  PatchHttpResponse response;
  response.Status = status;
  response.Error = std::move(error);
  return response;
}

}  // namespace

engine::Task<PatchHttpResponse> PatchHttp::Send(std::string url, PatchHttpOptions options,
                                                std::shared_ptr<std::atomic<float>> progress,
                                                engine::CancellationToken token) {
  // Named first: a capturing lambda made inside co_await is destroyed twice by GCC 12.
  auto transfer = [url = std::move(url), options, progress = std::move(progress), token] {
    return Get(url, options, progress.get(), token);
  };
  co_return co_await engine::RunOnWorker(transfer, token);
}

PatchHttpResponse PatchHttp::Get(const std::string& url, const PatchHttpOptions& options,
                                 std::atomic<float>* progress, const engine::CancellationToken& token) {
  try {
    InitCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return Failure(0, "cannot create an HTTP transfer");

    Sink sink;
    sink.limit = options.maxBytes;
    sink.progress = progress;
    const long stallSeconds = std::max(1L, Milliseconds(options.stallTimeoutSeconds) / 1000);

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(options.connectTimeoutSeconds));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &sink);
    if (options.maxBytes <= static_cast<std::uint64_t>(INT64_MAX))
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return Failure(0, "cannot start the HTTP transfer");

    CURLM* m = multi.get();
    auto wake = std::make_shared<Wake>();
    wake->multi = m;
    engine::CancellationRegistration registration = token.Register([wake] {
      std::lock_guard lock(wake->mutex);
      if (wake->multi) curl_multi_wakeup(wake->multi);
    });

    int running = 1;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
      if (token.IsCancellationRequested()) {
        wake->Clear();
        registration.Reset();
        curl_multi_remove_handle(m, e);
        return Failure(0, "cancelled");
      }
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
          result = message->data.result;
          finished = true;
        }
      }
      if (finished || running == 0) break;
      if (curl_multi_poll(m, nullptr, 0, POLL_MILLISECONDS, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
    wake->Clear();
    registration.Reset();
    curl_multi_remove_handle(m, e);

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
      return Failure(status, "the answer is larger than " + std::to_string(options.maxBytes) + " bytes");
    if (result != CURLE_OK) return Failure(status, curl_easy_strerror(result));
    if (status == 0) return Failure(0, "no HTTP answer");
    if (status >= 400) return Failure(status, "HTTP status " + std::to_string(status));
    if (progress) progress->store(1.0f, std::memory_order_relaxed);
    PatchHttpResponse response;
    response.Succeeded = true;
    response.Status = status;
    response.Body = std::make_shared<const std::string>(std::move(sink.text));
    return response;
  } catch (const std::exception& ex) {
    return Failure(0, ex.what());
  } catch (...) {
    return Failure(0, "unknown failure");
  }
}
