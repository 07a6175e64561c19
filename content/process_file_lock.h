#pragma once
// ProcessFileLock: the exclusive lock file that keeps two processes (or two
// routines of one process) from producing the same file at once. The lock is
// an flock on an open file (engine::LockFile), so it also excludes a second
// TryAcquire in this process, and the kernel drops it when the holder dies.
// The file itself stays on disk; it is neither written nor deleted.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/io/files.h"

class ProcessFileLock {
 public:
  // A held lock, or null when another holder has the file (an access-denied
  // or input/output error counts as held too). The containing folder is made
  // when missing. Other failures throw engine::FileError.
  static std::unique_ptr<ProcessFileLock> TryAcquire(std::string_view path);

  ProcessFileLock(const ProcessFileLock&) = delete;
  ProcessFileLock& operator=(const ProcessFileLock&) = delete;
  // Dropping the lock releases it as Dispose does.
  ~ProcessFileLock();

  const std::string& Path() const { return _path; }
  bool IsAcquired() const { return _stream.has_value(); }
  // Releases the lock; a second call does nothing.
  void Dispose() noexcept;

 private:
  ProcessFileLock(engine::LockFile stream, std::string path);

  std::optional<engine::LockFile> _stream;
  std::string _path;
};
