#pragma once
// The user-data service on a loopback address: answers every GET with a
// configured JSON object (or any text), records each request's query values
// ("m" decoded from Base64 and read as JSON when it is JSON, "product",
// "tenant"), and can hold its answers until released, fail with an HTTP
// error status, or close the connection without answering.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace loopback {

// The answer's members as the client reads them.
struct UserDataAnswer {
  std::string user_ip = "127.0.0.1";
  std::string user_country = "US";
  std::string connect_ip;
  bool is_apple_test = false;
  std::vector<std::string> servers;
  std::uint16_t connect_port = 0;
  nlohmann::ordered_json ToJson() const;
};

class FakeUserDataService {
 public:
  enum class Mode {
    Answer,              // 200 with the configured body
    Hold,                // the answer waits until Release
    HttpError,           // the configured error status
    CloseWithoutAnswer,  // the connection closes, nothing is written
  };

  struct Config {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port
    std::string body = UserDataAnswer{}.ToJson().dump();
    std::string contentType = "application/json";
    Mode mode = Mode::Answer;
    int errorStatus = 500;
    bool keepRecords = true;
  };

  struct Request {
    std::string path;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> query;  // percent-decoded; "+" stays "+"
    std::optional<std::string> m, product, tenant;
    std::optional<std::string> metadataText;  // "m" decoded from Base64
    nlohmann::ordered_json metadata;          // its JSON in key order; null when it is not JSON
    std::chrono::steady_clock::time_point time;
    std::string Describe() const;
  };

  FakeUserDataService();
  explicit FakeUserDataService(Config config);
  ~FakeUserDataService();
  FakeUserDataService(const FakeUserDataService&) = delete;
  FakeUserDataService& operator=(const FakeUserDataService&) = delete;

  void Stop();

  const std::string& Address() const { return _config.address; }
  std::uint16_t Port() const { return _port; }
  // "http://address:port" followed by the path.
  std::string Url(const std::string& path = "/user_data") const;

  void SetAnswer(const UserDataAnswer& answer);
  void SetBody(std::string body, std::string contentType = "application/json");
  void SetMode(Mode mode, int errorStatus = 500);
  // Lets every held request answer (with the body at that moment). Requests
  // that arrive later are held again while the mode is Hold.
  void Release();

  std::vector<Request> Requests() const;
  std::size_t HeldCount() const;
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const;
  // The next request that no earlier call returned.
  std::optional<Request> WaitForRequest(std::chrono::milliseconds timeout);
  // Called on a server thread with one line per request.
  void SetLogSink(std::function<void(const std::string&)> sink);

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);

  Config _config;
  std::uint16_t _port = 0;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;

  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  bool _listening = false;
  bool _stopping = false;
  std::uint64_t _releases = 0;
  std::size_t _held = 0;
  std::vector<Request> _requests;
  std::size_t _returned = 0;
  std::function<void(const std::string&)> _sink;
};

}  // namespace loopback
