#pragma once
// The window name the client reports to the connect server.

#include <string>

class WindowsUtil {
 public:
  // The application's product name ("" before the application is attached).
  static std::string GetWindowName();
};
