// The UI branch patcher of UpdateManager: versions.json, patch downloads,
// unpacking into the branch folder and the copy into the view runtime's
// local resource folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "content/path_segment.h"
#include "core/app_helper.h"
#include "core/logger.h"
#include "core/my_util.h"
#include "engine/application.h"
#include "engine/context.h"
#include "engine/html_view.h"
#include "engine/preferences.h"
#include "engine/time.h"
#include "shell/common_scene.h"
#include "shell/event_types.h"
#include "shell/update_manager.h"

namespace fs = std::filesystem;

namespace {

// Fills "{0}" and "{1}" of a panel text from the update data; nothing else
// in the text has a meaning.
std::string FormatText(std::string_view format, std::string_view first, std::string_view second) {
  // One pass over the format, so inserted text is not scanned again: a name that itself contains
  // "{1}" appears as it is. "{0} for {1}" with "patch_v_7" and "beta" gives "patch_v_7 for beta".
  // Near the end compare sees fewer than three characters, so a cut-off "{0" is copied literally.
  std::string out;
  out.reserve(format.size() + first.size() + second.size());
  for (std::size_t i = 0; i < format.size();) {
    if (format.compare(i, 3, "{0}") == 0) {
      out += first;
      i += 3;
    } else if (format.compare(i, 3, "{1}") == 0) {
      out += second;
      i += 3;
    } else {
      out += format[i++];
    }
  }
  return out;
}

// The engine clock as text with three decimals, for example 12.3456 as "12.346"; a negative time
// becomes "0.000".
std::string TimeQuery() {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", std::max(0.0, engine::Time::RealTime()));
  return text;
}

// The job is taken by value, so it lives in the coroutine frame until the worker is done with it.
engine::Task<bool> RunOnWorkerTask(std::function<bool()> job) { co_return co_await engine::RunOnWorker(job); }

// The sum of the sizes the archive declares for its files; nullopt when it
// does not open. The extraction refuses entries that hold more than they
// declare, so the sum bounds what an archive can write.
std::optional<std::uint64_t> DeclaredUnpackedSize(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip reads straight from the caller's bytes, and the 0 tells it not to free them. The string
  // must therefore outlive the archive, which is discarded before this function returns.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // zip_open_from_source takes over the source only when it succeeds; after a failure it still
    // belongs to this function.
    zip_source_free(source);
    return std::nullopt;
  }
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    // The sum saturates instead of wrapping. With a total of UINT64_MAX - 10 and an entry of 20
    // bytes, plain addition would give 9 and slip under the size limit; this gives UINT64_MAX.
    if (st.valid & ZIP_STAT_SIZE) total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
  }
  // Discarding closes the archive without writing anything and frees the source with it.
  zip_discard(archive);
  return total;
}

// Runs on a worker. The progress pointer must not be null, since the callback writes through it
// unchecked. The declared size is tested before extraction starts, so an archive refused here
// leaves the folder untouched.
bool UnpackPatch(const std::string& bytes, const fs::path& folder, std::atomic<float>* progress) {
  const std::optional<std::uint64_t> declared = DeclaredUnpackedSize(bytes);
  if (!declared) return false;
  if (*declared > UpdateManager::MAX_PATCH_UNPACKED_BYTES) {
    Logger::LogException("patch archive refused: it unpacks to " + std::to_string(*declared) + " bytes", true);
    return false;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return MyUtil::ExtractZipFromBytes(std::span<const std::uint8_t>(data, bytes.size()), std::string(), folder,
                                     [progress](float fraction) { progress->store(fraction, std::memory_order_relaxed); });
}

// Owns one file descriptor and closes it on each way out, exceptions included. Copying is disabled
// because two owners would close the same number twice, and by then it might belong to another
// file.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Reads errno at the time of the call, so it must directly follow the failed system call, with
// nothing between them that could change errno.
[[noreturn]] void ThrowErrno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Copies one regular file without following links on either side: the source
// is opened with O_NOFOLLOW, the copy is written beside the target and renamed
// over it, which replaces a link at the target instead of writing through it.
void CopyRegularFile(const fs::path& source, const fs::path& target) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) ThrowErrno("open", source);
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that is checked is the very file that gets
  // copied, even if the path is changed in between.
  if (::fstat(in.fd, &st) != 0) ThrowErrno("stat", source);
  if (!S_ISREG(st.st_mode)) throw fs::filesystem_error("not a regular file", source, std::make_error_code(std::errc::invalid_argument));

  static std::atomic<unsigned> counter{0};
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // Process id and counter keep parallel copies apart: the first copy of "index.html" in process
  // 812 goes to ".index.html.copy-812-0".
  const fs::path temporary =
      target.parent_path() /
      ("." + target.filename().string() + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // O_EXCL makes the open fail when the name already exists, so neither a leftover file nor a link
  // at that name is written to.
  Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) ThrowErrno("create", temporary);
  bool ok = true;
  std::vector<char> buffer;
  off_t left = st.st_size;
  while (ok && left > 0) {
    // Null offsets make the kernel advance both files' own positions. It may copy less than asked,
    // so the loop repeats with what is left, and the manual copy below can take over at the point
    // where this one stopped.
    const ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<std::size_t>(left), 0);
    if (n > 0) {
      left -= n;
      continue;
    }
    if (n == 0) break;  // the file shrank meanwhile
    // These four errors mean the kernel cannot copy between these files, which calls for the
    // manual copy; other errors end the copy as failed.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
      ok = false;
      break;
    }
    // No in-kernel copy between these files: copy by hand.
    buffer.resize(1 << 20);
    while (true) {
      const ssize_t r = ::read(in.fd, buffer.data(), buffer.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        ok = false;
        break;
      }
      // The manual copy runs to the end of the file instead of counting down the size taken at the
      // start.
      if (r == 0) break;
      for (ssize_t done = 0; done < r;) {
        // write may take only part of the buffer: if 600 of 1000 bytes went out, the next turn
        // writes the remaining 400 from offset 600.
        const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(r - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          ok = false;
          break;
        }
        done += w;
      }
      if (!ok) break;
    }
    left = 0;
  }
  // Closed before the rename because close can still report a failed write, and such a copy must
  // not replace the target. Exchanging the number for -1 first keeps the destructor from closing
  // it a second time.
  if (ok && ::close(std::exchange(out.fd, -1)) != 0) ok = false;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    // unlink may overwrite errno, so the cause of the failure is kept and put back for ThrowErrno.
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    ThrowErrno("copy", target);
  }
}

// A real folder at `path`: a link there is replaced by a folder.
void EnsureFolder(const fs::path& path) {
  // symlink_status looks at the link itself, and remove deletes the link, not the folder it points
  // to. The status is then read again, since the first one is out of date after the removal.
  // create_directory makes a single level, so the parent must already exist.
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) fs::remove(path);
  if (fs::is_directory(fs::symlink_status(path))) return;
  fs::create_directory(path);
}

}  // namespace

// Doubles the first delay once per failure up to the maximum: no failures give
// RETRY_FIRST_SECONDS, three give eight times that unless the maximum is lower. The loop stops on
// reaching the maximum, so a large count cannot overflow the delay.
double UpdateManager::RetryDelay(int failures) {
  double delay = RETRY_FIRST_SECONDS;
  for (int i = 0; i < failures && delay < RETRY_MAX_SECONDS; ++i) delay *= 2.0;
  return std::min(delay, RETRY_MAX_SECONDS);
}

// The delay is worked out before the counter goes up, so the first failure of a series waits the
// shortest time. The counter belongs to the caller, which gives each download or copy its own
// series. Both limits keep long retrying bounded: the counter stops at 64 and the record of waits
// at 1024 entries.
double UpdateManager::NextRetry(int& failures) {
  const double delay = RetryDelay(failures);
  if (failures < 64) ++failures;
  if (_retryWaits.size() < 1024) _retryWaits.push_back(delay);
  return delay;
}

fs::path UpdateManager::ResourceFolder() const { return engine::HtmlRuntime::Current().LocalResourceFolder(); }

// The whole update in order: read the version list, install the missing patches, copy the branch
// to the resource folder, then record the branch. A failed step is repeated after a growing wait,
// so the routine reaches FinishUpdate only when the steps have succeeded or when there was nothing
// to patch into.
engine::Routine UpdateManager::CheckForUpdates(std::size_t index) {
  _totalGlobalProgress = 0;
  _currentGlobalProgress = 0;
  _updateState = true;

  // A worker left by a check that was replaced must finish before this one
  // touches the same folders.
  if (_workerTask && !_workerTask->IsDone()) {
    auto idle = [this] { return !_workerTask || _workerTask->IsDone(); };
    engine::WaitUntil waitIdle(idle);
    co_await waitIdle;
  }

  const std::vector<std::string> servers = PatchServers();
  // Without a branch folder (no branch chosen yet) there is nothing to patch into.
  if (servers.empty() || _modulesPath.empty() || Branch().empty()) {
    FinishUpdate();
    co_return;
  }
  // An index beyond the list, such as one kept from a longer list, starts again at the first
  // server.
  if (index >= servers.size()) index = 0;

  const std::string branch = Branch();
  const std::string branchSegment = PathSegment::FromName(branch);
  std::string server;
  UIVersion versions;
  int failures = 0;
  while (true) {
    server = servers[index];
    // The time in the query gives each request its own address, so a cache that goes by address
    // has no old list to answer with.
    const std::string url = server + "/" + branchSegment + "/versions.json?t=" + TimeQuery();
    PatchHttpOptions options = _httpOptions;
    // min lets the constant only lower the configured limit, never raise it.
    options.maxBytes = std::min<std::uint64_t>(options.maxBytes, MAX_VERSIONS_BYTES);
    engine::Task<PatchHttpResponse> request =
        PatchHttp::Send(url, options, std::make_shared<std::atomic<float>>(0.0f), _cancel.Token());
    // The lambda refers to the request, so both are locals of the coroutine frame and outlive the
    // wait.
    auto done = [&request] { return request.IsDone(); };
    engine::WaitUntil waitDone(done);
    co_await waitDone;
    std::optional<UIVersion> read;
    // An exception from the task or the parser leaves read empty, and so takes the same retry path
    // as a failed request or an unusable body.
    try {
      const PatchHttpResponse& response = request.Result();
      if (response.Succeeded && response.Body) read = MyUtil::FromJson<std::optional<UIVersion>>(*response.Body);
    } catch (const std::exception&) {
    }
    if (read) {
      versions = std::move(*read);
      break;
    }
    // Each failure moves on to the next server and wraps around: with three servers, index 2 is
    // followed by 0. The index that succeeds also serves the patches.
    index = (index + 1) % servers.size();
    engine::WaitForSecondsRealtime wait(NextRetry(failures));
    co_await wait;
  }

  engine::PreferenceStore& preferences = engine::Context::Current().Preferences();
  for (const int version : versions.Version) {
    // Each patch counts as two steps, download and unpacking. With version 3 installed and a list
    // of 3, 4 and 5 this gives 4 steps, and the copy below makes it 5.
    if (version > Version()) _totalGlobalProgress += 2;
  }
  if (_totalGlobalProgress > 0) {
    // The branch is known not to be empty here, so clearing this value makes both comparisons
    // below true and forces the copy after the patches.
    _previuosBranch.clear();
    // Cleared before the first download: a run cut short copies the branch again next time.
    preferences.DeleteKey(BRANCH_KEY);
    AppHelper::Flush();
  }
  if (_previuosBranch != branch) ++_totalGlobalProgress;
  if (_totalGlobalProgress > 0) {
    SetDownloadContent(true);
    UpdateDownloadProgressGlobal();
  }

  for (const int version : versions.Version) {
    // Version() is read anew for each entry, so patches run in list order, and an entry that is
    // not above the version installed by then is passed over.
    if (version > Version()) co_await DownloadPatch(server, version);
  }
  if (_previuosBranch != branch) co_await CopyContent();

  // Recorded only after the copy has finished; written earlier, an interrupted copy would count as
  // complete at the next start.
  _previuosBranch = branch;
  preferences.SetString(BRANCH_KEY, branch);
  AppHelper::Flush();  // a store that cannot be written is reported there; the boot goes on
  SetDownloadContent(false);
  FinishUpdate();
}

// Fetches one patch and returns only once it is unpacked; a failure of either part starts again
// with the download. The url parameter is the server's base address, to which branch and file name
// are added here.
engine::Routine UpdateManager::DownloadPatch(std::string url, int version) {
  const std::string name = "patch_v_" + std::to_string(version);
  const std::string address = url + "/" + PathSegment::FromName(Branch()) + "/" + name + ".zip";
  int failures = 0;
  while (true) {
    UpdateDownloadProgress(0.0f, 0, name);
    SetDownloadText(FormatText(_downloadingBranchUpdateText, name, Branch()));
    PatchHttpOptions options = _httpOptions;
    options.maxBytes = std::min<std::uint64_t>(options.maxBytes, MAX_PATCH_DOWNLOAD_BYTES);
    auto progress = std::make_shared<std::atomic<float>>(0.0f);
    engine::Task<PatchHttpResponse> request = PatchHttp::Send(address, options, progress, _cancel.Token());
    // Called repeatedly while the routine is suspended. It captures by reference, which works
    // because the locals stay in the coroutine frame, and it passes the worker's latest fraction
    // on to the panel.
    auto poll = [&] {
      if (request.IsDone()) return true;
      UpdateDownloadProgress(progress->load(std::memory_order_relaxed), 0, name);
      return false;
    };
    engine::WaitUntil waitDone(poll);
    co_await waitDone;

    std::shared_ptr<const std::string> body;
    try {
      const PatchHttpResponse& response = request.Result();
      if (response.Succeeded) body = response.Body;
    } catch (const std::exception&) {
    }
    if (body) {
      UpdateDownloadProgress(1.0f, 0, name);
      ++_currentGlobalProgress;
      UpdateDownloadProgressGlobal();
      // A routine hands back no value, so the outcome comes through _extractSucceeded, which has
      // to be read before another extraction resets it.
      co_await ExtractPatch(address, body, version, name);
      if (_extractSucceeded) co_return;
      // The archive did not unpack: fetch it again; its download step is done again too.
      --_currentGlobalProgress;
      UpdateDownloadProgressGlobal();
    }
    engine::WaitForSecondsRealtime wait(NextRetry(failures));
    co_await wait;
  }
}

engine::Routine UpdateManager::ExtractPatch(std::string /*url*/, std::shared_ptr<const std::string> data, int version,
                                            std::string name) {
  // Cleared first, so that leaving early counts as a failure for DownloadPatch.
  _extractSucceeded = false;
  UpdateDownloadProgress(0.0f, 1, name);
  SetDownloadText(FormatText(_installingBranchUpdateText, name, Branch()));
  auto progress = std::make_shared<std::atomic<float>>(0.0f);
  // The job holds its own copies of the folder and both shared pointers and does not use this
  // object, so it can run on after the routine has been stopped.
  std::function<bool()> job = [data, folder = _modulesPath, progress] {
    return UnpackPatch(*data, folder, progress.get());
  };
  // Kept in a member, not a local, so that a later CheckForUpdates can find a worker still running
  // and wait for it.
  _workerTask = RunOnWorkerTask(std::move(job));
  auto poll = [&] {
    if (_workerTask->IsDone()) return true;
    UpdateDownloadProgress(progress->load(std::memory_order_relaxed), 1, name);
    return false;
  };
  engine::WaitUntil waitDone(poll);
  co_await waitDone;
  bool ok = false;
  try {
    ok = _workerTask->Result();
  } catch (const std::exception&) {
  }
  if (!ok) co_return;

  UpdateDownloadProgress(1.0f, 1, name);
  engine::PreferenceStore& preferences = engine::Context::Current().Preferences();
  // The version is stored only after unpacking succeeded. A run cut short before this point finds
  // the old number and installs the same patch again.
  preferences.SetInt(VersionKey(), version);
  AppHelper::Flush();
  ++_currentGlobalProgress;
  SetInstalledVersion(version);
  UpdateDownloadProgressGlobal();
  _extractSucceeded = true;
}

// Repeats the whole copy until it succeeds. Files from a failed attempt stay in the target and are
// replaced by the next one.
engine::Routine UpdateManager::CopyContent() {
  int failures = 0;
  while (true) {
    UpdateDownloadProgress(0.0f, 2, std::string());
    SetDownloadText(_updateBranchText);
    auto progress = std::make_shared<std::atomic<float>>(0.0f);
    // ResourceFolder() is evaluated here, when the job is built, so the worker gets a plain path
    // and does not ask for the current HTML runtime from its own thread.
    std::function<bool()> job = [source = _modulesPath, target = ResourceFolder(), progress] {
      return StartCopyContent(source, target,
                              [progress](float fraction) { progress->store(fraction, std::memory_order_relaxed); });
    };
    _workerTask = RunOnWorkerTask(std::move(job));
    auto poll = [&] {
      if (_workerTask->IsDone()) return true;
      UpdateDownloadProgress(progress->load(std::memory_order_relaxed), 2, std::string());
      return false;
    };
    engine::WaitUntil waitDone(poll);
    co_await waitDone;
    bool ok = false;
    try {
      ok = _workerTask->Result();
    } catch (const std::exception&) {
    }
    if (ok) {
      UpdateDownloadProgress(1.0f, 2, std::string());
      ++_currentGlobalProgress;
      UpdateDownloadProgressGlobal();
      co_return;
    }
    engine::WaitForSecondsRealtime wait(NextRetry(failures));
    co_await wait;
  }
}

// Runs on the worker and turns exceptions into false, which makes CopyContent try again. It only
// adds and replaces: a file in the target that the source lacks stays there.
bool UpdateManager::StartCopyContent(const fs::path& sourcePath, const fs::path& targetPath,
                                     const std::function<void(float)>& callback) {
  try {
    fs::create_directories(targetPath);
    const std::size_t total = CountFilesInDirectory(sourcePath);
    std::size_t copied = 0;
    CopyFilesRecursively(sourcePath, targetPath, callback, total, copied);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Serves the progress fraction only. An error ends the count early and yields a smaller total,
// which the copy evens out by capping its fraction at 1.
std::size_t UpdateManager::CountFilesInDirectory(const fs::path& path) {
  std::size_t count = 0;
  std::error_code ec;
  // Links to folders are not followed; links to files are not counted.
  for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (fs::is_regular_file(it->symlink_status(ec))) ++count;
  }
  return count;
}

void UpdateManager::CopyFilesRecursively(const fs::path& source, const fs::path& target,
                                         const std::function<void(float)>& callback, std::size_t totalFiles,
                                         std::size_t& filesCopied) {
  // Makes the target folder before anything goes into it. Since subfolders are visited after their
  // parent exists, creating one level at a time is enough.
  EnsureFolder(target);
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status)) {
      folders.push_back(entry.path());
    } else if (fs::is_regular_file(status)) {
      CopyRegularFile(entry.path(), target / entry.path().filename());
      ++filesCopied;
      if (callback) {
        // With 12 files in total the third one reports 0.25. A total of 0 reports 1 instead of
        // dividing by zero.
        callback(totalFiles == 0 ? 1.0f
                                 : std::min(1.0f, static_cast<float>(filesCopied) / static_cast<float>(totalFiles)));
      }
    }
    // Links and special files stay behind.
  }
  for (const fs::path& folder : folders) {
    CopyFilesRecursively(folder, target / folder.filename(), callback, totalFiles, filesCopied);
  }
}

// Sends the fraction as a whole percentage, cut off and not rounded: 0.425 becomes 42, and only a
// full 1.0 becomes 100. Without a branch list no event goes out.
void UpdateManager::SendBranchUpdate(int action, const std::string& filename, float progress) {
  if (BranchList().empty()) return;
  EventData::ZN::BranchDataUpdate update;
  update.action = action;
  update.filename = filename;
  update.progress = static_cast<std::int32_t>(std::clamp(progress, 0.0f, 1.0f) * 100.0f);
  CommonScene::TriggerEventExternal(EventTypes::ZN::BRANCH_RESULT, update);
}

void UpdateManager::HandleBranchRequest(const std::string& text) {
  const std::vector<std::string>& list = BranchList();
  if (list.empty()) return;
  const std::optional<EventData::ZN::BranchData> request =
      MyUtil::FromJson<std::optional<EventData::ZN::BranchData>>(text);
  if (!request || !request->branch) return;
  const std::string& branch = *request->branch;
  // A request for the current branch changes nothing, and while one request is waiting, later ones
  // are dropped, so the first choice made during an update stands.
  if (branch == Branch() || _selectedBranchData) return;
  // Only a branch the server offers, and only one that is a plain folder name.
  if (std::find(list.begin(), list.end(), branch) == list.end() || !PathSegment::IsPlainName(branch)) return;
  if (!_updateState) {
    _force = true;
    HandleSelectBranch(branch);
  } else {
    // An update is running and its worker may be writing to the branch folders, so the choice is
    // only stored here and not acted on.
    _selectedBranchData = request;
  }
}
