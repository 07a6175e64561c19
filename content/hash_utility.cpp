#include "content/hash_utility.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/error.h"
#include "engine/files.h"

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext NewSha256() {
  DigestContext ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 could not be initialised");
  return ctx;
}

std::array<std::uint8_t, 32> Finish(EVP_MD_CTX* ctx) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != digest.size())
    throw std::runtime_error("SHA-256 could not be finished");
  return digest;
}

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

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

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::array<std::uint8_t, 32> HashUtility::Sha256OfFile(const std::string& path,
                                                       const engine::CancellationToken& cancellationToken) {
  cancellationToken.ThrowIfCancellationRequested();
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENOENT) throw engine::Error(engine::ErrorKind::FileNotFound, "File not found. " + path);
    throw engine::FileError("cannot open file for hashing", path, LastError());
  }
  Descriptor fd(raw);
  DigestContext ctx = NewSha256();
  std::vector<unsigned char> block(READ_BLOCK_SIZE);
  for (;;) {
    cancellationToken.ThrowIfCancellationRequested();
    const ssize_t got = ::read(fd.Get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw engine::FileError("cannot read file for hashing", path, LastError());
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got)) != 1)
      throw std::runtime_error("SHA-256 update failed");
  }
  return Finish(ctx.get());
}

engine::Task<std::string> HashUtility::ComputeFileSha256Async(std::string path,
                                                              engine::CancellationToken cancellationToken) {
  if (IsBlank(path)) throw engine::Error(engine::ErrorKind::Argument, "Path is empty. (Parameter 'path')");
  if (!engine::Files::IsFile(path)) throw engine::Error(engine::ErrorKind::FileNotFound, "File not found. " + path);
  // Named first: a lambda made inside co_await is destroyed twice by GCC 12.
  auto work = [path, cancellationToken] { return Sha256OfFile(path, cancellationToken); };
  const std::array<std::uint8_t, 32> digest = co_await engine::RunOnWorker(work, cancellationToken);
  co_return BytesToLowerHex(digest);
}

std::string HashUtility::ComputeTextSha256(std::string_view value) {
  DigestContext ctx = NewSha256();
  if (!value.empty() && EVP_DigestUpdate(ctx.get(), value.data(), value.size()) != 1)
    throw std::runtime_error("SHA-256 update failed");
  return BytesToLowerHex(Finish(ctx.get()));
}

std::string HashUtility::BytesToLowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0x0F]);
  }
  return out;
}
