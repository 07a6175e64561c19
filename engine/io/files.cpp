/*
 * Reads, replaces, lists and removes files through POSIX calls and std::filesystem, and reports
 * most failures as a FileError with the path and the system's error code. Reads take a byte limit
 * and check it again while the data arrives. Atomic writes fill a temporary file beside the target
 * and rename it over the target, so a reader sees the old content or the new, not a mix.
 * TemporaryFile serves content that arrives in pieces: Create, Write, Finish, then RenameTo, with
 * the file deleted if that last step is not reached. LockFile holds an advisory lock for as long
 * as its descriptor stays open.
 */
#include "engine/io/files.h"

#include "engine/io/hex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

namespace engine {

namespace fs = std::filesystem;

namespace {

// Must run before any other call that can change errno.
std::error_code LastError() { return {errno, std::system_category()}; }

// The default code is evaluated at the call, so errno is captured before unwinding closes
// descriptors. Checks that fail without a system call error pass their own code, since errno would
// be stale there.
[[noreturn]] void Fail(const std::string& what, const fs::path& path, std::error_code code = LastError()) {
  throw FileError(what, path, code);
}

// Closes a descriptor on scope exit unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : _fd(fd) {}
  // A copy would close the same descriptor twice, and the number may by then belong to another
  // file.
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (_fd >= 0) ::close(_fd);
  }
  int Get() const { return _fd; }
  // Hands ownership to the caller; the -1 left behind turns the destructor into a no-op.
  int Release() { return std::exchange(_fd, -1); }

 private:
  int _fd;
};

// A single write may take only part of the data: if 4 of 10 bytes go out, the next round offers
// the remaining 6. A call interrupted by a signal is repeated; a size of 0 writes nothing.
void WriteAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write file", path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Flushes the folder entry of a rename; some file systems refuse fsync on a
// folder, which is not an error for us.
void SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already taken effect here, so a failure only weakens durability and is not
  // reported.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Turns 64 bits into 16 hex digits, highest byte first. The shared counter is mixed in so that
// threads do not depend on their generators' seeds alone.
std::string RandomTag() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
  std::uint64_t value = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return HexLower(bytes);
}

constexpr std::string_view TEMP_SUFFIX = ".tmp";
// Two digits for each of the 8 bytes in RandomTag; IsTemporaryFor relies on this length, so change
// both together.
constexpr std::size_t TEMP_TAG_LENGTH = 16;

// Reads until end of file instead of trusting the reported size, which can change during the read.
// Buffer needs resize and contiguous bytes.
template <typename Buffer>
Buffer ReadWhole(const fs::path& path, std::uint64_t maxBytes) {
  // O_NONBLOCK so that a FIFO planted at the path cannot block the open.
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) Fail("cannot open file", path);
  FdGuard fd(raw);
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks apply to the very file that is read even
  // if the path is replaced meanwhile.
  if (::fstat(fd.Get(), &st) != 0) Fail("cannot read file status", path);
  if (!S_ISREG(st.st_mode)) Fail("not a regular file", path, std::make_error_code(std::errc::invalid_argument));
  const auto declared = static_cast<std::uint64_t>(st.st_size);
  if (declared > maxBytes) Fail("file is larger than allowed", path, std::make_error_code(std::errc::file_too_large));

  Buffer out;
  out.resize(static_cast<std::size_t>(declared));
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      // The file may have grown since fstat; keep reading within the limit.
      if (out.size() >= maxBytes) {
        // The buffer is full at the limit, so one extra byte tells a file of exactly maxBytes,
        // which is accepted, from a longer one.
        char probe;
        ssize_t n;
        do {
          n = ::read(fd.Get(), &probe, 1);
        } while (n < 0 && errno == EINTR);
        if (n < 0) Fail("cannot read file", path);
        if (n > 0) Fail("file is larger than allowed", path, std::make_error_code(std::errc::file_too_large));
        break;
      }
      // Doubles, with a floor of 4096 and the limit as ceiling. A 100-byte file with a limit of
      // 1000 grows the buffer to 1000 here, reads 0 bytes and is cut back to 100 below.
      std::uint64_t grown = std::min<std::uint64_t>(maxBytes, std::max<std::uint64_t>(out.size() * 2, 4096));
      out.resize(static_cast<std::size_t>(grown));
    }
    ssize_t n = ::read(fd.Get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read file", path);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

// The file ends up with the given mode (less the umask), not that of the file it replaces. If the
// path is a symbolic link, the link itself is replaced.
void WriteAtomic(const fs::path& path, const std::uint8_t* data, std::size_t size, mode_t mode) {
  if (path.filename().empty()) Fail("no file name", path, std::make_error_code(std::errc::invalid_argument));
  // The temporary must share the target's folder, because rename does not work across file
  // systems.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string base = "." + path.filename().string() + ".";

  fs::path temp;
  int raw = -1;
  // O_EXCL refuses a name already in use, so a collision draws a new tag; any other error ends the
  // attempt at once.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = folder / (base + RandomTag() + std::string(TEMP_SUFFIX));
    // The mode applies from creation: the content is never readable by others.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0 && errno != EEXIST) Fail("cannot create temporary file", temp);
  }
  if (raw < 0) Fail("cannot create temporary file", temp);

  FdGuard fd(raw);
  try {
    WriteAll(fd.Get(), data, size, temp);
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on incomplete data.
    if (::fsync(fd.Get()) != 0) Fail("cannot flush file", temp);
    // Released before the result is known, so the handler below does not close the descriptor a
    // second time.
    if (::close(fd.Release()) != 0) Fail("cannot close file", temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot replace file", path);
  } catch (...) {
    // Still owned only if the failure came before the close above.
    if (fd.Get() >= 0) ::close(fd.Release());
    ::unlink(temp.c_str());
    throw;
  }
  SyncFolder(folder);
}

}  // namespace

// The base class is initialised first, so the message reads path and code before path is moved
// into its member.
FileError::FileError(std::string what, fs::path path, std::error_code code)
    : std::runtime_error(what + ": " + path.string() + (code ? " (" + code.message() + ")" : std::string())),
      _path(std::move(path)),
      _code(code) {}

// Creates each missing level in turn: "a/b" makes "a", then "a/b". The mode applies only to
// folders created here.
void Files::CreateFolders(const fs::path& path, mode_t mode) {
  if (path.empty()) Fail("empty folder path", path, std::make_error_code(std::errc::invalid_argument));
  fs::path current;
  for (const auto& part : path) {
    current /= part;
    // A trailing slash yields an empty part, and the root always exists.
    if (part.empty() || part == current.root_path()) continue;
    // Creating first and examining EEXIST afterwards tolerates another process making the same
    // folder at the same moment. stat follows links, so a link to a folder is accepted.
    if (::mkdir(current.c_str(), mode) == 0) continue;
    if (errno != EEXIST) Fail("cannot create folder", current);
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) Fail("cannot create folder", current);
    if (!S_ISDIR(st.st_mode))
      Fail("exists and is not a folder", current, std::make_error_code(std::errc::not_a_directory));
  }
}

std::string Files::ReadText(const fs::path& path, std::uint64_t maxBytes) {
  return ReadWhole<std::string>(path, maxBytes);
}

std::vector<std::uint8_t> Files::ReadBytes(const fs::path& path, std::uint64_t maxBytes) {
  return ReadWhole<std::vector<std::uint8_t>>(path, maxBytes);
}

void Files::WriteTextAtomic(const fs::path& path, std::string_view text, mode_t mode) {
  WriteAtomic(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), mode);
}

void Files::WriteBytesAtomic(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  WriteAtomic(path, bytes.data(), bytes.size(), mode);
}

// Replaces an existing target file; fails when the two paths are on different file systems.
void Files::Rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail("cannot rename to " + to.string(), from);
}

// Returns false when nothing was there; a folder is removed only if empty.
bool Files::Remove(const fs::path& path) {
  std::error_code ec;
  bool removed = fs::remove(path, ec);
  if (ec) throw FileError("cannot remove", path, ec);
  return removed;
}

std::uintmax_t Files::RemoveAll(const fs::path& path) {
  std::error_code ec;
  std::uintmax_t count = fs::remove_all(path, ec);
  if (ec) throw FileError("cannot remove", path, ec);
  return count;
}

// Errors count as "no" here and in the two queries below, so false can also mean that the path
// could not be examined.
bool Files::Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool Files::IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool Files::IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::uint64_t Files::Size(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) throw FileError("cannot read file size", path, ec);
  return size;
}

std::vector<std::string> Files::List(const fs::path& folder, ListKind kind) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A missing folder lists as empty, while other errors throw.
    if (ec == std::errc::no_such_file_or_directory) return names;
    throw FileError("cannot list folder", folder, ec);
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw FileError("cannot list folder", folder, ec);
    std::error_code typeError;
    // An entry whose type cannot be determined is left out of a filtered listing.
    if (kind == ListKind::Files && !it->is_regular_file(typeError)) continue;
    if (kind == ListKind::Folders && !it->is_directory(typeError)) continue;
    names.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen here.
  if (ec) throw FileError("cannot list folder", folder, ec);
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Recognises names made by WriteAtomic, such as leftovers of an interrupted write. For target
// "save.json" the prefix ".save.json." has 11 characters, so a match has 11 + 16 + 4 = 31. Only
// names are compared, not folders.
bool Files::IsTemporaryFor(const fs::path& candidate, const fs::path& target) {
  const std::string name = candidate.filename().string();
  const std::string base = "." + target.filename().string() + ".";
  if (name.size() != base.size() + TEMP_TAG_LENGTH + TEMP_SUFFIX.size()) return false;
  if (name.compare(0, base.size(), base) != 0) return false;
  if (name.compare(name.size() - TEMP_SUFFIX.size(), TEMP_SUFFIX.size(), TEMP_SUFFIX) != 0) return false;
  for (std::size_t i = base.size(); i < base.size() + TEMP_TAG_LENGTH; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TemporaryFile TemporaryFile::Create(const fs::path& folder, std::string_view prefix) {
  Files::CreateFolders(folder);
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  // Replaces the X characters in pattern with the name actually chosen, so pattern holds the real
  // path afterwards.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) Fail("cannot create a temporary file", pattern);
  TemporaryFile file;
  file._fd = fd;
  file._path = pattern;
  return file;
}

// The source's path is explicitly emptied, since its destructor would otherwise delete the file
// now owned here.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : _fd(std::exchange(other._fd, -1)), _path(std::exchange(other._path, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    Remove();
    _fd = std::exchange(other._fd, -1);
    _path = std::exchange(other._path, {});
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { Remove(); }

// On false, part of the piece may already be in the file.
bool TemporaryFile::Write(std::string_view piece) noexcept {
  if (_fd < 0) return false;
  try {
    WriteAll(_fd, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), _path);
    return true;
  } catch (...) {
    return false;
  }
}

bool TemporaryFile::Finish() noexcept {
  if (_fd < 0) return false;
  const bool synced = ::fsync(_fd) == 0;
  // Closes even when the flush failed, which is why both results are stored before they are
  // combined. Later calls to Write or Finish return false.
  const bool closed = ::close(std::exchange(_fd, -1)) == 0;
  return synced && closed;
}

// An empty path means that there is nothing to delete, either because the file was moved away,
// renamed or already removed.
void TemporaryFile::Remove() noexcept {
  if (_fd >= 0) ::close(std::exchange(_fd, -1));
  if (_path.empty()) return;
  ::unlink(_path.c_str());
  _path.clear();
}

void TemporaryFile::RenameTo(const fs::path& target) {
  if (_fd >= 0) ::close(std::exchange(_fd, -1));
  // If this throws, the path is still set and the destructor deletes the temporary; clearing it
  // afterwards protects the renamed file.
  Files::Rename(_path, target);
  _path.clear();
}

// Does not wait: nullopt means that the lock is held elsewhere, while other failures throw. The
// lock belongs to the open file, so a second attempt within the same process is refused too.
std::optional<LockFile> LockFile::TryAcquire(const fs::path& path) {
  if (path.has_parent_path()) Files::CreateFolders(path.parent_path());
  // O_NOFOLLOW: a link planted at the lock path must not make us create or
  // lock a file elsewhere.
  int raw;
  do {
    raw = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) Fail("cannot open lock file", path);
  FdGuard fd(raw);
  int rc;
  do {
    rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    Fail("cannot lock file", path);
  }
  return LockFile(fd.Release(), path);
}

LockFile::LockFile(LockFile&& other) noexcept : _fd(std::exchange(other._fd, -1)), _path(std::move(other._path)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    _fd = std::exchange(other._fd, -1);
    _path = std::move(other._path);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

// Can be called repeatedly. The lock file itself stays on disk.
void LockFile::Release() noexcept {
  if (_fd >= 0) {
    // Closing the only descriptor of the open file description drops the lock.
    ::close(_fd);
    _fd = -1;
  }
}

}  // namespace engine
