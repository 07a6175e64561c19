/*
 * Fetches asset bundles over HTTP into a folder tree by name and version, and hands them out
 * loaded. Download starts a job with its own thread, or joins a running one for the same name and
 * version. The thread tries the cached file first, then transfers the body, checks it and renames
 * it into place. Handles poll the job's atomics and read its outcome under the mutex once done is
 * set. A transfer stops when all its handles are cancelled or the cache is destroyed. The built-in
 * bundle is found and loaded separately, at most once per configured path.
 */
#include "engine/assets/bundle_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/io/files.h"
#include "engine/io/hex.h"
#include "engine/platform/http_client.h"
#include "engine/time/routine.h"

#ifndef CLIENT_BUILTIN_BUNDLE_PATH
#define CLIENT_BUILTIN_BUNDLE_PATH ""
#endif

namespace engine {

// ---- names ---------------------------------------------------------------------

std::optional<Hash128> ParseHash128(std::string_view hex) {
  // Takes exactly 32 hex digits, two for each byte with the high one first: "1f" becomes 1 * 16 +
  // 15 = 31. Another length or a character that is no hex digit gives nullopt, not a partial hash.
  if (hex.size() != 32) return std::nullopt;
  Hash128 out;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = HexDigitValue(hex[2 * i]);
    const int lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.Bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// ---- the job -------------------------------------------------------------------

namespace detail {
// One transfer, shared by its worker thread and the handles. Paths and options are filled in
// before the thread starts and stay unchanged, so the worker reads them without a lock and does
// not touch the cache object.
struct BundleDownloadJob {
  std::string url;
  std::string name;
  Hash128 version;
  std::filesystem::path nameFolder;
  std::filesystem::path target;
  BundleDownloadOptions options;
  std::uint64_t announcedBytes = 0;

  // Readers test this before they look at the result, so they do not see an outcome that is half
  // written.
  std::atomic<bool> done{false};
  std::atomic<bool> abort{false};  // the cache is going away
  // Cancelled once the cache goes away or every handle has been cancelled;
  // it wakes and ends the transfer.
  CancellationSource stop;
  // Written during the transfer while handles poll them for progress, hence atomics outside the
  // mutex.
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};

  mutable std::mutex mutex;  // guards what follows
  std::vector<CancellationToken> tokens;
  std::vector<CancellationRegistration> registrations;  // main thread only
  BundleDownloadResult result = BundleDownloadResult::InProgress;
  std::string error;
  long responseCode = 0;
  bool fromCache = false;
  BundleRefusal refusal = BundleRefusal::None;  // set when the body is not an acceptable bundle
  std::shared_ptr<AssetBundle> bundle;

  // Must be joined before the job is destroyed: destroying a joinable std::thread ends the
  // process.
  std::thread thread;

  // True when every handle that shares the transfer has been cancelled.
  bool Abandoned() const {
    std::lock_guard lock(mutex);
    // No tokens means nobody has given up yet. With tokens A and B, cancelling A alone gives
    // false, and cancelling B as well gives true.
    if (tokens.empty()) return false;
    for (const auto& t : tokens) {
      if (!t.IsCancellationRequested()) return false;
    }
    return true;
  }
  bool ShouldStop() const { return abort.load() || Abandoned(); }
  bool Stopping() const { return stop.IsCancellationRequested(); }

  void Finish(BundleDownloadResult r, std::string message, std::shared_ptr<AssetBundle> b = nullptr) {
    {
      std::lock_guard lock(mutex);
      result = r;
      error = std::move(message);
      bundle = std::move(b);
    }
    // Stored after the outcome and outside the lock, as the last step: from here on handles read
    // the result and ReapFinished may join the thread.
    done.store(true);
  }
};
}  // namespace detail

namespace {
using detail::BundleDownloadJob;

bool IsWebAddress(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // Only the url is lowered, so the prefixes passed in must be lower case. The cast keeps
      // std::tolower defined for bytes above 127.
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// Opens the cached copy; a copy that does not open is removed so it downloads again.
std::shared_ptr<AssetBundle> TryCached(BundleDownloadJob& job) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(job.target, ec)) return nullptr;
  try {
    return AssetBundle::LoadFromFile(job.target, job.options.limits);
  } catch (const std::exception&) {
    // The parent is the folder of this one version, so other versions of the name stay. A failed
    // removal is ignored and the download goes ahead.
    std::filesystem::remove_all(job.target.parent_path(), ec);
    return nullptr;
  }
}

// Runs on the job's thread. Each way out must call Finish or throw to the handler in Download,
// which calls it; a job left without it would keep its handles waiting.
void RunDownload(BundleDownloadJob& job) {
  if (auto cached = TryCached(job)) {
    {
      std::lock_guard lock(job.mutex);
      job.fromCache = true;
    }
    job.Finish(BundleDownloadResult::Success, {}, std::move(cached));
    return;
  }
  // Checked only after the cache, so a cached version loads even when its url could not be
  // fetched.
  if (!IsWebAddress(job.url)) {
    job.Finish(BundleDownloadResult::ConnectionError, "not an http or https address: " + job.url);
    return;
  }
  HttpGetRequest request;
  request.url = job.url;
  request.options.connectTimeoutSeconds = static_cast<double>(job.options.connectTimeoutSeconds);
  request.options.stallTimeoutSeconds = static_cast<double>(job.options.lowSpeedSeconds);
  request.options.stallBytesPerSecond = job.options.lowSpeedBytes;
  request.options.totalTimeoutSeconds = job.options.totalTimeoutSeconds;
  // Not a byte past the announced size (when there is one).
  const bool capByAnnouncement = job.announcedBytes > 0 && job.announcedBytes < job.options.maxBytes;
  // With a limit of 5000, an announced 1000 gives a cap of 1000, while an announced 8000 leaves it
  // at 5000. Which of the two applied decides the refusal reported below.
  request.options.maxBytes = capByAnnouncement ? job.announcedBytes : job.options.maxBytes;
  request.options.maxRedirects = 5;
  // Only counts bytes for Progress; HttpGetToFile puts the body on disk.
  request.sink = [&job](std::string_view piece) {
    job.received.fetch_add(piece.size());
    return true;
  };
  request.progress = [&job](std::uint64_t, std::uint64_t total) {
    if (total > 0) job.total.store(total);
  };
  HttpFileResult download;
  try {
    download = HttpGetToFile(request, job.nameFolder, job.stop.Token());
  } catch (const std::exception& e) {
    job.Finish(BundleDownloadResult::DataProcessingError, std::string("bundle cache: ") + e.what());
    return;
  }
  const HttpGetResult& result = download.http;
  const long status = result.Status;
  {
    std::lock_guard lock(job.mutex);
    job.responseCode = status;
  }

  // Tested before the other outcomes, so an abandoned transfer reads as cancelled whatever else
  // happened to it. A body that arrived in full is then not moved into the cache either.
  if (result.Outcome == HttpGetOutcome::Cancelled || job.ShouldStop()) {
    job.Finish(BundleDownloadResult::Cancelled, "download of " + job.url + " cancelled");
    return;
  }
  if (result.Outcome == HttpGetOutcome::TooLarge) {
    {
      std::lock_guard lock(job.mutex);
      job.refusal = capByAnnouncement ? BundleRefusal::LargerThanAnnounced : BundleRefusal::LargerThanLimit;
    }
    const std::string reason = capByAnnouncement
                                   ? "the body is larger than its announced " + std::to_string(job.announcedBytes) + " bytes"
                                   : result.Error;
    job.Finish(BundleDownloadResult::DataProcessingError, reason + " - " + job.url);
    return;
  }
  if (!result.IsCompleted()) {
    const bool dataFault = result.Outcome == HttpGetOutcome::SinkFailed;
    job.Finish(dataFault ? BundleDownloadResult::DataProcessingError : BundleDownloadResult::ConnectionError,
               result.Error + " - " + job.url);
    return;
  }
  // Lets through 200 to 299, and 0, which is no HTTP status. Codes such as 304 or 404 end here, so
  // an error page is not tried as a bundle.
  if (status >= 400 || (status != 0 && status < 200) || (status >= 300 && status < 400)) {
    job.Finish(BundleDownloadResult::ProtocolError, "HTTP " + std::to_string(status) + " - " + job.url);
    return;
  }

  // Complete on disk (HttpGetToFile) before it gets its name.
  try {
    // Loaded only to see whether it opens; the bundle handed out is loaded again below, from its
    // final path.
    AssetBundle::LoadFromFile(download.file.Path(), job.options.limits);  // refused bundles never enter the cache
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(job.mutex);
      // This mark makes Completion throw InvalidBundle; without it the same result would come out
      // as FileError.
      job.refusal = BundleRefusal::NotABundle;
    }
    job.Finish(BundleDownloadResult::DataProcessingError, std::string(e.what()) + " - " + job.url);
    return;
  }
  try {
    // The version folder is made only after the check, so a refused body does not create one.
    // Failures from here on set no refusal.
    Files::CreateFolders(job.target.parent_path());
    download.file.RenameTo(job.target);
    auto bundle = AssetBundle::LoadFromFile(job.target, job.options.limits);
    job.Finish(BundleDownloadResult::Success, {}, std::move(bundle));
  } catch (const std::exception& e) {
    job.Finish(BundleDownloadResult::DataProcessingError, std::string("bundle cache: ") + e.what());
  }
}

// The transfer stops once every handle sharing it is cancelled. Registered
// outside the job's lock: an already cancelled token runs the check at once.
void WatchToken(const std::shared_ptr<BundleDownloadJob>& job, const CancellationToken& token) {
  // The callback holds the job weakly, so a long-lived token does not keep the job and its bundle
  // alive. The token must already be in job->tokens, because Abandoned judges by that list.
  std::weak_ptr<BundleDownloadJob> weak = job;
  CancellationRegistration registration = token.Register([weak] {
    if (auto j = weak.lock(); j && j->Abandoned()) j->stop.Cancel();
  });
  job->registrations.push_back(std::move(registration));
}
}  // namespace

// ---- the handle ----------------------------------------------------------------

bool BundleDownload::IsDone() const noexcept { return _job && _job->done.load(); }

float BundleDownload::Progress() const noexcept {
  if (!_job) return 0.0f;
  if (_job->done.load()) return 1.0f;
  const std::uint64_t total = _job->total.load();
  // Until a total is known progress stays at 0, which also avoids dividing by zero.
  if (total == 0) return 0.0f;
  // 750 of 1000 bytes gives 0.75; a count beyond the total is held at 1.
  const double fraction = static_cast<double>(_job->received.load()) / static_cast<double>(total);
  return static_cast<float>(fraction > 1.0 ? 1.0 : fraction);
}

std::uint64_t BundleDownload::DownloadedBytes() const noexcept { return _job ? _job->received.load() : 0; }

BundleDownloadResult BundleDownload::Result() const noexcept {
  if (!_job || !_job->done.load()) return BundleDownloadResult::InProgress;
  std::lock_guard lock(_job->mutex);
  return _job->result;
}

std::string BundleDownload::Error() const {
  if (!_job || !_job->done.load()) return {};
  std::lock_guard lock(_job->mutex);
  return _job->error;
}

BundleRefusal BundleDownload::Refusal() const noexcept {
  if (!_job || !_job->done.load()) return BundleRefusal::None;
  std::lock_guard lock(_job->mutex);
  return _job->refusal;
}

// Unlike the result, this can be read before the job is done, since the worker stores the status
// as soon as the transfer returns. It stays 0 for a cached copy.
long BundleDownload::ResponseCode() const noexcept {
  if (!_job) return 0;
  std::lock_guard lock(_job->mutex);
  return _job->responseCode;
}

bool BundleDownload::FromCache() const noexcept {
  if (!_job || !_job->done.load()) return false;
  std::lock_guard lock(_job->mutex);
  return _job->fromCache;
}

std::shared_ptr<AssetBundle> BundleDownload::Bundle() const {
  if (!_job || !_job->done.load()) return nullptr;
  std::lock_guard lock(_job->mutex);
  return _job->bundle;
}

Task<std::shared_ptr<AssetBundle>> BundleDownload::Completion() const {
  // Copied into the coroutine so that the wait does not depend on the handle it was called on;
  // ready refers to these copies.
  std::shared_ptr<detail::BundleDownloadJob> job = _job;
  CancellationToken token = _token;
  if (!job) throw engine::Error(ErrorKind::InvalidOperation, "no download to wait for");
  auto ready = [&job, &token] { return job->done.load() || token.IsCancellationRequested(); };
  if (!ready()) {
    WaitUntil wait(ready);
    co_await wait;
  }
  // Not done here means this handle's own token ended the wait, while the transfer may go on for
  // others. If the job has finished, its result counts even when the token is cancelled.
  if (!job->done.load()) throw BundleError(BundleErrorKind::Cancelled, "download of " + job->url + " cancelled");
  BundleDownloadResult result;
  std::string message;
  std::shared_ptr<AssetBundle> bundle;
  bool refused = false;
  {
    std::lock_guard lock(job->mutex);
    result = job->result;
    message = job->error;
    bundle = job->bundle;
    refused = job->refusal != BundleRefusal::None;
  }
  switch (result) {
    case BundleDownloadResult::Success: co_return bundle;
    case BundleDownloadResult::ConnectionError: throw BundleError(BundleErrorKind::ConnectionError, message);
    case BundleDownloadResult::ProtocolError: throw BundleError(BundleErrorKind::ProtocolError, message);
    case BundleDownloadResult::Cancelled: throw BundleError(BundleErrorKind::Cancelled, message);
    default: break;
  }
  // DataProcessingError ends up here, split into a body that was refused and a failure while
  // storing or loading it.
  throw BundleError(refused ? BundleErrorKind::InvalidBundle : BundleErrorKind::FileError, message);
}

// ---- the cache -----------------------------------------------------------------

BundleCache::BundleCache() = default;

BundleCache::BundleCache(std::filesystem::path root, BundleDownloadOptions options)
    : _root(std::move(root)), _rootSet(true), _options(std::move(options)) {}

BundleCache::~BundleCache() {
  // All transfers are told to stop before the first join, so they wind down side by side. The
  // joins are required because the threads use their jobs through raw pointers.
  for (auto& job : _jobs) {
    job->abort.store(true);
    job->stop.Cancel();
  }
  for (auto& job : _jobs) {
    if (job->thread.joinable()) job->thread.join();
  }
}

const std::filesystem::path& BundleCache::Root() {
  // Resolved on first use, so a cache can be constructed before there is a current context; after
  // SetRoot the context is not asked at all.
  if (!_rootSet) {
    _root = Context::Current().App().PersistentDataFolder() / FOLDER;
    _rootSet = true;
  }
  return _root;
}

void BundleCache::SetRoot(std::filesystem::path root) {
  // Counts for later calls only: running jobs keep the paths they were given, and files under the
  // old root are not moved.
  _root = std::move(root);
  _rootSet = true;
}

std::filesystem::path BundleCache::NameFolder(std::string_view name) { return Root() / SafePathSegment(name); }

std::filesystem::path BundleCache::CachedFilePath(std::string_view name, const Hash128& version) {
  return NameFolder(name) / version.ToString() / FILE_NAME;
}

// Drops finished jobs from the key lookup, then from the owning list, joining each thread before
// its job is erased. The join is short because done is set at the end of the work. Handles that
// still hold a job can go on reading it.
void BundleCache::ReapFinished() {
  for (auto it = _inFlight.begin(); it != _inFlight.end();) {
    if (it->second->done.load()) {
      it = _inFlight.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = _jobs.begin(); it != _jobs.end();) {
    if ((*it)->done.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = _jobs.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t BundleCache::DownloadsInFlight() const {
  std::size_t n = 0;
  // Finished jobs stay in the map until the next Download, so they are left out by their flag.
  for (const auto& [key, job] : _inFlight) n += job->done.load() ? 0 : 1;
  return n;
}

BundleDownload BundleCache::Download(std::string url, std::string name, Hash128 version, CancellationToken token) {
  return Download(std::move(url), std::move(name), version, BundleRequest{}, std::move(token));
}

BundleDownload BundleCache::Download(std::string url, std::string name, Hash128 version, const BundleRequest& request,
                                     CancellationToken token) {
  // Neither container has a lock, so calls must come from one thread. Reaping first also clears
  // finished jobs under this key, and a repeated request then starts a job that can use the cached
  // file.
  ReapFinished();
  // The url, announced size and timeout are not part of the key: a call that joins a running
  // transfer gets that transfer's settings, and its own are dropped.
  const std::string key = name + '\n' + version.ToString();
  auto it = _inFlight.find(key);
  // A transfer that every earlier handle gave up is ending: a new handle
  // starts a download of its own instead of sharing that end.
  if (it != _inFlight.end() && !it->second->done.load() && !it->second->Stopping()) {
    std::shared_ptr<detail::BundleDownloadJob> job = it->second;
    {
      std::lock_guard lock(job->mutex);
      job->tokens.push_back(token);
    }
    WatchToken(job, token);
    return BundleDownload(std::move(job), std::move(token));
  }
  auto job = std::make_shared<detail::BundleDownloadJob>();
  job->url = std::move(url);
  job->name = name;
  job->version = version;
  job->nameFolder = NameFolder(name);  // throws for a name no segment takes, before any thread
  job->target = job->nameFolder / version.ToString() / FILE_NAME;
  job->options = _options;
  // Zero or less keeps the cache's own timeout. The override changes the job's copy, not _options.
  if (request.totalTimeoutSeconds > 0) job->options.totalTimeoutSeconds = request.totalTimeoutSeconds;
  job->announcedBytes = request.announcedBytes;
  job->tokens.push_back(token);
  // A raw pointer is enough because _jobs holds the job until its thread is joined. A shared
  // pointer inside the thread could become the last one and destroy the std::thread from within
  // itself.
  detail::BundleDownloadJob* raw = job.get();
  job->thread = std::thread([raw] {
    // An exception that leaves a thread function ends the process, so each one becomes a finished
    // job with an error.
    try {
      RunDownload(*raw);
    } catch (const std::exception& e) {
      raw->Finish(BundleDownloadResult::DataProcessingError, std::string("bundle cache: ") + e.what());
    } catch (...) {
      raw->Finish(BundleDownloadResult::DataProcessingError, "bundle cache: unknown failure");
    }
  });
  // This may replace an abandoned transfer under the same key; that one stays in _jobs until its
  // thread has been joined.
  _inFlight[key] = job;
  _jobs.push_back(job);
  WatchToken(job, token);
  return BundleDownload(std::move(job), std::move(token));
}

Task<std::shared_ptr<AssetBundle>> BundleCache::DownloadAsync(std::string url, std::string name, Hash128 version,
                                                              CancellationToken token) {
  BundleDownload download = Download(std::move(url), std::move(name), version, std::move(token));
  co_return co_await download.Completion();
}

// The request is taken by value because a coroutine keeps a reference parameter as a reference,
// which could dangle once the caller has moved on.
Task<std::shared_ptr<AssetBundle>> BundleCache::DownloadAsync(std::string url, std::string name, Hash128 version,
                                                              BundleRequest request, CancellationToken token) {
  BundleDownload download = Download(std::move(url), std::move(name), version, request, std::move(token));
  co_return co_await download.Completion();
}

std::vector<Hash128> BundleCache::GetCachedVersions(std::string_view name) {
  std::vector<Hash128> out;
  const std::filesystem::path folder = NameFolder(name);
  for (const auto& entry : Files::List(folder, ListKind::Folders)) {
    auto version = ParseHash128(entry);
    // The name must also match what ToString writes, since the other methods build their paths
    // from it and would miss a folder spelled differently.
    if (!version || entry != version->ToString()) continue;  // not one of ours
    // A version folder without its bundle file does not count as cached.
    if (Files::IsFile(folder / entry / FILE_NAME)) out.push_back(*version);
  }
  return out;
}

bool BundleCache::IsVersionCached(std::string_view name, const Hash128& version) {
  return Files::IsFile(CachedFilePath(name, version));
}

bool BundleCache::ClearCachedVersion(std::string_view name, const Hash128& version) {
  return Files::RemoveAll(NameFolder(name) / version.ToString()) > 0;
}

bool BundleCache::ClearAllCachedVersions(std::string_view name) {
  bool removed = false;
  // The removal stands left of || so that it runs for each version; the other way round, the first
  // success would skip the rest.
  for (const Hash128& version : GetCachedVersions(name)) removed = ClearCachedVersion(name, version) || removed;
  return removed;
}

void BundleCache::ClearAll() { Files::RemoveAll(Root()); }

// ---- the built-in bundle -------------------------------------------------------

void BundleCache::SetBuiltinBundlePath(std::filesystem::path path) {
  _builtinPath = std::move(path);
  // Forgets both the loaded bundle and the earlier attempt, so the next BuiltinBundle call loads
  // from the new path even after a failure.
  _builtin.reset();
  _builtinTried = false;
}

// The first match wins: the path set in code, a non-empty CLIENT_BUILTIN_BUNDLE variable, a file
// beside the executable, then the compiled-in path. Only the file beside the executable is checked
// for existence; a wrong path from elsewhere shows up when BuiltinBundle loads it.
std::filesystem::path BundleCache::BuiltinBundlePath() const {
  if (!_builtinPath.empty()) return _builtinPath;
  if (const char* env = std::getenv("CLIENT_BUILTIN_BUNDLE"); env && *env) return env;
  std::error_code ec;
  // Linux keeps a link to the running program here. If it cannot be read, this place is passed
  // over.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = exe.parent_path() / "builtin.bundle";
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  return CLIENT_BUILTIN_BUNDLE_PATH;
}

std::shared_ptr<AssetBundle> BundleCache::BuiltinBundle() {
  if (_builtin || _builtinTried) return _builtin;
  // Set before the load, so a failure is reported once and later calls return null without trying
  // again.
  _builtinTried = true;
  const std::filesystem::path path = BuiltinBundlePath();
  try {
    // Thrown to the handler just below, so a missing path is reported in the same way as a failed
    // load.
    if (path.empty()) throw BundleError(BundleErrorKind::FileNotFound, "no built-in bundle is configured");
    _builtin = AssetBundle::LoadFromFile(path);
  } catch (...) {
    ReportException(std::current_exception(), "built-in bundle");
  }
  return _builtin;
}

void BundleCache::SetBuiltinBundle(std::shared_ptr<AssetBundle> bundle) {
  _builtin = std::move(bundle);
  // Marks the attempt as made, so even a null bundle stands and no file is loaded in its place
  // until SetBuiltinBundlePath is called.
  _builtinTried = true;
}

BundleCache& Bundles() { return Context::Current().Slot<BundleCache>(); }

}  // namespace engine
