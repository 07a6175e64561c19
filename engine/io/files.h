#pragma once
// File helpers and the exclusive lock file.
//
// Writes that replace a file go through a temporary file in the same folder,
// are flushed to disk and then renamed over the target, so a crash leaves
// either the old or the new content, never a mix. Failures throw FileError,
// which carries the path and the system error.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace engine {

class FileError : public std::runtime_error {
 public:
  FileError(std::string what, std::filesystem::path path, std::error_code code = {});

  const std::filesystem::path& Path() const { return _path; }
  // The system error behind the failure; empty when it was not a system call.
  const std::error_code& Code() const { return _code; }

 private:
  std::filesystem::path _path;
  std::error_code _code;
};

enum class ListKind { All, Files, Folders };

class Files {
 public:
  // Reads are refused above this size unless the caller allows more.
  static constexpr std::uint64_t DEFAULT_READ_LIMIT = 1ull << 30;
  static constexpr mode_t DEFAULT_FILE_MODE = 0644;
  static constexpr mode_t DEFAULT_FOLDER_MODE = 0755;
  static constexpr mode_t PRIVATE_FILE_MODE = 0600;
  static constexpr mode_t PRIVATE_FOLDER_MODE = 0700;

  // Creates the folder and any missing parents; an existing folder is left as
  // it is. Throws when a part of the path exists and is not a folder.
  static void CreateFolders(const std::filesystem::path& path, mode_t mode = DEFAULT_FOLDER_MODE);

  // Whole-file reads. A file larger than maxBytes is refused with FileError.
  static std::string ReadText(const std::filesystem::path& path, std::uint64_t maxBytes = DEFAULT_READ_LIMIT);
  static std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path,
                                             std::uint64_t maxBytes = DEFAULT_READ_LIMIT);

  // Replaces the file's content atomically: temporary file in the same folder
  // (created with `mode` from the start), fsync, rename, fsync of the folder.
  // The folder must exist. On failure the old file is untouched and the
  // temporary file is removed.
  static void WriteTextAtomic(const std::filesystem::path& path, std::string_view text,
                              mode_t mode = DEFAULT_FILE_MODE);
  static void WriteBytesAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               mode_t mode = DEFAULT_FILE_MODE);

  // Renames within one file system, replacing an existing target file.
  static void Rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes a file or an empty folder; false when there was nothing to remove.
  static bool Remove(const std::filesystem::path& path);
  // Removes a file or a folder with everything in it; returns the number of
  // entries removed. Links are removed, never followed.
  static std::uintmax_t RemoveAll(const std::filesystem::path& path);

  static bool Exists(const std::filesystem::path& path);
  static bool IsFile(const std::filesystem::path& path);
  static bool IsFolder(const std::filesystem::path& path);
  static std::uint64_t Size(const std::filesystem::path& path);

  // Names of the folder's entries, sorted; a missing folder lists as empty.
  static std::vector<std::string> List(const std::filesystem::path& folder, ListKind kind = ListKind::All);

  // True for the temporary files that WriteTextAtomic / WriteBytesAtomic
  // create for `target` (left behind only by a crash mid-write).
  static bool IsTemporaryFor(const std::filesystem::path& candidate, const std::filesystem::path& target);
};

// A new file under a unique name in a folder (mkstemp, mode 0600), removed
// when the object goes away unless it was kept. Downloads stream into one
// and rename it into place once they have checked it whole.
class TemporaryFile {
 public:
  static constexpr std::string_view DEFAULT_PREFIX = ".download-";

  // Creates the folder when missing. Throws FileError.
  static TemporaryFile Create(const std::filesystem::path& folder, std::string_view prefix = DEFAULT_PREFIX);

  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  bool IsValid() const noexcept { return !_path.empty(); }
  const std::filesystem::path& Path() const noexcept { return _path; }
  // Appends all of it; false on a write error (or once closed).
  bool Write(std::string_view piece) noexcept;
  // Flushes the content to disk and closes the file; false on error.
  bool Finish() noexcept;
  // Closes and removes the file now.
  void Remove() noexcept;
  // Renames the file to `target` (replacing a file there); it is no longer
  // removed. Throws FileError, and the file is still removed later.
  void RenameTo(const std::filesystem::path& target);

 private:
  int _fd = -1;
  std::filesystem::path _path;
};

// An exclusive advisory lock on a file: open(O_CREAT | O_RDWR | O_CLOEXEC,
// 0600) and flock(LOCK_EX | LOCK_NB). The lock belongs to the open file
// description, so it also excludes a second TryAcquire in the same process,
// and the kernel drops it when the holder dies. The file stays on disk.
class LockFile {
 public:
  // A held lock, or none when another holder has the file. Missing parent
  // folders are created. Any other failure throws FileError.
  static std::optional<LockFile> TryAcquire(const std::filesystem::path& path);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Releases the lock now; safe to call more than once.
  void Release() noexcept;
  bool IsAcquired() const { return _fd >= 0; }
  const std::filesystem::path& Path() const { return _path; }

 private:
  LockFile(int fd, std::filesystem::path path) : _fd(fd), _path(std::move(path)) {}

  int _fd = -1;
  std::filesystem::path _path;
};

}  // namespace engine
