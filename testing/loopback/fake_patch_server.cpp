#include "testing/loopback/fake_patch_server.h"

#include <pthread.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include <httplib.h>

#include "testing/loopback/packet_io.h"

namespace loopback {

namespace {

// A held request or a paused stream keeps its worker busy, so with eight of them a ninth request
// waits, unrecorded, until one ends.
constexpr std::size_t WORKER_THREADS = 8;

struct ZipError {
  zip_error_t error;
  ZipError() { zip_error_init(&error); }
  ~ZipError() { zip_error_fini(&error); }
};

}  // namespace

std::string PatchArchive::Build(const std::vector<PatchArchiveEntry>& entries, bool compress) {
  ZipError error;
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error.error);
  if (!target) throw std::runtime_error("cannot create a zip buffer");
  // The opened archive takes over one reference to the buffer and drops it in zip_close or
  // zip_discard. This second reference keeps the finished bytes readable after that.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error.error);
  if (!archive) {
    zip_source_free(target);
    throw std::runtime_error("cannot open a zip buffer");
  }
  for (const PatchArchiveEntry& entry : entries) {
    // With 0 as last argument libzip neither copies nor frees the content, so the entries must
    // stay unchanged until zip_close has read them.
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (!data) throw std::runtime_error("cannot add zip data");
    // On success the archive owns the data, so only the failure branch frees it. A repeated name
    // replaces the earlier entry.
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(data);
      throw std::runtime_error("cannot add zip entry " + entry.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, i, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // The Unix mode goes into the upper 16 bits of the attributes: a link's 0xA1FF becomes
    // 0xA1FF0000, a plain file's 0x81A4 becomes 0x81A40000. Without the type bits a link would
    // unpack as an ordinary file.
    const mode_t mode = entry.isLink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16);
  }
  // A failed close leaves the archive open, hence the discard.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(target);
    throw std::runtime_error("cannot write the zip archive");
  }
  std::string bytes;
  if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      zip_source_read(target, bytes.data(), static_cast<zip_uint64_t>(size));
    }
    zip_source_close(target);
  }
  zip_source_free(target);
  return bytes;
}

std::string PatchArchive::Files(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<PatchArchiveEntry> entries;
  for (const auto& [name, content] : files) entries.push_back({name, content, false});
  return Build(entries);
}

// The values go out without names, so the order of these calls is the format. Each list is a
// 32-bit count and then its elements: two bundles give 2, then name, size and hash of the first,
// then those of the second.
Bytes UpdateDataFields::Body() const {
  PacketBuilder b;
  b.AddUInt8(0).AddString(bundleBase).AddInt32(static_cast<std::int32_t>(bundles.size()));
  for (const Bundle& bundle : bundles) b.AddString(bundle.name).AddUInt32(bundle.size).AddString(bundle.hash);
  b.AddBool(appleTest).AddString(loginComponents).AddUInt8(classicMaps);
  b.AddBool(serverSelect).AddString(serverSelectTenant);
  b.AddInt32(static_cast<std::int32_t>(settings.size()));
  for (const Setting& setting : settings) b.AddUInt32(setting.id).AddUInt32(setting.value).AddString(setting.label);
  b.AddString(uiAddress).AddInt32(static_cast<std::int32_t>(patchServers.size()));
  for (const std::string& server : patchServers) b.AddString(server);
  b.AddBool(alternativeBackend).AddInt32(static_cast<std::int32_t>(fonts.size()));
  for (const Font& font : fonts) b.AddString(font.font).AddString(font.family).AddUInt8(font.style).AddUInt8(font.weight);
  b.AddInt32(static_cast<std::int32_t>(branches.size()));
  for (const std::string& branch : branches) b.AddString(branch);
  b.AddString(updateBranchText).AddString(downloadingText).AddString(installingText);
  b.AddBool(liveUpdate).AddString(loadingText).AddString(panelText);
  return b.Take();
}

FakePatchServer::FakePatchServer() {
  _server = std::make_unique<httplib::Server>();
  _server->set_keep_alive_max_count(1);
  _server->set_keep_alive_timeout(1);
  _server->set_read_timeout(2, 0);
  // The library calls this hook on the listening thread as its accept loop starts, and takes
  // ownership of the pool. Stop waits for the flag set here.
  _server->new_task_queue = [this] {
    {
      std::lock_guard lock(_mutex);
      _listening = true;
    }
    _changed.notify_all();
    return new httplib::ThreadPool(WORKER_THREADS);
  };
  _server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); });
  // Binding before the thread starts makes the port known when the constructor returns and lets a
  // failure reach the caller as an exception.
  const int port = _server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("patch server cannot listen on 127.0.0.1");
  _port = static_cast<std::uint16_t>(port);
  _thread = std::thread([this] {
    // Writing to a client that left must fail with EPIPE, not kill the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The pool's threads are started from this one and inherit the mask.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    _server->listen_after_bind();
    {
      std::lock_guard lock(_mutex);
      // Covers a listen that ended before the hook ran; Stop would otherwise wait forever.
      _listening = true;
    }
    _changed.notify_all();
  });
}

FakePatchServer::~FakePatchServer() { Stop(); }

// The flag goes up first so that held requests and paused streams end. The mutex must be free
// again before the join, because workers need it to finish. A second call returns at once.
void FakePatchServer::Stop() {
  {
    std::unique_lock lock(_mutex);
    if (_stopping) return;
    _stopping = true;
    _changed.notify_all();
    _changed.wait(lock, [&] { return _listening; });
  }
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

std::string FakePatchServer::Url() const { return "http://127.0.0.1:" + std::to_string(_port); }

// Versions 3 and 5 give {"Version":[3,5]}; an empty list gives {"Version":[]}.
void FakePatchServer::SetVersions(const std::string& branch, const std::vector<int>& versions) {
  std::string body = "{\"Version\":[";
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i) body += ",";
    body += std::to_string(versions[i]);
  }
  body += "]}";
  SetBody("/" + branch + "/versions.json", std::move(body));
}

void FakePatchServer::SetPatch(const std::string& branch, int version, std::string bytes) {
  SetBody("/" + branch + "/patch_v_" + std::to_string(version) + ".zip", std::move(bytes));
}

void FakePatchServer::SetBody(const std::string& path, std::string bytes) {
  std::lock_guard lock(_mutex);
  // Handle looks at streams first, so an old stream would hide the new body.
  _streams.erase(path);
  _bodies[path] = std::move(bytes);
}

void FakePatchServer::SetStreamedBody(const std::string& path, Stream stream) {
  std::lock_guard lock(_mutex);
  _streams[path] = std::move(stream);
}

bool FakePatchServer::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(_mutex);
  // Other notifications do not shorten the pause, as the predicate looks only at the stop flag.
  if (pause.count() > 0) _changed.wait_for(lock, pause, [&] { return _stopping; });
  return !_stopping;
}

// Runs under the mutex but only registers providers. The library calls them after Handle has
// returned, so Pause can lock again. They hold a copy of the stream, since the map entry may be
// replaced during the transfer.
void FakePatchServer::Serve(const Stream& stream, httplib::Response& response) {
  // The piece of the body that starts at `offset`: of the bytes, then filler.
  auto piece = [stream](std::size_t offset) -> std::string {
    // At least 1, since an empty piece means the end. Ten bytes in pieces of 4 come as 4, 4 and 2;
    // offset 10 then gives filler or the end.
    const std::size_t size = std::max<std::size_t>(1, stream.pieceBytes);
    if (offset < stream.bytes.size()) return stream.bytes.substr(offset, size);
    if (stream.endless) return std::string(size, 'x');
    return std::string();
  };
  if (stream.announcedLength) {
    response.set_content_provider(
        *stream.announcedLength, "application/octet-stream",
        [this, stream, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (!Pause(stream.pause)) return false;
          std::string next = piece(offset);
          if (next.empty()) return false;  // short of the announced length: the connection closes
          // The length passed in is what is still owed: with 6 announced and pieces of 4, the
          // second piece is cut to 2.
          next.resize(std::min(next.size(), length));
          return sink.write(next.data(), next.size());
        });
    return;
  }
  response.set_chunked_content_provider(
      "application/octet-stream", [this, stream, piece](std::size_t offset, httplib::DataSink& sink) {
        if (!Pause(stream.pause)) return false;
        const std::string next = piece(offset);
        if (next.empty()) {
          // Ends the chunked body properly; returning false would break the transfer off instead.
          sink.done();
          return true;
        }
        return sink.write(next.data(), next.size());
      });
}

void FakePatchServer::FailNext(const std::string& path, int count, Failure failure, int status) {
  std::lock_guard lock(_mutex);
  _failures.push_back({path, count, failure, status});
}

void FakePatchServer::ClearFailures() {
  std::lock_guard lock(_mutex);
  _failures.clear();
}

void FakePatchServer::Release() {
  {
    std::lock_guard lock(_mutex);
    // A counter, not a flag, so a release frees the requests held now and leaves later ones
    // waiting.
    ++_releases;
  }
  _changed.notify_all();
}

void FakePatchServer::Handle(const httplib::Request& request, httplib::Response& response) {
  std::unique_lock lock(_mutex);
  _requests.push_back({request.path, request.target, std::chrono::steady_clock::now()});
  _changed.notify_all();

  std::optional<FailureRule> failure;
  for (FailureRule& rule : _failures) {
    // Rules are tried oldest first. A spent rule stays in the list at 0 and is skipped; a negative
    // count is not decremented and so does not run out.
    if (rule.remaining == 0 || (!rule.path.empty() && rule.path != request.path)) continue;
    if (rule.remaining > 0) --rule.remaining;
    failure = rule;
    break;
  }
  if (failure && failure->failure == Failure::Hold) {
    // Read under the same lock that raises the held count, so a test that sees the request held
    // can release it without a race.
    const std::uint64_t releases = _releases;
    ++_held;
    _changed.notify_all();
    _changed.wait(lock, [&] { return _releases != releases || _stopping; });
    --_held;
    // Once released, the request goes on to the lookups below and gets the body configured by
    // then.
    failure.reset();
    if (_stopping) {
      response.status = 503;
      return;
    }
  }
  if (failure && failure->failure == Failure::HttpError) {
    response.status = failure->status;
    response.set_content("failure", "text/plain");
    return;
  }
  if (failure && failure->failure == Failure::Close) {
    // Headers promise a body that never comes: the client sees a broken transfer.
    response.set_content_provider(
        1024, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (auto streamed = _streams.find(request.path); streamed != _streams.end()) {
    Serve(streamed->second, response);
    return;
  }
  auto found = _bodies.find(request.path);
  if (found == _bodies.end()) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  // The size check keeps the subtraction from wrapping on paths shorter than five characters.
  const bool json = request.path.size() >= 5 && request.path.compare(request.path.size() - 5, 5, ".json") == 0;
  response.set_content(found->second, json ? "application/json" : "application/zip");
}

std::vector<FakePatchServer::Request> FakePatchServer::Requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

std::vector<std::string> FakePatchServer::RequestPaths() const {
  std::lock_guard lock(_mutex);
  std::vector<std::string> paths;
  for (const Request& r : _requests) paths.push_back(r.path);
  return paths;
}

std::size_t FakePatchServer::CountRequests(const std::string& path) const {
  std::lock_guard lock(_mutex);
  std::size_t n = 0;
  for (const Request& r : _requests) n += r.path == path ? 1 : 0;
  return n;
}

std::size_t FakePatchServer::HeldCount() const {
  std::lock_guard lock(_mutex);
  return _held;
}

bool FakePatchServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  // Counts since construction, not since the call: after two requests, waiting for 2 returns at
  // once and a third needs 3.
  return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

bool FakePatchServer::WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [&] { return _held >= count; });
}

}  // namespace loopback
