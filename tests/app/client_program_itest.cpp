// Runs the client program itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string CLIENT = std::string(CLIENT_BINARY_DIR) + "/client";

struct Run {
  // Raw wait status as waitpid fills it in, so decode it with WIFEXITED and WEXITSTATUS; it is not
  // the exit code itself.
  int status = -1;
  std::string output;
};

// Starts the client with its output on a pipe. `whileRunning(pid, waitFor)`
// may act on the process; waitFor(text) blocks until the output holds text
// (or the client closes its output).
template <typename F>
Run RunClient(const std::vector<std::string>& args, F whileRunning) {
  // The process id keeps test processes running at the same time apart. Runs within one process
  // reuse the name, which works because each run removes the directory at its end.
  auto dir = std::filesystem::temp_directory_path() / ("client-itest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<std::string> full = {CLIENT, "--data-dir", (dir / "data").string()};
    full.insert(full.end(), args.begin(), args.end());
    // The pointers refer into the strings of `full`, so `full` must not change from here until
    // execv, which also needs the closing null.
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(CLIENT.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Run run;
  // Appends one chunk and returns false at end of file or on a read error. End of file can come
  // only because the parent has closed its own write end.
  auto readSome = [&] {
    char buffer[4096];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  };
  // Searches the whole output each time, since a text may be split across two reads.
  auto waitFor = [&](const std::string& text) {
    while (run.output.find(text) == std::string::npos && readSome()) {
    }
  };
  whileRunning(pid, waitFor);
  // Drains the pipe before waiting: a client blocked on a full pipe would never exit, and waitpid
  // would hang.
  while (readSome()) {
  }
  ::close(fds[0]);
  ::waitpid(pid, &run.status, 0);
  std::filesystem::remove_all(dir);
  return run;
}

const auto NOTHING = [](pid_t, auto&&) {};

TEST(ClientProgram, RunsTheRequestedFramesAndExitsCleanly) {
  auto run = RunClient({"--frames", "5", "--fps", "200"}, NOTHING);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  EXPECT_NE(run.output.find("quit after 5 frames"), std::string::npos) << run.output;
}

TEST(ClientProgram, EndsWithCodeZeroOnTerminationSignal) {
  auto run = RunClient({"--fps", "100", "--verbose"}, [](pid_t pid, auto&& waitFor) {
    waitFor("scene 0 loaded");  // the loop is running
    ::kill(pid, SIGTERM);
  });
  // Fails if the signal's default action killed the client, as that is no normal exit.
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  EXPECT_NE(run.output.find("signal 15"), std::string::npos) << run.output;
}

TEST(ClientProgram, RefusesToStartOnABrokenConfiguration) {
  auto dir = std::filesystem::temp_directory_path() / ("client-badcfg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bad.json") << R"({"frame_keys": {"key_1": "0101010101010101"}})";
  auto run = RunClient({"--config", (dir / "bad.json").string(), "--frames", "1"}, NOTHING);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(run.status));
  // Code 1 is the client's own refusal; a failed execv would give 127.
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_NE(run.output.find("bad.json"), std::string::npos) << run.output;
}

}  // namespace
