/*
 * Starts a program with its output streams on two pipes and gathers what it writes, without
 * threads. Output moves only while a caller is inside one of the waiting methods, which call
 * ReadOnce in a loop; between those calls it stays in the pipes, and a child that fills one
 * blocks. The exit status is set once, by Reap, and Running means not yet reaped, so it stays true
 * for a child that has ended but was not waited for.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testkit {

namespace {

// Resetting to -1 makes a second close harmless and marks the pipe as finished for ReadOnce.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps these descriptors out of the child; the copies dup2 makes on its
    // standard streams do not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    CloseFd(fds[0]);
    CloseFd(fds[1]);
  }
};

// Keeps a posix_spawn attribute or action object alive for one call.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder) {
  Pipe out;
  Pipe err;
  SpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err.fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // No PATH search is done, since this is not posix_spawnp. The call returns the error number
  // itself, which is why errno is not used.
  const int failed = ::posix_spawn(&_pid, path.c_str(), &spawn.actions, nullptr, argv.data(), environ);
  if (failed != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(failed));
  _outFd = out.fds[0];
  _errFd = err.fds[0];
  // Ownership of the read ends has passed to the members; without the reset the Pipe destructors
  // would close them on return.
  out.fds[0] = -1;
  err.fds[0] = -1;
  // The write ends close with the Pipe objects, so end of file comes when the child exits.
}

ChildProcess::~ChildProcess() {
  if (Running()) Kill();
  CloseFd(_outFd);
  CloseFd(_errFd);
}

// True means a pipe was open at the start of the round, not that data came; a time-out or an
// interrupted poll also gives true.
bool ChildProcess::ReadOnce(std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2];
  // Points back at the members, so closing at end of file also drops that pipe from the next
  // round.
  int* owners[2];
  nfds_t count = 0;
  for (int* fd : {&_outFd, &_errFd}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    owners[count] = fd;
    ++count;
  }
  if (count == 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // One round waits at most a second: 1500 ms left gives 1000, and a passed deadline gives 0,
  // which still picks up data already there.
  const int wait = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 1000)));
  const int ready = ::poll(fds, count, wait);
  if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  for (nfds_t i = 0; ready > 0 && i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[8192];
    // A hang-up can come with data still buffered, so the pipe is read until it gives 0 and closed
    // only then.
    const ssize_t n = ::read(*owners[i], buffer, sizeof buffer);
    if (n > 0) {
      (owners[i] == &_outFd ? _out : _err).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      CloseFd(*owners[i]);
    }
  }
  return true;
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so output already read succeeds even with a zero
  // timeout.
  while (!done(_out, _err)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!ReadOnce(deadline)) return done(_out, _err);
  }
  return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  // The whole text is searched each time, so a match split across two reads is found, and text
  // from before the call counts too.
  return WaitForOutput([&](const std::string& out, const std::string&) { return out.find(text) != std::string::npos; },
                       timeout);
}

bool ChildProcess::Reap(bool block) {
  if (_status) return true;
  int status = 0;
  pid_t got;
  do {
    // Without blocking, waitpid gives 0 while the child runs, which the test below turns into
    // false.
    got = ::waitpid(_pid, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != _pid) return false;
  // Death by signal 9 gives 137, the same value as a plain exit with 137.
  _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// Draining comes first: a child blocked on a full pipe would never reach its exit.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The pipes close when the child exits (unless it left children holding them).
  while (std::chrono::steady_clock::now() < deadline && ReadOnce(deadline)) {
  }
  // Then the exit itself, polled in short steps up to the deadline.
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Polling no descriptors serves as a 10 ms sleep.
    pollfd none{};
    ::poll(&none, 0, 10);
  }
  return _status;
}

void ChildProcess::Signal(int signal) {
  // Until it is reaped, the child's process id cannot be reused, so the signal cannot reach
  // another process.
  if (Running()) ::kill(_pid, signal);
}

void ChildProcess::Kill() {
  if (!Running()) return;
  ::kill(_pid, SIGKILL);
  Reap(true);
}

}  // namespace testkit
