/*
 * Builds the query address for the user-data service and fetches it with one blocking GET, turning
 * each outcome into a UserDataResponse. BuildUrl escapes its values through PercentEncode. Send
 * moves the address into a worker job that calls Get, and Get reports trouble through Failure, so
 * callers test Succeeded instead of catching transfer errors. The calls share no state.
 */
#include "network/user_data_request.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/platform/http_client.h"

namespace {

// Succeeded and Text keep their defaults, so a failed response reads as false with an empty body.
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
  // The worst case is three characters for each byte, so the appends below do not reallocate.
  out.reserve(value.size() * 3);
  for (const char c : value) {
    // Unsigned first: a plain char may be negative from 0x80 up, and the shift below would then
    // index HEX out of range.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High digit first: '+' is 0x2B, so it gives HEX[2] and HEX[11], that is %2B.
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0F]);
    }
  }
  return out;
}

std::string UserDataRequest::BuildUrl(std::string_view userDataUrl, std::string_view metadata,
                                      std::string_view product, std::string_view tenant) {
  // Copied as it stands and followed by '?', so the address must not bring a query of its own.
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
    // One limit for everything, connection included.
    const double seconds = std::isfinite(options.timeoutSeconds) ? std::max(options.timeoutSeconds, 0.001) : 0.001;
    engine::HttpGetRequest request;
    request.url = url;
    // Zero, negative, NaN and infinite limits have all become 0.001 s by now, so the client gets a
    // finite positive limit.
    request.options.connectTimeoutSeconds = seconds;
    request.options.totalTimeoutSeconds = seconds;
    request.options.maxBytes = options.maxBytes;
    request.options.maxRedirects = MAX_REDIRECTS;
    request.options.acceptCompressed = true;
    engine::HttpGetResult result = engine::HttpGet(request, token);

    // Only Completed leaves the switch, so the status checks below judge a finished transfer.
    switch (result.Outcome) {
      case engine::HttpGetOutcome::Completed: break;
      case engine::HttpGetOutcome::Cancelled: return Failure(0, "cancelled");
      case engine::HttpGetOutcome::TooLarge:
        return Failure(result.Status, "the answer is larger than " + std::to_string(options.maxBytes) + " bytes");
      default: return Failure(result.Status, std::move(result.Error));
    }
    // A finished transfer may still carry an error page; from 400 up its body is dropped and only
    // the status is kept.
    if (result.Status >= 400) return Failure(result.Status, "HTTP status " + std::to_string(result.Status));
    if (result.Status == 0) return Failure(0, "no HTTP answer");
    UserDataResponse response;
    response.Succeeded = true;
    response.Status = result.Status;
    response.Text = std::move(result.Body);
    return response;
  } catch (const std::exception& e) {
    return Failure(0, e.what());
  } catch (...) {
    return Failure(0, "unknown failure");
  }
}
