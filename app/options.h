#pragma once
// Command-line options of the client program.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct ClientOptions {
  std::string dataDir;     // empty: the application's default resolution
  std::string configPath;  // empty: the default configuration file
  std::optional<long> frames;     // stop after this many frames
  std::optional<double> seconds;  // stop after this much real time
  int framesPerSecond = 0;        // 0: the application's rate
  std::string pagesPath;           // scripted pages to play in-process
  std::optional<int> untilScene;   // quit once this scene has loaded
  std::optional<int> untilWorldLoads;  // quit once the world has finished loading this many times
  double lingerSeconds = 0.25;         // how long a run goes on once its world loads are done
  bool verbose = false;
  bool help = false;
  std::vector<std::string> arguments;  // all of them, for the application

  static ClientOptions Parse(const std::vector<std::string>& args);
  static const char* Usage();
};

class OptionsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
