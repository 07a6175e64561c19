/*
 * Turns the command line into options and runs the client; a bad option exits with 2, --help with
 * 0, otherwise Run decides.
 */
#include <iostream>

#include "app/client_program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ClientOptions options;
  try {
    options = ClientOptions::Parse(args);
  } catch (const OptionsError& e) {
    std::cerr << "client: " << e.what() << "\n" << ClientOptions::Usage();
    return 2;
  }
  if (options.help) {
    std::cout << ClientOptions::Usage();
    return 0;
  }
  return ClientProgram(std::move(options), std::cout, std::cerr).Run();
}
