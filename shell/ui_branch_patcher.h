#pragma once
// UiBranchPatcher: the part of UpdateManager that keeps the HTML pages of
// one UI branch on the device. It asks a patch server for the branch's
// versions.json, downloads every newer patch archive into a temporary file,
// unpacks it on a worker into a staged copy of the branch folder that
// replaces the branch folder only once the whole archive unpacked, and
// copies the branch folder into the view runtime's local resource folder on
// a worker. A failed request or archive moves on to the next patch server
// after a pause; an archive that does not install is reported with its
// name. Sizes and the time of each request are bounded by ClientLimits.
//
// The boot driver (UpdateManager) owns it, starts its checks as routines of
// its own component, and keeps the state both share: the branch, the
// installed version, the branch folder, the progress counters and the
// panel. Main thread only, except the worker bodies (static here).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/zip_extract.h"
#include "engine/time/routine.h"
#include "engine/time/task.h"
#include "shell/update_manager_http.h"

namespace engine {
class TemporaryFile;
}  // namespace engine

class UpdateManager;

class UiBranchPatcher {
 public:
  explicit UiBranchPatcher(UpdateManager& manager) : _manager(manager) {}
  UiBranchPatcher(const UiBranchPatcher&) = delete;
  UiBranchPatcher& operator=(const UiBranchPatcher&) = delete;

  // ---- routines, run on the manager's component ----
  engine::Routine CheckForUpdates(std::size_t index);
  engine::Routine DownloadPatch(std::string url, int version);
  engine::Routine ExtractPatch(std::string url, std::shared_ptr<engine::TemporaryFile> archive, int version,
                               std::string name);
  engine::Routine CopyContent();

  // ---- worker bodies and file work ----
  static ZipExtract::Result InstallPatch(const std::filesystem::path& archive, const std::filesystem::path& branchFolder,
                                         std::uint64_t maxUnpackedBytes, const std::function<void(float)>& progress);
  static void RestoreBranchFolder(const std::filesystem::path& branchFolder);
  static bool StartCopyContent(const std::filesystem::path& sourcePath, const std::filesystem::path& targetPath,
                               const std::function<void(float)>& callback);
  static std::size_t CountFilesInDirectory(const std::filesystem::path& path);
  static void CopyFilesRecursively(const std::filesystem::path& source, const std::filesystem::path& target,
                                   const std::function<void(float)>& callback, std::size_t totalFiles,
                                   std::size_t& filesCopied);

  // ---- the page ----
  static void SendBranchUpdate(int action, const std::string& filename, float progress);
  void HandleBranchRequest(const std::string& text);

  // ---- retries and requests ----
  static double RetryDelay(int failures);
  void SetHttpOptions(const PatchHttpOptions& options) { _httpOptions = options; }
  const PatchHttpOptions& HttpOptions() const noexcept { return _httpOptions; }
  const std::vector<double>& RetryWaits() const noexcept { return _retryWaits; }
  // An unpack or copy is running on a worker.
  bool WorkerBusy() const { return _workerTask && !_workerTask->IsDone(); }

 private:
  // Records and gives the wait before the next retry; counts the failure.
  double NextRetry(int& failures);
  // The options of one request to a patch server.
  PatchHttpOptions RequestOptions(std::uint64_t maxBytes) const;
  // The patch server after the current one of this check (empty: none).
  std::string NextPatchServer();
  std::filesystem::path ResourceFolder() const;

  UpdateManager& _manager;
  bool _extractSucceeded = false;
  // Why the last unpack failed, in this code's words.
  std::string _extractFault;
  // The patch servers of the running check and the one in use.
  std::vector<std::string> _checkServers;
  std::size_t _serverIndex = 0;
  // Bytes unpacked into each branch in this run.
  std::map<std::string, std::uint64_t> _unpackedBytes;
  // The unpack or copy running on a worker; a new step waits for it.
  std::optional<engine::Task<bool>> _workerTask;
  PatchHttpOptions _httpOptions;
  std::vector<double> _retryWaits;
};
