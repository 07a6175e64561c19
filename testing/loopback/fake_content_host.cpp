/*
 * Runs an httplib server on its own thread, with one GET handler that looks up each path in a
 * table of routes and answers by the route's mode. The public methods edit that table, and one
 * mutex guards it together with the request log and the flags. The condition variable wakes
 * hanging and pausing requests when they are released or the host stops. Binding happens in the
 * constructor, so the port is known once it returns, and the destructor must wake the waiting
 * handlers before it joins the thread.
 */
#include "testing/loopback/fake_content_host.h"

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace loopback {

namespace {
enum class Mode { Serve, Fail, Hang, Slow, Cut, Unsized };

struct Route {
  Mode mode = Mode::Serve;
  // Shared and constant, so a response still being sent keeps its bytes when Serve installs a new
  // body. The default is an empty string rather than null, as a mode may be set on a path that was
  // never served.
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  int status = 200;
  std::size_t chunk = 0;
  std::chrono::milliseconds pause{0};
};
}  // namespace

struct FakeContentHost::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Route> routes;
  std::vector<Request> requests;
  // Grows with each release and is never reset, so a waiting request compares it with the value it
  // saw on arrival.
  std::uint64_t releases = 0;
  bool listening = false;
  bool stopping = false;

  // Creates a missing route, so a path can be set to hang or fail before it has a body. The caller
  // must hold the mutex.
  Route& RouteFor(const std::string& path) { return routes[path]; }
};

FakeContentHost::FakeContentHost(int port) : _impl(std::make_unique<Impl>()) {
  Impl& impl = *_impl;
  // One request per connection, so an idle connection does not keep a pool thread busy.
  impl.server.set_keep_alive_max_count(1);
  impl.server.set_keep_alive_timeout(1);
  impl.server.set_read_timeout(2, 0);
  // httplib asks for its task queue when the listen loop starts, which makes this the signal the
  // destructor waits for. The server owns the returned pool; a hanging request occupies one of its
  // eight threads.
  impl.server.new_task_queue = [this] {
    {
      std::lock_guard lock(_impl->mutex);
      _impl->listening = true;
    }
    _impl->changed.notify_all();
    return new httplib::ThreadPool(8);
  };
  impl.server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Impl& impl = *_impl;
    // Counts down on every way out of the handler, the early returns included.
    struct Active {
      std::atomic<int>& n;
      explicit Active(std::atomic<int>& counter) : n(counter) { ++n; }
      ~Active() { --n; }
    } active(_active);
    Route route;
    {
      std::unique_lock lock(impl.mutex);
      // Recorded before the lookup, so requests for unknown paths and those still hanging show up
      // in the log at once. Of a repeated header only one value is kept.
      Request record{request.path, request.method, {}};
      for (const auto& [k, v] : request.headers) record.headers[k] = v;
      impl.requests.push_back(std::move(record));
      auto it = impl.routes.find(request.path);
      if (it == impl.routes.end()) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
      }
      route = it->second;
      if (route.mode == Mode::Hang) {
        const std::uint64_t releases = impl.releases;
        // The wait gives up the mutex, so other requests and the control methods go on. If the
        // count was 3 on arrival, a release to 4 frees all requests holding 3, while a later one
        // stores 4 and waits for the next. The count is shared by all paths.
        impl.changed.wait(lock, [&] { return impl.stopping || impl.releases != releases; });
        if (impl.stopping) {
          response.status = 503;
          return;
        }
        // The route may have been removed or changed during the wait, so the earlier iterator
        // can't be used again.
        auto again = impl.routes.find(request.path);
        if (again == impl.routes.end()) {
          response.status = 404;
          return;
        }
        route = again->second;
        // Only this request's copy becomes Serve; the stored route keeps hanging later requests
        // until Normal or another mode is set.
        if (route.mode == Mode::Hang) route.mode = Mode::Serve;
      }
    }
    switch (route.mode) {
      case Mode::Fail:
        response.status = route.status;
        response.set_content("failed on purpose", "text/plain");
        return;
      case Mode::Slow:
      case Mode::Cut: {
        auto body = route.body;
        // A slow chunk is at least one byte, or the offset would never advance. For a cut it is
        // half the body: with 1000 bytes announced, 500 are written and the call at offset 500
        // ends the connection.
        const std::size_t chunk = route.mode == Mode::Cut ? body->size() / 2 : std::max<std::size_t>(route.chunk, 1);
        const bool cut = route.mode == Mode::Cut;
        const auto pause = route.pause;
        Impl* self = &impl;
        response.set_content_provider(
            body->size(), "application/octet-stream",
            [body, chunk, cut, pause, self](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (cut && offset >= chunk) return false;  // drops the connection mid-body
              if (offset > 0 && pause.count() > 0) {
                std::unique_lock lock(self->mutex);
                // Other notifications don't shorten the pause, as the predicate looks only at
                // stopping. When the host stops, the transfer is abandoned so the destructor need
                // not sit through a slow body.
                if (self->changed.wait_for(lock, pause, [&] { return self->stopping; })) return false;
              }
              const std::size_t n = std::min(chunk == 0 ? body->size() : chunk, body->size() - offset);
              return sink.write(body->data() + offset, n);
            });
        return;
      }
      case Mode::Unsized: {
        // Chunked: no Content-Length tells the client what is coming.
        auto body = route.body;
        response.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              return sink.write(body->data() + offset, std::min<std::size_t>(16384, body->size() - offset));
            });
        return;
      }
      // Serve ends up here, and so does a released Hang, which was changed to Serve above.
      default:
        response.status = 200;
        response.set_content(*route.body, "application/octet-stream");
        return;
    }
  });
  // A failed bind throws before the thread is started, so no running thread is left behind.
  if (port == 0) {
    _port = impl.server.bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw std::runtime_error("content host cannot listen on 127.0.0.1");
  } else {
    if (!impl.server.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("content host cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    _port = port;
  }
  impl.thread = std::thread([this] {
    // Writing to a client that left must fail with EPIPE, not kill the process.
    sigset_t pipe;
    // The pool is created inside listen_after_bind on this thread, so its workers inherit the
    // blocked signal.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    _impl->server.listen_after_bind();
    {
      std::lock_guard lock(_impl->mutex);
      // Set again for a listen call that returned without asking for a task queue; otherwise the
      // destructor would wait forever.
      _impl->listening = true;
    }
    _impl->changed.notify_all();
  });
}

// The order matters: stopping frees the hanging and slow handlers, then the wait makes sure the
// listen loop has begun, as a stop sent earlier could be lost. Only then can the join finish.
FakeContentHost::~FakeContentHost() {
  {
    std::unique_lock lock(_impl->mutex);
    _impl->stopping = true;
    _impl->changed.notify_all();
    _impl->changed.wait(lock, [&] { return _impl->listening; });
  }
  _impl->server.stop();
  if (_impl->thread.joinable()) _impl->thread.join();
}

std::string FakeContentHost::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }

void FakeContentHost::Serve(const std::string& path, std::vector<std::uint8_t> body) {
  Serve(path, std::string(body.begin(), body.end()));
}

void FakeContentHost::Serve(const std::string& path, const std::string& body) {
  std::lock_guard lock(_impl->mutex);
  Route& route = _impl->RouteFor(path);
  route.body = std::make_shared<const std::string>(body);
  // Only a failing path returns to normal; one that hangs, is slow or is cut keeps its mode and
  // gets the new body.
  if (route.mode == Mode::Fail) route.mode = Mode::Serve;
}

void FakeContentHost::Remove(const std::string& path) {
  {
    std::lock_guard lock(_impl->mutex);
    _impl->routes.erase(path);
    // Wakes a request hanging on this path, which then finds no route and answers 404.
    ++_impl->releases;
  }
  _impl->changed.notify_all();
}

// Does not wake requests already hanging on the path; they give this failure once released. The
// body is kept for a later Normal.
void FakeContentHost::FailWith(const std::string& path, int status) {
  std::lock_guard lock(_impl->mutex);
  Route& route = _impl->RouteFor(path);
  route.mode = Mode::Fail;
  route.status = status;
}

void FakeContentHost::Hang(const std::string& path) {
  std::lock_guard lock(_impl->mutex);
  _impl->RouteFor(path).mode = Mode::Hang;
}

void FakeContentHost::Slow(const std::string& path, std::size_t chunkBytes, std::chrono::milliseconds pause) {
  std::lock_guard lock(_impl->mutex);
  Route& route = _impl->RouteFor(path);
  route.mode = Mode::Slow;
  route.chunk = chunkBytes;
  route.pause = pause;
}

void FakeContentHost::WithoutLength(const std::string& path) {
  std::lock_guard lock(_impl->mutex);
  _impl->RouteFor(path).mode = Mode::Unsized;
}

void FakeContentHost::CutHalfway(const std::string& path) {
  std::lock_guard lock(_impl->mutex);
  _impl->RouteFor(path).mode = Mode::Cut;
}

void FakeContentHost::Normal(const std::string& path) {
  {
    std::lock_guard lock(_impl->mutex);
    // The mode changes under the same lock as the count, so a woken request already sees Serve.
    _impl->RouteFor(path).mode = Mode::Serve;
    ++_impl->releases;
  }
  _impl->changed.notify_all();
}

void FakeContentHost::Release() {
  {
    std::lock_guard lock(_impl->mutex);
    ++_impl->releases;
  }
  _impl->changed.notify_all();
}

std::vector<FakeContentHost::Request> FakeContentHost::Requests() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->requests;
}

std::size_t FakeContentHost::RequestCount(const std::string& path) const {
  std::lock_guard lock(_impl->mutex);
  std::size_t n = 0;
  for (const auto& r : _impl->requests) n += r.path == path ? 1 : 0;
  return n;
}

}  // namespace loopback
