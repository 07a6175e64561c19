#pragma once
// The bundle cache: downloaded bundles kept under the persistent data
// folder, one folder per bundle name and one per 128-bit version key:
//
//   <data>/BundleCache/<segment of the name>/<32 hex digits of the key>/bundle
//
// A download asks for an address with a name and a version key and no
// checksum. A copy already cached under that key is opened without any
// network transfer; otherwise the body is streamed (libcurl, on a thread of
// the cache) to a temporary file in the name's folder and renamed into place
// once complete and readable as a bundle, so no reader, in this process or
// another, ever sees half a file. Every request has a total time-out besides
// its stall limit, and a body that grows past the size the bundle's
// announcement gives (or past maxBytes) is refused. Downloads of one name
// and version made while one is in flight share it. A cached copy that no longer opens is
// removed and downloaded again.
//
// Results come as engine::Task values that resume on the main thread; the
// download handle also shows progress and the outcome, as a web request
// would. The cache also holds the client's built-in bundle (the templates,
// textures and cursors built into the application).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/assets/bundle.h"
#include "engine/time/cancellation.h"
#include "engine/io/hash.h"
#include "engine/io/path_segment.h"
#include "engine/time/task.h"

namespace engine {

// 32 hexadecimal digits back to a key; nullopt for anything else.
std::optional<Hash128> ParseHash128(std::string_view hex);

enum class BundleDownloadResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError, Cancelled };

struct BundleDownloadOptions {
  long connectTimeoutSeconds = 15;
  // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds is cut.
  long lowSpeedBytes = 1;
  long lowSpeedSeconds = 60;
  // The whole request, connection included: a host that trickles its body
  // never holds a download for longer. 0 or less: no limit.
  double totalTimeoutSeconds = 1800;
  // Bodies larger than this are refused (the address is outside input).
  std::uint64_t maxBytes = 4ull << 30;
  BundleLimits limits;
};

// What the caller of one download knows of it. A download that others join
// keeps the request of the one that started it.
struct BundleRequest {
  // The size the bundle's announcement gives; a body that grows past it is
  // refused. 0: not announced (only maxBytes applies).
  std::uint64_t announcedBytes = 0;
  // Above 0: the whole request's time-out in place of the cache's option.
  double totalTimeoutSeconds = 0;
};

// Why a download was refused as not acceptable (not why it failed to arrive).
enum class BundleRefusal { None, NotABundle, LargerThanAnnounced, LargerThanLimit };

namespace detail {
struct BundleDownloadJob;
}

// A download in flight or finished. Copies share one download.
class BundleDownload {
 public:
  BundleDownload() = default;
  bool Valid() const noexcept { return static_cast<bool>(_job); }
  bool IsDone() const noexcept;
  // 0..1 of the body (0 while the size is unknown), 1 once done.
  float Progress() const noexcept;
  std::uint64_t DownloadedBytes() const noexcept;
  BundleDownloadResult Result() const noexcept;
  // Empty on success; otherwise what went wrong, with the address.
  std::string Error() const;
  // Why the body was refused (None unless Result() is DataProcessingError
  // for the body itself). Says nothing read from the host or the archive.
  BundleRefusal Refusal() const noexcept;
  // The HTTP status of the transfer (0 when served from the cache or no answer came).
  long ResponseCode() const noexcept;
  // True when the cached copy was used without a transfer.
  bool FromCache() const noexcept;
  // The bundle once done with success, else null.
  std::shared_ptr<AssetBundle> Bundle() const;
  // The bundle, or a BundleError (ConnectionError, ProtocolError,
  // InvalidBundle, FileError, Cancelled). Resumes on the main thread.
  Task<std::shared_ptr<AssetBundle>> Completion() const;

 private:
  friend class BundleCache;
  explicit BundleDownload(std::shared_ptr<detail::BundleDownloadJob> job, CancellationToken token)
      : _job(std::move(job)), _token(std::move(token)) {}
  std::shared_ptr<detail::BundleDownloadJob> _job;
  CancellationToken _token;
};

class BundleCache {
 public:
  static constexpr const char* FOLDER = "BundleCache";
  static constexpr const char* FILE_NAME = "bundle";

  // The cache under the current application's persistent data folder, found
  // at first use (the context's slot, see Bundles()).
  BundleCache();
  explicit BundleCache(std::filesystem::path root, BundleDownloadOptions options = {});
  // Aborts the downloads in flight and waits for their threads.
  ~BundleCache();
  BundleCache(const BundleCache&) = delete;
  BundleCache& operator=(const BundleCache&) = delete;

  const std::filesystem::path& Root();
  void SetRoot(std::filesystem::path root);
  BundleDownloadOptions& Options() noexcept { return _options; }

  // ---- downloads (main thread) ----
  // Starts (or joins) the download of `name` at `version` from `url` (http
  // or https only; anything else ends as a connection error). A cancelled
  // token ends this handle's wait; the transfer stops once every handle
  // sharing it is cancelled. A name SafePathSegment refuses (empty, too
  // long) is an argument error.
  BundleDownload Download(std::string url, std::string name, Hash128 version, CancellationToken token = {});
  BundleDownload Download(std::string url, std::string name, Hash128 version, const BundleRequest& request,
                          CancellationToken token = {});
  Task<std::shared_ptr<AssetBundle>> DownloadAsync(std::string url, std::string name, Hash128 version,
                                                   CancellationToken token = {});
  Task<std::shared_ptr<AssetBundle>> DownloadAsync(std::string url, std::string name, Hash128 version,
                                                   BundleRequest request, CancellationToken token = {});
  std::size_t DownloadsInFlight() const;

  // ---- cached versions ----
  std::vector<Hash128> GetCachedVersions(std::string_view name);
  bool IsVersionCached(std::string_view name, const Hash128& version);
  // Where the copy of that version lives (whether or not it exists).
  std::filesystem::path CachedFilePath(std::string_view name, const Hash128& version);
  // True when something was removed. Bundles already open stay readable.
  bool ClearCachedVersion(std::string_view name, const Hash128& version);
  bool ClearAllCachedVersions(std::string_view name);
  // Every version of every name.
  void ClearAll();

  // ---- built-in bundle ----
  // The program tells where its built-in bundle is; without that, the
  // build's default location (next to the executable: "builtin.bundle").
  void SetBuiltinBundlePath(std::filesystem::path path);
  std::filesystem::path BuiltinBundlePath() const;
  // Opened on first use; null (reported once) when missing or refused.
  std::shared_ptr<AssetBundle> BuiltinBundle();
  // Tests and tools may install one directly.
  void SetBuiltinBundle(std::shared_ptr<AssetBundle> bundle);

 private:
  std::filesystem::path NameFolder(std::string_view name);
  void ReapFinished();

  std::filesystem::path _root;
  bool _rootSet = false;
  BundleDownloadOptions _options;
  std::map<std::string, std::shared_ptr<detail::BundleDownloadJob>> _inFlight;  // name + '\n' + version
  std::vector<std::shared_ptr<detail::BundleDownloadJob>> _jobs;              // threads to join
  std::filesystem::path _builtinPath;
  std::shared_ptr<AssetBundle> _builtin;
  bool _builtinTried = false;
};

// The bundle cache of the current context.
BundleCache& Bundles();

}  // namespace engine
