#include "content/process_file_lock.h"

#include <cerrno>
#include <utility>

namespace {

// Failures that mean "someone else has it, try later" rather than a fault.
bool CountsAsHeld(const std::error_code& code) {
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
         code == std::errc::io_error || code.value() == EWOULDBLOCK;
}

}  // namespace

std::unique_ptr<ProcessFileLock> ProcessFileLock::TryAcquire(std::string_view path) {
  const std::filesystem::path file(path);
  // A folder that cannot be made is a fault, not a lock held by someone else.
  if (file.has_parent_path()) engine::Files::CreateFolders(file.parent_path());
  std::optional<engine::LockFile> lock;
  try {
    lock = engine::LockFile::TryAcquire(file);
  } catch (const engine::FileError& error) {
    if (CountsAsHeld(error.Code())) return nullptr;
    throw;
  }
  if (!lock) return nullptr;
  return std::unique_ptr<ProcessFileLock>(new ProcessFileLock(std::move(*lock), std::string(path)));
}

ProcessFileLock::ProcessFileLock(engine::LockFile stream, std::string path)
    : _stream(std::move(stream)), _path(std::move(path)) {}

ProcessFileLock::~ProcessFileLock() { Dispose(); }

void ProcessFileLock::Dispose() noexcept {
  if (!_stream) return;
  _stream->Release();
  _stream.reset();
}
