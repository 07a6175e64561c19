#pragma once
// FakeContentHost: an HTTP content host on an ephemeral loopback port that
// serves bundle files by path, records every request, and can answer with
// an error status, hang, or serve slowly.
//
//   loopback::FakeContentHost host;
//   host.Serve("/bundles/database", bytes);
//   cache.Download(host.BaseUrl() + "/bundles/database", "database", key);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

class FakeContentHost {
 public:
  struct Request {
    std::string path;
    std::string method;
    std::map<std::string, std::string> headers;
  };

  // Listens on 127.0.0.1 at an ephemeral port (or the given one).
  explicit FakeContentHost(int port = 0);
  // Releases hanging requests and stops.
  ~FakeContentHost();
  FakeContentHost(const FakeContentHost&) = delete;
  FakeContentHost& operator=(const FakeContentHost&) = delete;

  int Port() const noexcept { return _port; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

  // What a path answers. Paths start with "/".
  void Serve(const std::string& path, std::vector<std::uint8_t> body);
  void Serve(const std::string& path, const std::string& body);
  void Remove(const std::string& path);
  // Answers the path with this status and a short body.
  void FailWith(const std::string& path, int status);
  // Requests to the path wait (sending nothing) until Release() or the host stops.
  void Hang(const std::string& path);
  // Sends the path's body in chunks of `chunkBytes` with a pause between them.
  void Slow(const std::string& path, std::size_t chunkBytes, std::chrono::milliseconds pause);
  // Sends the body chunked, without announcing its length.
  void WithoutLength(const std::string& path);
  // Sends half the body, then cuts the connection.
  void CutHalfway(const std::string& path);
  // Back to plain serving for the path (a hanging request is released).
  void Normal(const std::string& path);
  void Release();

  std::vector<Request> Requests() const;
  std::size_t RequestCount(const std::string& path) const;
  // Requests currently being answered (hanging ones included).
  int ActiveRequests() const noexcept { return _active.load(); }

  struct Impl;

 private:
  std::unique_ptr<Impl> _impl;
  int _port = 0;
  std::atomic<int> _active{0};
};

}  // namespace loopback
