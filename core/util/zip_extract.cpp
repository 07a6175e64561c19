/*
 * Unpacks a zip archive through libzip in two passes over its entries. Extract, which both public
 * calls share, first turns each entry name into a checked relative path and adds up the declared
 * sizes. Only then does it make the output folder, resolve it to a real path and copy the entries
 * in order through one buffer. Small owning classes hold the archive, the open entry and the
 * output descriptor, so an early return or an exception releases them. A failure travels as a
 * Fault in the Result, which FromBytes reduces to a bool.
 */
#include "core/util/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/report/logger.h"
#include "core/util/my_util.h"

namespace {

struct ZipEntry {
  zip_uint64_t index = 0;
  std::filesystem::path relative;
  // Set when the name ends in a separator; size then stays 0 and the entry adds nothing to the
  // total.
  bool directory = false;
  zip_uint64_t size = 0;
};

// The entry name as a relative path inside the target folder; empty with a
// reason when the name would leave it. Both '/' and '\' separate segments.
std::filesystem::path SafeRelativePath(std::string_view name, std::string& reason) {
  if (name.empty()) {
    reason = "empty name";
    return {};
  }
  if (name.front() == '/' || name.front() == '\\') {
    reason = "absolute name";
    return {};
  }
  // Rebuilt from the segments, so empty and "." ones vanish: "a//./b\c.txt" gives a/b/c.txt. A
  // result can be empty without a reason, as for "./"; the caller decides what that means.
  std::filesystem::path relative;
  std::size_t start = 0;
  bool first = true;
  // The bound includes name.size() so that a name ending in a separator yields one last empty
  // segment, which is dropped. After the last segment start is size + 1 and the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    // Tested on the first segment alone: "C:\x" splits into "C:" and "x" and is refused at "C:".
    if (first && segment.size() >= 2 && segment.back() == ':') {
      reason = "absolute name (drive)";
      return {};
    }
    first = false;
    if (segment == "..") {
      reason = "'..' segment";
      return {};
    }
    if (!segment.empty() && segment != ".") relative /= std::string(segment);
    start = end + 1;
  }
  return relative;
}

// Unix zip tools keep the file mode in the upper 16 bits of the external attributes. For
// 0xA1FF0000 the shift gives 0xA1FF, octal 120777, whose type bits are S_IFLNK, so the answer is
// true. Entries marked as made on another system have no such mode and give false.
bool IsSpecialFile(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  const mode_t type = mode & S_IFMT;
  // A type of 0 means the archive recorded permissions only, or nothing, and counts as a plain
  // file.
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// Compares whole path components, not characters: for root /data/out the path /data/out2 fails at
// "out2", where a text prefix test would accept it. Both paths must be canonical, or a link or
// ".." in them would make the answer meaningless.
bool Inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// write may take fewer bytes than asked, so the rest is offered again until nothing is left. A
// call interrupted by a signal before it wrote anything is repeated.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// An archive opened read-only from memory or from a file; closed (and its
// source freed) on scope exit.
class ZipArchive {
 public:
  // The 0 tells libzip not to take over the buffer. It reads from the caller's bytes for as long
  // as the archive is open, so they must outlive this object.
  explicit ZipArchive(std::span<const std::uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    Open(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error), error);
    zip_error_fini(&error);
  }
  explicit ZipArchive(const std::filesystem::path& file) {
    zip_error_t error;
    zip_error_init(&error);
    Open(zip_source_file_create(file.c_str(), 0, -1, &error), error);
    zip_error_fini(&error);
  }
  ~ZipArchive() {
    // Closes without writing anything back, unlike zip_close.
    if (_archive) zip_discard(_archive);
  }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  zip_t* Get() const { return _archive; }

 private:
  // A successful open hands the source over to the archive; after a failed one it still belongs to
  // this code and must be freed here. Either failure leaves _archive null, which Extract answers
  // with Unreadable.
  void Open(zip_source_t* source, zip_error_t& error) {
    if (!source) return;
    _archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!_archive) zip_source_free(source);
  }
  zip_t* _archive = nullptr;
};

// Owns one open entry. Extract calls Close after the last read to learn its result; the destructor
// serves the paths that leave before that.
class ZipFile {
 public:
  ZipFile(zip_t* archive, zip_uint64_t index) : _file(zip_fopen_index(archive, index, 0)) {}
  ~ZipFile() {
    if (_file) zip_fclose(_file);
  }
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;
  zip_file_t* Get() const { return _file; }
  // Closing checks the entry's checksum; false when it does not match.
  bool Close() { return zip_fclose(std::exchange(_file, nullptr)) == 0; }

 private:
  zip_file_t* _file;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return _fd; }
  // The member becomes -1 before the close, so the destructor does not close the same number
  // again, which by then could belong to another file.
  bool Close() { return ::close(std::exchange(_fd, -1)) == 0; }

 private:
  int _fd;
};

using ZipFault = ZipExtract::Fault;

// A new file at `target`: a file already there is unlinked first, so the
// write never reaches another name of the same file; a link there is refused.
int CreateNewFile(const std::filesystem::path& target, ZipFault& fault) {
  // lstat looks at the name itself; stat would follow a link and hide it from the test below.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      fault = ZipFault::UnsafeEntry;
      return -1;
    }
    if (::unlink(target.c_str()) != 0) {
      fault = ZipFault::Disk;
      return -1;
    }
  }
  // O_EXCL makes the open fail if something has appeared at this name since the unlink, instead of
  // writing into it.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fault = ZipFault::Disk;
  return fd;
}

// The extraction behind both entry points. `unsafe` hears the reason of an
// unsafe entry and its name, for the caller that reports it.
ZipExtract::Result Extract(zip_t* za, const std::string& password, const std::filesystem::path& outputDirectory,
                              std::uint64_t maxUnpackedBytes, const ZipExtract::ProgressCallback& progress,
                              const std::function<void(const std::string&, std::string_view)>& unsafe) {
  ZipExtract::Result result;
  // Returns a copy of result, so a fault found after the first pass still carries declaredBytes.
  auto fail = [&result](ZipFault fault) {
    result.fault = fault;
    return result;
  };
  auto refuse = [&](const std::string& reason, std::string_view name) {
    if (unsafe) unsafe(reason, name);
    return fail(ZipFault::UnsafeEntry);
  };
  if (!za) return fail(ZipFault::Unreadable);
  if (!password.empty() && zip_set_default_password(za, password.c_str()) != 0) return fail(ZipFault::Unreadable);

  // Every entry is checked before anything is written.
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return fail(ZipFault::Unreadable);
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  zip_uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) return fail(ZipFault::Unreadable);
    const std::string_view name = st.name;
    std::string reason;
    ZipEntry entry;
    entry.index = i;
    entry.relative = SafeRelativePath(name, reason);
    if (!reason.empty()) return refuse(reason, name);
    // back() needs a non-empty name, which holds here because SafeRelativePath has already given a
    // reason for an empty one.
    entry.directory = name.back() == '/' || name.back() == '\\';
    if (IsSpecialFile(za, i)) return refuse("link or special file", name);
    // A name like "." leaves no path to write to. For a folder entry the empty path is fine: it
    // stands for the output folder itself.
    if (!entry.directory && entry.relative.empty()) return refuse("file without a name", name);
    if (!entry.directory) {
      // An entry without a declared size counts as 0 bytes, so the first data read from it ends
      // the extraction as Damaged.
      entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      // Stops at UINT64_MAX instead of wrapping round: with total 10 below the maximum and a size
      // of 20 the sum would become 9 and slip under the limit.
      total = total > UINT64_MAX - entry.size ? UINT64_MAX : total + entry.size;
    }
    entries.push_back(std::move(entry));
  }
  result.declaredBytes = total;
  if (total > maxUnpackedBytes) return fail(ZipFault::TooLarge);

  if (!MyUtil::CreateDirectory(outputDirectory)) return fail(ZipFault::Disk);
  std::error_code ec;
  // Links in the path of the output folder itself are resolved once here, so that Inside later
  // compares real paths with a real path.
  const std::filesystem::path root = std::filesystem::canonical(outputDirectory, ec);
  if (ec) return fail(ZipFault::Disk);

  std::vector<char> buffer(ZipExtract::BUFFER_SIZE);
  zip_uint64_t written = 0;
  for (const ZipEntry& entry : entries) {
    const std::filesystem::path target = root / entry.relative;
    const std::filesystem::path parent = entry.directory ? target : target.parent_path();
    if (!MyUtil::CreateDirectory(parent)) return fail(ZipFault::Disk);
    // A link already in the folder must not lead the extraction out of it.
    const std::filesystem::path realParent = std::filesystem::canonical(parent, ec);
    if (ec) return fail(ZipFault::Disk);
    if (!Inside(root, realParent)) return refuse("path through a link", entry.relative.string());
    if (entry.directory) continue;

    ZipFile file(za, entry.index);
    if (!file.Get()) return fail(ZipFault::Damaged);
    ZipFault fault = ZipFault::None;
    FileDescriptor out(CreateNewFile(target, fault));
    if (out.Get() < 0) {
      if (fault == ZipFault::UnsafeEntry) return refuse("path through a link", entry.relative.string());
      return fail(fault);
    }
    zip_uint64_t entryBytes = 0;
    while (true) {
      const zip_int64_t n = zip_fread(file.Get(), buffer.data(), buffer.size());
      if (n < 0) return fail(ZipFault::Damaged);
      if (n == 0) break;
      entryBytes += static_cast<zip_uint64_t>(n);
      // More data than the entry declares: a corrupt or crafted archive.
      if (entryBytes > entry.size) return fail(ZipFault::Damaged);
      if (!WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(n))) return fail(ZipFault::Disk);
      written += static_cast<zip_uint64_t>(n);
      // The test on total keeps the division from having a zero below it. For one file of 200000
      // bytes and reads that fill the buffer, the calls get 0.4096, 0.8192 and 1.
      if (progress && total >= 1) {
        progress(static_cast<float>(std::min(1.0, static_cast<double>(written) / static_cast<double>(total))));
      }
    }
    // Too few bytes show up here, too many already in the loop. Close runs only when the size is
    // right.
    if (entryBytes != entry.size || !file.Close()) return fail(ZipFault::Damaged);
    // Some file systems report a failed write only at close, so its result counts as well.
    if (!out.Close()) return fail(ZipFault::Disk);
  }
  return result;
}

}  // namespace

// Passes UINT64_MAX as the limit, which no total can exceed. An exception from anywhere inside,
// the progress callback included, ends as false.
bool ZipExtract::FromBytes(std::span<const std::uint8_t> zipData, const std::string& password,
                                 const std::filesystem::path& outputDirectory, const ProgressCallback& progress) {
  try {
    ZipArchive archive(zipData);
    // The reason is this code's own; the entry's name came from outside and is not quoted.
    auto report = [](const std::string& reason, std::string_view) {
      Logger::LogException("zip archive refused: entry outside the target folder or not a plain file (" + reason + ")",
                           true);
    };
    return Extract(archive.Get(), password, outputDirectory, UINT64_MAX, progress, report).Ok();
  } catch (...) {
    return false;
  }
}

ZipExtract::Result ZipExtract::FromFile(const std::filesystem::path& zipFile,
                                             const std::filesystem::path& outputDirectory,
                                             std::uint64_t maxUnpackedBytes, const ProgressCallback& progress) {
  try {
    ZipArchive archive(zipFile);
    return Extract(archive.Get(), std::string(), outputDirectory, maxUnpackedBytes, progress, nullptr);
  } catch (...) {
    ZipExtract::Result failed;
    // Exceptions carry no Fault of their own, so one thrown by the file system, by memory running
    // out or by the callback is given as Disk.
    failed.fault = ZipFault::Disk;
    return failed;
  }
}

std::string_view ZipExtract::Result::Describe() const noexcept {
  switch (fault) {
    case ZipFault::None: return "unpacked";
    case ZipFault::Unreadable: return "not a readable zip archive";
    case ZipFault::UnsafeEntry: return "an entry outside the folder or not a plain file";
    case ZipFault::TooLarge: return "its files declare more than the bytes allowed";
    case ZipFault::Damaged: return "an entry's checksum or size does not match the archive";
    case ZipFault::Disk: return "a file or folder could not be written";
  }
  return "unknown fault";
}
