/*
 * Runs an HTTP service on a configured address that answers GET requests with one configured body,
 * an error status, a dropped connection, or a reply held back until Release. Library workers call
 * Handle, which decodes the query, records it, passes a description to the log sink and only then
 * reads the mode and body. Tests change the configuration and wait for requests from other
 * threads, so shared state sits behind one mutex with one condition variable for all waits. Stop
 * wakes held requests, waits until the server listens, then stops it and joins its thread.
 */
#include "testing/loopback/fake_user_data_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <httplib.h>

#include "engine/io/hex.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/bytes.h"
#include "testing/loopback/packet_fields.h"

namespace loopback {

namespace {

// Each held request occupies a worker, so a WaitForHeld for more than eight cannot succeed.
constexpr std::size_t WORKER_THREADS = 8;

// Percent-decoding only: the client appends Base64 text as it is, so a "+"
// is a Base64 digit here, not a space.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%2B" gives 2 << 4 | 11 = 43, a plus sign; a cut-off
    // "%2" or a "%" before other characters is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = engine::HexDigitValue(text[i + 1]);
      int low = engine::HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high << 4 | low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" stays part of its value. Only the first "="
// separates: "m=YQ==" gives the value "YQ==" with its Base64 padding. A key without "=" gets an
// empty value, which differs from a missing key.
std::map<std::string, std::string> ParseQuery(std::string_view target) {
  std::map<std::string, std::string> query;
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    query.emplace(std::move(key), std::move(value));  // the first of repeated keys counts
  }
  return query;
}

// Compares the address as inet_ntop writes it, so the ip must have that same spelling. Ports are
// converted to host order first; families other than IPv4 and IPv6 do not match.
bool SameEndpoint(const sockaddr_storage& address, const std::string& ip, int port) {
  char text[INET6_ADDRSTRLEN] = {};
  int actualPort = -1;
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    actualPort = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    actualPort = ntohs(in6->sin6_port);
  } else {
    return false;
  }
  return actualPort == port && ip == text;
}

// The server library gives handlers no way to drop a connection unanswered,
// so the handler finds the connection's socket by its two endpoints and
// shuts it down; the library's own write of the answer then fails and it
// closes the socket as after any failed write.
bool ShutDownConnection(const httplib::Request& request) {
  std::error_code ec;
  // Lists the process's open descriptors through Linux's /proc. With the error code given, an
  // unreadable directory makes an empty loop and the result false.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    char* end = nullptr;
    const std::string name = entry.path().filename().string();
    long fd = std::strtol(name.c_str(), &end, 10);
    // Accepts only names that are numbers to the last character.
    if (end == name.c_str() || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    // Fails for descriptors that are not sockets; getpeername below also drops the listening
    // socket, which has no peer.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    // Both ends must match. Other connections to this server share the local endpoint, and a
    // client in the same process has the two endpoints swapped, so neither is shut down by
    // mistake.
    if (SameEndpoint(local, request.local_addr, request.local_port) &&
        SameEndpoint(peer, request.remote_addr, request.remote_port)) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      return true;
    }
  }
  return false;
}

}  // namespace

// The ordered JSON type keeps insertion order, so the keys are written in the order of these
// lines.
nlohmann::ordered_json UserDataAnswer::ToJson() const {
  nlohmann::ordered_json json;
  json["user_ip"] = user_ip;
  json["user_country"] = user_country;
  json["connect_ip"] = connect_ip;
  json["is_apple_test"] = is_apple_test;
  json["servers"] = servers;
  json["connect_port"] = connect_port;
  return json;
}

std::string FakeUserDataService::Request::Describe() const {
  std::string line = "[userdata] GET " + path;
  line += " product=" + (product ? DumpJson(nlohmann::json(*product)) : std::string("(none)"));
  line += " tenant=" + (tenant ? DumpJson(nlohmann::json(*tenant)) : std::string("(none)"));
  // Tells three cases apart: metadata that parsed, an m that was sent but did not decode to JSON,
  // where only its size is shown, and no m at all.
  if (!metadata.is_null()) line += " m=" + DumpJson(metadata);
  else if (m) line += " m=(not Base64 JSON, " + std::to_string(m->size()) + " bytes)";
  else line += " m=(none)";
  return line;
}

FakeUserDataService::FakeUserDataService(Config config) : _config(std::move(config)) {
  RequireLoopbackAddress(_config.address);
  _server = std::make_unique<httplib::Server>();
  // One request per connection and short idle limits, so that Stop never
  // waits long for a worker that serves an idle client.
  _server->set_keep_alive_max_count(1);
  _server->set_keep_alive_timeout(1);
  _server->set_read_timeout(2, 0);
  // Called on the listening thread when the accept loop starts; the library then owns the pool.
  // The flag tells Stop that stopping can take effect.
  _server->new_task_queue = [this] {
    {
      std::lock_guard lock(_mutex);
      _listening = true;
    }
    _changed.notify_all();
    return new httplib::ThreadPool(WORKER_THREADS);
  };
  _server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); });
  // Port 0 lets the system choose, and _port keeps the real number for Url. Either way the socket
  // is bound before the thread starts, so a failure throws from the constructor.
  if (_config.port == 0) {
    int port = _server->bind_to_any_port(_config.address);
    if (port <= 0) throw std::runtime_error("user-data service cannot listen on " + _config.address);
    _port = static_cast<std::uint16_t>(port);
  } else {
    if (!_server->bind_to_port(_config.address, _config.port))
      throw std::runtime_error("user-data service cannot listen on " + _config.address + ":" +
                               std::to_string(_config.port));
    _port = _config.port;
  }
  _thread = std::thread([this] {
    // Workers inherit this mask: writing to a client that left must fail
    // with EPIPE instead of killing the process (the library sends without
    // MSG_NOSIGNAL).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    _server->listen_after_bind();
    {
      std::lock_guard lock(_mutex);
      _listening = true;  // also when listening failed: Stop must not wait
    }
    _changed.notify_all();
  });
}

FakeUserDataService::FakeUserDataService() : FakeUserDataService(Config{}) {}

FakeUserDataService::~FakeUserDataService() { Stop(); }

// The first caller does the work; later calls, such as the destructor's after an explicit Stop,
// return at once. The mutex is released before the join, because held workers must take it again
// to leave Handle.
void FakeUserDataService::Stop() {
  {
    std::unique_lock lock(_mutex);
    if (_stopping) return;
    _stopping = true;
    _changed.notify_all();
    // The library's stop only works once its accept loop has begun.
    _changed.wait(lock, [&] { return _listening; });
  }
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

std::string FakeUserDataService::Url(const std::string& path) const {
  // A colon marks an IPv6 address, which needs brackets in a URL to keep its colons apart from the
  // one before the port.
  std::string host = _config.address.find(':') != std::string::npos ? "[" + _config.address + "]" : _config.address;
  return "http://" + host + ":" + std::to_string(_port) + path;
}

void FakeUserDataService::SetAnswer(const UserDataAnswer& answer) { SetBody(answer.ToJson().dump()); }

// Leaves the mode alone: while it is HttpError, a new body is stored but not served.
void FakeUserDataService::SetBody(std::string body, std::string contentType) {
  std::lock_guard lock(_mutex);
  _config.body = std::move(body);
  _config.contentType = std::move(contentType);
}

// Does not wake requests already held; these wait for Release and are then answered with the body,
// whatever the mode is by then.
void FakeUserDataService::SetMode(Mode mode, int errorStatus) {
  std::lock_guard lock(_mutex);
  _config.mode = mode;
  _config.errorStatus = errorStatus;
}

void FakeUserDataService::Release() {
  {
    std::lock_guard lock(_mutex);
    // Held requests compare this count with the one they saw on arrival, so one release frees all
    // of them but not those that come later.
    ++_releases;
  }
  _changed.notify_all();
}

void FakeUserDataService::Handle(const httplib::Request& request, httplib::Response& response) {
  Request record;
  record.path = request.path;
  record.target = request.target;
  // Taken from the raw target so that PercentDecode, not the library, decides what a plus means.
  record.query = ParseQuery(request.target);
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = record.query.find(key);
    if (it == record.query.end()) return std::nullopt;
    return it->second;
  };
  record.m = value("m");
  record.product = value("product");
  record.tenant = value("tenant");
  if (record.m) {
    if (auto decoded = Base64Decode(*record.m)) {
      record.metadataText = AsText(*decoded);
      // Parsing without exceptions yields a discarded value for bad JSON. It is turned into null,
      // which Describe tests for, while metadataText still keeps the decoded text.
      record.metadata = nlohmann::ordered_json::parse(*record.metadataText, nullptr, false);
      if (record.metadata.is_discarded()) record.metadata = nullptr;
    }
  }
  record.time = std::chrono::steady_clock::now();

  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(_mutex);
    // The sink is copied here and called without the lock, so it may call back into this service.
    // Several workers can be in it at the same time.
    sink = _sink;
    // Without records the list stays empty, and waits for one or more requests time out.
    if (_config.keepRecords) _requests.push_back(record);
  }
  _changed.notify_all();
  if (sink) sink(record.Describe());

  Mode mode;
  {
    std::unique_lock lock(_mutex);
    // Read after the sink has run, so a sink that calls SetMode changes the answer to the very
    // request it was told about.
    mode = _config.mode;
    if (mode == Mode::Hold) {
      ++_held;
      _changed.notify_all();
      // Still under the lock that raised _held, so no Release can slip in between and be missed.
      const std::uint64_t releases = _releases;
      _changed.wait(lock, [&] { return _releases != releases || _stopping; });
      --_held;
      if (_stopping) {
        response.status = 503;
        return;
      }
      mode = Mode::Answer;
    }
  }

  std::string body, contentType;
  int errorStatus;
  {
    // Locked anew after a possible hold, so a body set while the request was held is the one it
    // gets.
    std::lock_guard lock(_mutex);
    body = _config.body;
    contentType = _config.contentType;
    errorStatus = _config.errorStatus;
  }
  switch (mode) {
    case Mode::Answer:
    case Mode::Hold:
      response.status = 200;
      response.set_content(body, contentType);
      break;
    case Mode::HttpError:
      response.status = errorStatus;
      response.set_content("user data unavailable", "text/plain");
      break;
    case Mode::CloseWithoutAnswer:
      ShutDownConnection(request);
      // Reaches the client only when no matching socket was found to shut down.
      response.status = 500;
      break;
  }
}

std::vector<FakeUserDataService::Request> FakeUserDataService::Requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

std::size_t FakeUserDataService::HeldCount() const {
  std::lock_guard lock(_mutex);
  return _held;
}

bool FakeUserDataService::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

bool FakeUserDataService::WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
  // Counts requests held at this moment, so the number falls again after a release.
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [&] { return _held >= count; });
}

// Hands out records one by one in order of arrival: with three recorded, successive calls return
// the first, second and third, and a fourth waits. A timeout leaves the position unchanged, and
// WaitForRequests does not move it.
std::optional<FakeUserDataService::Request> FakeUserDataService::WaitForRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(_mutex);
  if (!_changed.wait_for(lock, timeout, [&] { return _requests.size() > _returned; })) return std::nullopt;
  return _requests[_returned++];
}

// A worker that copied the old sink before this call may still run it afterwards, so what that
// sink refers to must outlive such requests.
void FakeUserDataService::SetLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(_mutex);
  _sink = std::move(sink);
}

}  // namespace loopback
