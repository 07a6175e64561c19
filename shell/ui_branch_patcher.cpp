#include "shell/ui_branch_patcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "content/path_segment.h"
#include "core/config/app_helper.h"
#include "core/config/client_limits.h"
#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/io/files.h"
#include "engine/html/html_view.h"
#include "engine/platform/preferences.h"
#include "engine/time/time.h"
#include "shell/common_scene.h"
#include "core/events/event_types.h"
#include "shell/update_manager.h"

namespace fs = std::filesystem;

namespace {

// Fills "{0}" and "{1}" of a panel text from the update data; nothing else
// in the text has a meaning.
std::string FormatText(std::string_view format, std::string_view first, std::string_view second) {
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

std::string TimeQuery() {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", std::max(0.0, engine::Time::RealTime()));
  return text;
}

engine::Task<bool> RunOnWorkerTask(std::function<bool()> job) { co_return co_await engine::RunOnWorker(job); }

struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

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
  if (::fstat(in.fd, &st) != 0) ThrowErrno("stat", source);
  if (!S_ISREG(st.st_mode)) throw fs::filesystem_error("not a regular file", source, std::make_error_code(std::errc::invalid_argument));

  static std::atomic<unsigned> counter{0};
  const fs::path temporary =
      target.parent_path() /
      ("." + target.filename().string() + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) ThrowErrno("create", temporary);
  bool ok = true;
  std::vector<char> buffer;
  off_t left = st.st_size;
  while (ok && left > 0) {
    const ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<std::size_t>(left), 0);
    if (n > 0) {
      left -= n;
      continue;
    }
    if (n == 0) break;  // the file shrank meanwhile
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
      if (r == 0) break;
      for (ssize_t done = 0; done < r;) {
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
  if (ok && ::close(std::exchange(out.fd, -1)) != 0) ok = false;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    ThrowErrno("copy", target);
  }
}

// A real folder at `path`: a link there is replaced by a folder.
void EnsureFolder(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) fs::remove(path);
  if (fs::is_directory(fs::symlink_status(path))) return;
  fs::create_directory(path);
}

// Beside the branch folders, whose names never start with ".": the next state
// of a branch while a patch goes into it, and (where the file system cannot
// exchange two folders) the state it replaces, for the moment between the
// two renames.
constexpr std::string_view STAGING_PREFIX = ".staging-";
constexpr std::string_view PREVIOUS_PREFIX = ".previous-";
fs::path StagingFolder(const fs::path& branch) {
  return branch.parent_path() / (std::string(STAGING_PREFIX) + branch.filename().string());
}
fs::path PreviousFolder(const fs::path& branch) {
  return branch.parent_path() / (std::string(PREVIOUS_PREFIX) + branch.filename().string());
}

// The branch's tree in `target`: folders made, regular files hard-linked
// (copied where the file system refuses links); links and special files
// stay behind. The unpack replaces files instead of writing into them, so
// the live branch never sees a byte of it.
void CloneTree(const fs::path& source, const fs::path& target) {
  fs::create_directory(target);
  if (!fs::is_directory(fs::symlink_status(source))) return;
  for (fs::recursive_directory_iterator it(source, fs::directory_options::none), end; it != end; ++it) {
    const fs::file_status status = it->symlink_status();
    const fs::path to = target / it->path().lexically_relative(source);
    if (fs::is_directory(status)) {
      fs::create_directory(to);
    } else if (fs::is_regular_file(status)) {
      std::error_code ec;
      fs::create_hard_link(it->path(), to, ec);
      if (ec) CopyRegularFile(it->path(), to);
    }
  }
}

void SyncPath(const fs::path& path, int flags) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) ThrowErrno("sync", path);
}

// What the unpack wrote reaches the disk before the staged tree gets the
// branch's name: every file it wrote (one link: not shared with the live
// branch) and every folder entry. Files still linked to the live branch are
// already there, so the cost follows the patch, not the branch.
void SyncStagedTree(const fs::path& folder) {
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none), end; it != end; ++it) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) {
      SyncPath(it->path(), O_DIRECTORY);
    } else if (fs::is_regular_file(status)) {
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) ThrowErrno("stat", it->path());
      if (info.st_nlink == 1) SyncPath(it->path(), 0);
    }
  }
  SyncPath(folder, O_DIRECTORY);
}

// Puts the staged state in the branch's place in one step where the file
// system can exchange two folders; the old state is removed afterwards.
void SwapIn(const fs::path& staging, const fs::path& branch) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, branch.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) ThrowErrno("exchange", branch);
    // Two renames; a run cut short between them is mended by RestoreBranchFolder.
    const fs::path previous = PreviousFolder(branch);
    engine::Files::RemoveAll(previous);
    engine::Files::Rename(branch, previous);
    engine::Files::Rename(staging, branch);
    std::error_code ec;
    fs::remove_all(previous, ec);
    return;
  }
  // The exchange itself lasts once its folder entry is on the disk.
  SyncPath(branch.parent_path(), O_DIRECTORY);
  std::error_code ec;
  fs::remove_all(staging, ec);
}

}  // namespace

MyUtil::ZipExtraction UiBranchPatcher::InstallPatch(const fs::path& archive, const fs::path& branchFolder,
                                                  std::uint64_t maxUnpackedBytes,
                                                  const std::function<void(float)>& progress) {
  const fs::path staging = StagingFolder(branchFolder);
  MyUtil::ZipExtraction result;
  try {
    engine::Files::RemoveAll(staging);
    fs::create_directories(branchFolder);
    CloneTree(branchFolder, staging);
    result = MyUtil::ExtractZipFile(archive, staging, maxUnpackedBytes, progress);
    if (result.Ok()) {
      SyncStagedTree(staging);
      SwapIn(staging, branchFolder);
    }
  } catch (const std::exception&) {
    if (result.Ok()) result.fault = MyUtil::ZipFault::Disk;
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  return result;
}

void UiBranchPatcher::RestoreBranchFolder(const fs::path& branchFolder) {
  const fs::path folder = branchFolder.parent_path();
  const std::string download(engine::TemporaryFile::DEFAULT_PREFIX);
  const std::string previous(PREVIOUS_PREFIX);
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) leftovers.push_back(it->path());
  for (const fs::path& path : leftovers) {
    const std::string name = path.filename().string();
    std::error_code ignored;
    if (name.rfind(previous, 0) == 0) {
      // Cut short between the two renames: the old state is the branch.
      const fs::path branch = folder / name.substr(previous.size());
      if (!fs::exists(fs::symlink_status(branch, ignored)) && fs::is_directory(fs::symlink_status(path, ignored))) {
        fs::rename(path, branch, ignored);
      } else {
        fs::remove_all(path, ignored);
      }
    } else if (name.rfind(download, 0) == 0 || name.rfind(STAGING_PREFIX, 0) == 0) {
      fs::remove_all(path, ignored);
    }
  }
}

double UiBranchPatcher::RetryDelay(int failures) {
  double delay = UpdateManager::RETRY_FIRST_SECONDS;
  for (int i = 0; i < failures && delay < UpdateManager::RETRY_MAX_SECONDS; ++i) delay *= 2.0;
  return std::min(delay, UpdateManager::RETRY_MAX_SECONDS);
}

double UiBranchPatcher::NextRetry(int& failures) {
  const double delay = RetryDelay(failures);
  if (failures < 64) ++failures;
  if (_retryWaits.size() < 1024) _retryWaits.push_back(delay);
  return delay;
}

fs::path UiBranchPatcher::ResourceFolder() const { return engine::HtmlRuntime::Current().LocalResourceFolder(); }

engine::Routine UiBranchPatcher::CheckForUpdates(std::size_t index) {
  _manager._totalGlobalProgress = 0;
  _manager._currentGlobalProgress = 0;
  _manager._updateState = true;

  // A worker left by a check that was replaced must finish before this one
  // touches the same folders.
  if (_workerTask && !_workerTask->IsDone()) {
    auto idle = [this] { return !_workerTask || _workerTask->IsDone(); };
    engine::WaitUntil waitIdle(idle);
    co_await waitIdle;
  }

  const std::vector<std::string> servers = UpdateManager::PatchServers();
  // Without a branch folder (no branch chosen yet) there is nothing to patch into.
  if (servers.empty() || _manager._modulesPath.empty() || UpdateManager::Branch().empty()) {
    _manager.FinishUpdate();
    co_return;
  }
  if (index >= servers.size()) index = 0;

  const std::string branch = UpdateManager::Branch();
  const std::string branchSegment = PathSegment::FromName(branch);
  _checkServers = servers;
  _serverIndex = index;
  UIVersion versions;
  int failures = 0;
  while (true) {
    const std::string url = servers[_serverIndex] + "/" + branchSegment + "/versions.json?t=" + TimeQuery();
    engine::Task<PatchHttpResponse> request = PatchHttp::Send(url, RequestOptions(UpdateManager::MAX_VERSIONS_BYTES),
                                                              std::make_shared<std::atomic<float>>(0.0f), _manager._cancel.Token());
    auto done = [&request] { return request.IsDone(); };
    engine::WaitUntil waitDone(done);
    co_await waitDone;
    std::optional<UIVersion> read;
    try {
      const PatchHttpResponse& response = request.Result();
      if (response.Succeeded && response.Body) read = MyUtil::FromJson<std::optional<UIVersion>>(*response.Body);
    } catch (const std::exception&) {
    }
    if (read) {
      versions = std::move(*read);
      break;
    }
    NextPatchServer();
    engine::WaitForSecondsRealtime wait(NextRetry(failures));
    co_await wait;
  }

  engine::PreferenceStore& preferences = engine::Context::Current().Preferences();
  for (const int version : versions.Version) {
    if (version > UpdateManager::Version()) _manager._totalGlobalProgress += 2;
  }
  if (_manager._totalGlobalProgress > 0) {
    _manager._previuosBranch.clear();
    // Cleared before the first download: a run cut short copies the branch again next time.
    preferences.DeleteKey(UpdateManager::BRANCH_KEY);
    AppHelper::Flush();
  }
  if (_manager._previuosBranch != branch) ++_manager._totalGlobalProgress;
  if (_manager._totalGlobalProgress > 0) {
    _manager.SetDownloadContent(true);
    _manager.UpdateDownloadProgressGlobal();
  }

  for (const int version : versions.Version) {
    if (version > UpdateManager::Version()) co_await DownloadPatch(_checkServers[_serverIndex], version);
  }
  if (_manager._previuosBranch != branch) co_await CopyContent();

  _manager._previuosBranch = branch;
  preferences.SetString(UpdateManager::BRANCH_KEY, branch);
  AppHelper::Flush();  // a store that cannot be written is reported there; the boot goes on
  _manager.SetDownloadContent(false);
  _manager.FinishUpdate();
}

PatchHttpOptions UiBranchPatcher::RequestOptions(std::uint64_t maxBytes) const {
  PatchHttpOptions options = _httpOptions;
  options.totalTimeoutSeconds = static_cast<double>(ClientLimits::Current().patchRequestSeconds);
  options.maxBytes = maxBytes;
  return options;
}

std::string UiBranchPatcher::NextPatchServer() {
  if (_checkServers.empty()) return std::string();
  _serverIndex = (_serverIndex + 1) % _checkServers.size();
  return _checkServers[_serverIndex];
}

engine::Routine UiBranchPatcher::DownloadPatch(std::string url, int version) {
  const std::string name = "patch_v_" + std::to_string(version);
  const std::string archiveName = name + ".zip";
  int failures = 0;
  // One report per patch and check: a server that keeps sending a bad archive is told once.
  bool reported = false;
  auto report = [&](const std::string& what) {
    if (reported) return;
    reported = true;
    Logger::LogException("UI patch not installed: " + what, true, archiveName);
  };
  while (true) {
    const std::string address = url + "/" + PathSegment::FromName(UpdateManager::Branch()) + "/" + archiveName;
    _manager.UpdateDownloadProgress(0.0f, 0, name);
    _manager.SetDownloadText(FormatText(_manager._downloadingBranchUpdateText, name, UpdateManager::Branch()));
    const std::uint64_t cap = static_cast<std::uint64_t>(std::max<std::int64_t>(1, ClientLimits::Current().patchDownloadBytes));
    std::shared_ptr<engine::TemporaryFile> archive;
    bool tooLarge = false;
    {
      auto progress = std::make_shared<std::atomic<float>>(0.0f);
      // Streamed beside the branch folders: the unpack reads it from there, on the same file system.
      engine::Task<PatchHttpResponse> request = PatchHttp::SendToFile(
          address, RequestOptions(cap), _manager._modulesPath.parent_path(), progress, _manager._cancel.Token());
      auto poll = [&] {
        if (request.IsDone()) return true;
        _manager.UpdateDownloadProgress(progress->load(std::memory_order_relaxed), 0, name);
        return false;
      };
      engine::WaitUntil waitDone(poll);
      co_await waitDone;
      try {
        const PatchHttpResponse& response = request.Result();
        if (response.Succeeded) archive = response.File;
        tooLarge = response.TooLarge;
      } catch (const std::exception&) {
      }
    }  // the request lets go of the file: `archive` alone holds it
    if (archive) {
      _manager.UpdateDownloadProgress(1.0f, 0, name);
      ++_manager._currentGlobalProgress;
      _manager.UpdateDownloadProgressGlobal();
      co_await ExtractPatch(address, archive, version, name);
      archive.reset();
      if (_extractSucceeded) co_return;
      // The archive did not unpack: fetch it again; its download step is done again too.
      --_manager._currentGlobalProgress;
      _manager.UpdateDownloadProgressGlobal();
      report(_extractFault);
    } else if (tooLarge) {
      report("the download is larger than " + std::to_string(cap) + " bytes");
    }
    // Another patch server may serve it whole.
    if (std::string next = NextPatchServer(); !next.empty()) url = std::move(next);
    engine::WaitForSecondsRealtime wait(NextRetry(failures));
    co_await wait;
  }
}

engine::Routine UiBranchPatcher::ExtractPatch(std::string /*url*/, std::shared_ptr<engine::TemporaryFile> archive,
                                            int version, std::string name) {
  _extractSucceeded = false;
  _extractFault = "the unpack failed";
  _manager.UpdateDownloadProgress(0.0f, 1, name);
  _manager.SetDownloadText(FormatText(_manager._installingBranchUpdateText, name, UpdateManager::Branch()));
  const std::string branch = UpdateManager::Branch();
  // What this run has unpacked into the branch counts against its budget.
  const std::uint64_t budget =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, ClientLimits::Current().branchUnpackedBytes));
  const std::uint64_t used = _unpackedBytes[branch];
  const std::uint64_t allowed = std::min(UpdateManager::MAX_PATCH_UNPACKED_BYTES, budget > used ? budget - used : 0);
  auto progress = std::make_shared<std::atomic<float>>(0.0f);
  auto outcome = std::make_shared<MyUtil::ZipExtraction>();
  // The archive stays this routine's: it goes when the routine ends, also when stopped.
  std::function<bool()> job = [path = archive->Path(), folder = _manager._modulesPath, allowed, progress, outcome] {
    *outcome = InstallPatch(path, folder, allowed,
                            [progress](float fraction) { progress->store(fraction, std::memory_order_relaxed); });
    return outcome->Ok();
  };
  _workerTask = RunOnWorkerTask(std::move(job));
  auto poll = [&] {
    if (_workerTask->IsDone()) return true;
    _manager.UpdateDownloadProgress(progress->load(std::memory_order_relaxed), 1, name);
    return false;
  };
  engine::WaitUntil waitDone(poll);
  co_await waitDone;
  bool ok = false;
  try {
    ok = _workerTask->Result();
  } catch (const std::exception&) {
  }
  if (!ok) {
    if (outcome->fault == MyUtil::ZipFault::TooLarge) {
      _extractFault = "it unpacks to more than the " + std::to_string(allowed) + " bytes the branch may still take";
    } else if (!outcome->Ok()) {
      _extractFault = std::string(outcome->Describe());
    }
    co_return;
  }
  _unpackedBytes[branch] = used + outcome->declaredBytes;

  _manager.UpdateDownloadProgress(1.0f, 1, name);
  engine::PreferenceStore& preferences = engine::Context::Current().Preferences();
  preferences.SetInt(UpdateManager::VersionKey(), version);
  AppHelper::Flush();
  ++_manager._currentGlobalProgress;
  UpdateManager::SetInstalledVersion(version);
  _manager.UpdateDownloadProgressGlobal();
  _extractSucceeded = true;
}

engine::Routine UiBranchPatcher::CopyContent() {
  int failures = 0;
  while (true) {
    _manager.UpdateDownloadProgress(0.0f, 2, std::string());
    _manager.SetDownloadText(_manager._updateBranchText);
    auto progress = std::make_shared<std::atomic<float>>(0.0f);
    std::function<bool()> job = [source = _manager._modulesPath, target = ResourceFolder(), progress] {
      return StartCopyContent(source, target,
                              [progress](float fraction) { progress->store(fraction, std::memory_order_relaxed); });
    };
    _workerTask = RunOnWorkerTask(std::move(job));
    auto poll = [&] {
      if (_workerTask->IsDone()) return true;
      _manager.UpdateDownloadProgress(progress->load(std::memory_order_relaxed), 2, std::string());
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
      _manager.UpdateDownloadProgress(1.0f, 2, std::string());
      ++_manager._currentGlobalProgress;
      _manager.UpdateDownloadProgressGlobal();
      co_return;
    }
    engine::WaitForSecondsRealtime wait(NextRetry(failures));
    co_await wait;
  }
}

bool UiBranchPatcher::StartCopyContent(const fs::path& sourcePath, const fs::path& targetPath,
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

std::size_t UiBranchPatcher::CountFilesInDirectory(const fs::path& path) {
  std::size_t count = 0;
  std::error_code ec;
  // Links to folders are not followed; links to files are not counted.
  for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (fs::is_regular_file(it->symlink_status(ec))) ++count;
  }
  return count;
}

void UiBranchPatcher::CopyFilesRecursively(const fs::path& source, const fs::path& target,
                                         const std::function<void(float)>& callback, std::size_t totalFiles,
                                         std::size_t& filesCopied) {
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

void UiBranchPatcher::SendBranchUpdate(int action, const std::string& filename, float progress) {
  if (UpdateManager::BranchList().empty()) return;
  EventData::ZN::BranchDataUpdate update;
  update.action = action;
  update.filename = filename;
  update.progress = static_cast<std::int32_t>(std::clamp(progress, 0.0f, 1.0f) * 100.0f);
  CommonScene::TriggerEventExternal(EventTypes::ZN::BRANCH_RESULT, update);
}

void UiBranchPatcher::HandleBranchRequest(const std::string& text) {
  const std::vector<std::string>& list = UpdateManager::BranchList();
  if (list.empty()) return;
  const std::optional<EventData::ZN::BranchData> request =
      MyUtil::FromJson<std::optional<EventData::ZN::BranchData>>(text);
  if (!request || !request->branch) return;
  const std::string& branch = *request->branch;
  if (branch == UpdateManager::Branch() || _manager._selectedBranchData) return;
  // Only a branch the server offers, and only one that is a plain folder name.
  if (std::find(list.begin(), list.end(), branch) == list.end() || !PathSegment::IsPlainName(branch)) return;
  if (!_manager._updateState) {
    _manager._force = true;
    _manager.HandleSelectBranch(branch);
  } else {
    _manager._selectedBranchData = request;
  }
}
