#pragma once
// The UI patch server on a loopback address (cpp-httplib): per branch a
// versions.json and numbered patch archives, served under
//   /<branch>/versions.json?t=...      /<branch>/patch_v_<N>.zip
// It records every request, can fail the next requests of a path with an
// HTTP status or by closing the connection, hold answers until released
// (a hanging server), serve any bytes under any path (corrupt or malicious
// archives) and stream a body piece by piece: slowly (a trickling server),
// without end, or short of the length it announced. PatchArchive builds zip archives in memory, also with
// entries no honest server would send (`../x`, absolute names, links).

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

#include "testing/loopback/bytes.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace loopback {

struct PatchArchiveEntry {
  std::string name;
  std::string content;
  // A symbolic link whose target is `content`.
  bool isLink = false;
};

class PatchArchive {
 public:
  // A zip archive of the entries, in order (stored, or deflated when `compress`).
  static std::string Build(const std::vector<PatchArchiveEntry>& entries, bool compress = true);
  // Plain files from (name, content) pairs.
  static std::string Files(const std::vector<std::pair<std::string, std::string>>& files);
};

// The body of connect-server update data 1 with status 0, field by field.
struct UpdateDataFields {
  struct Bundle {
    std::string name;
    std::uint32_t size = 0;
    std::string hash;
  };
  struct Setting {
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::string label;
  };
  struct Font {
    std::string font;
    std::string family;
    std::uint8_t style = 0;
    std::uint8_t weight = 0;
  };
  std::string bundleBase;
  std::vector<Bundle> bundles;
  bool appleTest = false;
  std::string loginComponents;
  std::uint8_t classicMaps = 0;
  bool serverSelect = false;
  std::string serverSelectTenant;
  std::vector<Setting> settings;
  std::string uiAddress;
  std::vector<std::string> patchServers;
  bool alternativeBackend = false;
  std::vector<Font> fonts;
  std::vector<std::string> branches;
  std::string updateBranchText = "Updating branch";
  std::string downloadingText = "Downloading {0} from '{1}'";
  std::string installingText = "Installing {0} from '{1}'";
  bool liveUpdate = false;
  std::string loadingText = "Loading resources";
  std::string panelText;

  Bytes Body() const;
};

class FakePatchServer {
 public:
  enum class Failure {
    HttpError,  // the configured status
    Close,      // the connection closes without an answer
    Hold,       // the answer waits until Release (or Stop)
  };
  struct Request {
    std::string path;    // without the query
    std::string target;  // as sent
    std::chrono::steady_clock::time_point time;
  };

  FakePatchServer();
  ~FakePatchServer();
  FakePatchServer(const FakePatchServer&) = delete;
  FakePatchServer& operator=(const FakePatchServer&) = delete;

  void Stop();
  std::uint16_t Port() const { return _port; }
  // "http://127.0.0.1:port" (a patch-server address as the update data gives it).
  std::string Url() const;

  // /<branch>/versions.json answers {"Version": versions}.
  void SetVersions(const std::string& branch, const std::vector<int>& versions);
  // /<branch>/patch_v_<version>.zip answers the bytes.
  void SetPatch(const std::string& branch, int version, std::string bytes);
  // Any path (without query) answers the bytes with status 200.
  void SetBody(const std::string& path, std::string bytes);
  // How a streamed body comes: `bytes` in pieces, a pause before each piece,
  // then (when endless) filler for ever, until the client leaves or the
  // server stops. With an announced length the answer carries that
  // Content-Length (a lie when it differs from what is sent) and the
  // connection closes after the bytes; without one it is chunked.
  struct Stream {
    std::string bytes;
    bool endless = false;
    std::size_t pieceBytes = 64 * 1024;
    std::chrono::milliseconds pause{0};
    std::optional<std::size_t> announcedLength;
  };
  // The path (without query) answers with status 200 and the streamed body.
  void SetStreamedBody(const std::string& path, Stream stream);
  // The next `count` requests whose path equals `path` (every path when
  // empty) fail as given; count < 0: all of them until ClearFailures.
  void FailNext(const std::string& path, int count, Failure failure = Failure::HttpError, int status = 500);
  void ClearFailures();
  // Lets every held request answer as configured at that moment.
  void Release();

  std::vector<Request> Requests() const;
  std::vector<std::string> RequestPaths() const;
  std::size_t CountRequests(const std::string& path) const;
  std::size_t HeldCount() const;
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct FailureRule {
    std::string path;
    int remaining = 0;
    Failure failure = Failure::HttpError;
    int status = 500;
  };
  void Handle(const httplib::Request& request, httplib::Response& response);
  void Serve(const Stream& stream, httplib::Response& response);
  // Waits out a stream's pause; false once the server stops.
  bool Pause(std::chrono::milliseconds pause);

  std::uint16_t _port = 0;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  std::map<std::string, std::string> _bodies;
  std::map<std::string, Stream> _streams;
  std::vector<FailureRule> _failures;
  std::vector<Request> _requests;
  std::size_t _held = 0;
  std::uint64_t _releases = 0;
  bool _listening = false;
  bool _stopping = false;
};

}  // namespace loopback
