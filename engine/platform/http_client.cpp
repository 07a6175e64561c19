#include "engine/platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace engine {

namespace {

// Longest wait in one poll; a cancellation wakes the poll earlier.
constexpr int POLL_MILLISECONDS = 100;
constexpr double DAY_SECONDS = 86400.0;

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

// What the callbacks share with the loop.
struct Transfer {
  const HttpGetRequest* request = nullptr;
  HttpGetResult* result = nullptr;
  bool tooLarge = false;
  bool sinkFailed = false;
  std::string sinkError;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::uint64_t limit = t->request->options.maxBytes;
  const std::uint64_t received = t->result->Received;
  if (bytes > limit - std::min(limit, received)) {
    t->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  try {
    if (t->request->sink) {
      if (!t->request->sink(std::string_view(data, bytes))) {
        t->sinkFailed = true;
        t->sinkError = "the body's receiver refused it";
        return 0;
      }
    } else {
      t->result->Body.append(data, bytes);
    }
  } catch (const std::exception& e) {
    t->sinkFailed = true;
    t->sinkError = e.what();
    return 0;
  } catch (...) {
    t->sinkFailed = true;
    t->sinkError = "the body's receiver failed";
    return 0;
  }
  t->result->Received = received + bytes;
  return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->request->progress(static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)),
                         static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
  } catch (const std::exception& e) {
    t->sinkFailed = true;
    t->sinkError = e.what();
    return 1;  // ends the transfer
  } catch (...) {
    t->sinkFailed = true;
    t->sinkError = "the progress callback failed";
    return 1;
  }
  return 0;
}

// Seconds to libcurl's milliseconds: at least 1, at most a day; 0 for "not set".
long Milliseconds(double seconds) {
  if (!(seconds > 0)) return 0;  // NaN too
  return std::max(1L, static_cast<long>(std::min(seconds, DAY_SECONDS) * 1000.0));
}

HttpGetResult Failed(HttpGetResult result, HttpGetOutcome outcome, std::string error) {
  result.Outcome = outcome;
  result.Error = std::move(error);
  result.Body.clear();
  return result;
}

}  // namespace

HttpGetResult HttpGet(const HttpGetRequest& request, const CancellationToken& cancellation) {
  HttpGetResult result;
  try {
    if (cancellation.IsCancellationRequested()) return Failed(std::move(result), HttpGetOutcome::Cancelled, "cancelled");
    const HttpGetOptions& options = request.options;
    // Outlive the handles, which refer to them until cleaned up.
    Transfer transfer;
    transfer.request = &request;
    transfer.result = &result;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    InitCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
      return Failed(std::move(result), HttpGetOutcome::TransferFailed, "cannot create an HTTP transfer");

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, std::max(options.maxRedirects, 0L));
    if (const long ms = Milliseconds(options.connectTimeoutSeconds)) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    if (const long ms = Milliseconds(options.totalTimeoutSeconds)) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
    if (const long ms = Milliseconds(options.stallTimeoutSeconds); ms && options.stallBytesPerSecond > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.stallBytesPerSecond);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, ms / 1000));
    }
    // Refused before the first byte when the length is announced.
    if (options.maxBytes <= static_cast<std::uint64_t>(INT64_MAX))
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    if (options.acceptCompressed) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    if (request.progress) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
      return Failed(std::move(result), HttpGetOutcome::TransferFailed, "cannot start the HTTP transfer");

    // The cancelling thread wakes the poll at once.
    CURLM* m = multi.get();
    auto wake = std::make_shared<Wake>();
    wake->multi = m;
    CancellationRegistration registration = cancellation.Register([wake] {
      std::lock_guard lock(wake->mutex);
      if (wake->multi) curl_multi_wakeup(wake->multi);
    });
    auto detach = [&] {
      // The wake-up callback stops before the handle goes away.
      wake->Clear();
      registration.Reset();
      curl_multi_remove_handle(m, e);
    };

    CURLcode code = CURLE_OK;
    std::string multiError;
    bool cancelled = false;
    for (;;) {
      if (cancellation.IsCancellationRequested()) {
        cancelled = true;
        break;
      }
      int running = 0;
      if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
        multiError = curl_multi_strerror(mc);
        break;
      }
      bool finished = false;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
          code = message->data.result;
          finished = true;
        }
      }
      if (finished || running == 0) break;
      if (const CURLMcode mc = curl_multi_poll(m, nullptr, 0, POLL_MILLISECONDS, nullptr); mc != CURLM_OK) {
        multiError = curl_multi_strerror(mc);
        break;
      }
    }
    detach();

    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.Status);
    if (cancelled) return Failed(std::move(result), HttpGetOutcome::Cancelled, "cancelled");
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
      return Failed(std::move(result), HttpGetOutcome::TooLarge,
                    "the body is larger than " + std::to_string(options.maxBytes) + " bytes");
    if (transfer.sinkFailed) return Failed(std::move(result), HttpGetOutcome::SinkFailed, transfer.sinkError);
    if (!multiError.empty()) return Failed(std::move(result), HttpGetOutcome::TransferFailed, multiError);
    if (code != CURLE_OK)
      return Failed(std::move(result), HttpGetOutcome::TransferFailed,
                    errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code)));
    result.Outcome = HttpGetOutcome::Completed;
    return result;
  } catch (const std::exception& ex) {
    return Failed(std::move(result), HttpGetOutcome::TransferFailed, ex.what());
  } catch (...) {
    return Failed(std::move(result), HttpGetOutcome::TransferFailed, "unknown failure");
  }
}

HttpFileResult HttpGetToFile(const HttpGetRequest& request, const std::filesystem::path& folder,
                             const CancellationToken& cancellation) {
  HttpFileResult out;
  out.file = TemporaryFile::Create(folder);
  HttpGetRequest toFile = request;
  bool writeFailed = false;
  toFile.sink = [&out, &writeFailed, &observer = request.sink](std::string_view piece) {
    if (!out.file.Write(piece)) {
      writeFailed = true;
      return false;
    }
    return !observer || observer(piece);
  };
  out.http = HttpGet(toFile, cancellation);
  if (out.http.IsCompleted() && !out.file.Finish()) writeFailed = true;
  if (writeFailed) out.http = Failed(std::move(out.http), HttpGetOutcome::SinkFailed, "cannot write the temporary file");
  if (!out.http.IsCompleted()) out.file.Remove();
  return out;
}

}  // namespace engine
