#pragma once
// ChildProcess: a program started with posix_spawn (no shell), its standard
// output and error read through pipes, waited for with wall-time deadlines.
// For end-to-end tests that run the client or the devserver as they ship.
//
//   testkit::ChildProcess client(binary, {"--config", path, "--verbose"});
//   bool ok = client.WaitForOutput("scene 3 loaded", 30s);
//   auto status = client.Wait(10s);   // none: still running at the deadline
//
// The output is kept whole (both streams, in arrival order per stream). A
// child still running when the object goes is killed (SIGKILL) and reaped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (argv[1]...), the parent's environment
  // and working folder `folder` (empty: the parent's). Throws
  // std::runtime_error when the program cannot be started.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& folder = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const noexcept { return _pid; }

  // Reads what the pipes hold until `done` holds on the output read so far,
  // both pipes close, or the deadline passes. True when `done` held.
  bool WaitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& done,
                     std::chrono::milliseconds timeout);
  // Until standard output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);

  // Reads both pipes to their end and reaps the child, within the timeout.
  // The exit status (a signal death gives 128 + signal); none on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Sends a signal (nothing once reaped).
  void Signal(int signal);
  // SIGKILL and reap.
  void Kill();

  bool Running() const noexcept { return !_status.has_value(); }
  const std::string& Out() const noexcept { return _out; }
  const std::string& Err() const noexcept { return _err; }

 private:
  // One round of poll on the open pipes, at most until `deadline`; false
  // when no pipe is open any more.
  bool ReadOnce(std::chrono::steady_clock::time_point deadline);
  bool Reap(bool block);

  pid_t _pid = -1;
  int _outFd = -1;
  int _errFd = -1;
  std::string _out;
  std::string _err;
  std::optional<int> _status;
};

}  // namespace testkit
