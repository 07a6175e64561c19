#include "network/user_data_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Longest wait in one poll; cancellation wakes the poll earlier.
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

// The multi handle as the cancelling thread sees it; cleared (under the
// lock) before the handle goes away, so a late wake-up never touches it.
struct Wake {
  std::mutex mutex;
  CURLM* multi = nullptr;
  void Clear() {
    std::lock_guard lock(mutex);
    multi = nullptr;
  }
};

struct Body {
  std::string text;
  std::size_t limit = 0;
  bool tooLarge = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (bytes > body->limit - std::min(body->limit, body->text.size())) {
    body->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  body->text.append(data, bytes);
  return bytes;
}

UserDataResponse Failure(long status, std::string error) {
  UserDataResponse response;
  response.Status = status;
  response.Error = std::move(error);
  return response;
}

}  // namespace

std::string UserDataRequest::PercentEncode(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0F]);
    }
  }
  return out;
}

std::string UserDataRequest::BuildUrl(std::string_view userDataUrl, std::string_view metadata,
                                      std::string_view product, std::string_view tenant) {
  std::string url(userDataUrl);
  url += "?m=";
  url += PercentEncode(metadata);
  url += "&product=";
  url += PercentEncode(product);
  url += "&tenant=";
  url += PercentEncode(tenant);
  return url;
}

engine::Task<UserDataResponse> UserDataRequest::Send(std::string url, Options options,
                                                     engine::CancellationToken token) {
  // Named first: a capturing lambda made inside co_await is destroyed twice by GCC 12.
  auto transfer = [url = std::move(url), options, token] { return Get(url, options, token); };
  co_return co_await engine::RunOnWorker(transfer, token);
}

UserDataResponse UserDataRequest::Get(const std::string& url, const Options& options,
                                      const engine::CancellationToken& token) {
  try {
    InitCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return Failure(0, "cannot create an HTTP transfer");

    Body body;
    body.limit = options.maxBytes;
    const double seconds = std::isfinite(options.timeoutSeconds) ? std::max(options.timeoutSeconds, 0.001) : 0.001;
    const long timeoutMs = static_cast<long>(std::min(seconds, 86400.0) * 1000.0);

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return Failure(0, "cannot start the HTTP transfer");

    // The cancelling thread wakes the poll at once.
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
        // Stop the wake-up callback before the handle goes away.
        wake->Clear();
        registration.Reset();
        curl_multi_remove_handle(m, e);
        return Failure(0, "cancelled");
      }
      CURLMcode code = curl_multi_perform(m, &running);
      if (code != CURLM_OK) {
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
      if (finished || running == 0) {
        finished = true;
        break;
      }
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
    if (body.tooLarge) return Failure(status, "the answer is larger than " + std::to_string(options.maxBytes) + " bytes");
    if (result != CURLE_OK) return Failure(status, curl_easy_strerror(result));
    if (status >= 400) return Failure(status, "HTTP status " + std::to_string(status));
    if (status == 0) return Failure(0, "no HTTP answer");
    UserDataResponse response;
    response.Succeeded = true;
    response.Status = status;
    response.Text = std::move(body.text);
    return response;
  } catch (const std::exception& e) {
    return Failure(0, e.what());
  } catch (...) {
    return Failure(0, "unknown failure");
  }
}
