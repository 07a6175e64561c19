#pragma once
// The client program: builds the engine context from the options and the
// configuration file, registers the scenes, loads the first one and runs the
// frame loop until quit, a signal or the requested frame/time budget.

#include <filesystem>
#include <iosfwd>

#include "app/options.h"

class ClientProgram {
 public:
  ClientProgram(ClientOptions options, std::ostream& out, std::ostream& err);
  // The exit code: 0 on a clean quit, 1 when start-up failed.
  int Run();

  // The configuration file used when none is given: config/client.json in
  // the working folder, else the one of the source tree the program was
  // built from.
  static std::filesystem::path DefaultConfigPath();

 private:
  ClientOptions _options;
  std::ostream& _out;
  std::ostream& _err;
};
