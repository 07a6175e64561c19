/*
 * Computes SHA-256 digests of files and texts. For a file, ComputeFileSha256Async checks the path,
 * has a worker run Sha256OfFile, and turns the 32 bytes into hexadecimal text once the worker is
 * done. Sha256OfFile uses plain POSIX calls and reports failures by exception, with a guard object
 * closing the file on every way out.
 */
#include "content/hash_utility.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "engine/base/error.h"
#include "engine/io/files.h"
#include "engine/io/hash.h"
#include "engine/io/hex.h"

namespace {

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// Owns one open file descriptor. Copying is deleted because two owners would close the same number
// twice, and by then it could belong to another file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int Get() const { return _fd; }

 private:
  int _fd;
};

// Call this right after the failing call, since a later system call may overwrite errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::array<std::uint8_t, 32> HashUtility::Sha256OfFile(const std::string& path,
                                                       const engine::CancellationToken& cancellationToken) {
  cancellationToken.ThrowIfCancellationRequested();
  int raw;
  // A signal can interrupt open before it finishes; that is no failure, so the call is repeated.
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENOENT) throw engine::Error(engine::ErrorKind::FileNotFound, "File not found. " + path);
    throw engine::FileError("cannot open file for hashing", path, LastError());
  }
  // From here on the file is closed even when a cancellation or read error throws.
  Descriptor fd(raw);
  engine::Sha256 hash;
  std::vector<std::uint8_t> block(READ_BLOCK_SIZE);
  for (;;) {
    cancellationToken.ThrowIfCancellationRequested();
    const ssize_t got = ::read(fd.Get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw engine::FileError("cannot read file for hashing", path, LastError());
    }
    // Zero means end of file. A read may return less than a full block, so only the bytes received
    // are hashed: a file of 1572864 bytes can arrive as 1048576, then 524288, then 0.
    if (got == 0) break;
    hash.Update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(got)));
  }
  return hash.Finish();
}

// Both parameters are taken by value because the coroutine can outlive the caller's arguments.
engine::Task<std::string> HashUtility::ComputeFileSha256Async(std::string path,
                                                              engine::CancellationToken cancellationToken) {
  if (IsBlank(path)) throw engine::Error(engine::ErrorKind::Argument, "Path is empty. (Parameter 'path')");
  // The file can still vanish before the worker opens it; Sha256OfFile then throws the same
  // FileNotFound error.
  if (!engine::Files::IsFile(path)) throw engine::Error(engine::ErrorKind::FileNotFound, "File not found. " + path);
  // Named first: a lambda made inside co_await is destroyed twice by GCC 12.
  auto work = [path, cancellationToken] { return Sha256OfFile(path, cancellationToken); };
  const std::array<std::uint8_t, 32> digest = co_await engine::RunOnWorker(work, cancellationToken);
  co_return engine::HexLower(digest);
}

std::string HashUtility::ComputeTextSha256(std::string_view value) {
  return engine::HexLower(engine::Sha256::Of(value));
}
