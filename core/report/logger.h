#pragma once
// The client's error reporting: caught exceptions go to the connect
// server as packet 13 (REPORT_CODE) with the exception text and a data string.
//
// Every report is also written to the local log (LocalLog, level error);
// with sendPacket false that is all that happens. Otherwise the packet goes
// through the connect-server link's send seam (OutPacket::SendCSS; dropped
// when no link is registered); the link holds at most one packet per code
// until its handshake, so a second report before the handshake is dropped.
//
// Reports may come from any thread. Game state belongs to the main thread:
// a report made on another thread is described there and handed to the
// connect-server link's send seam, and the link moves it to the main thread
// (its one route there), where it is encoded and sent in the next frame. Nothing is added to a report beyond what the caller passes: callers
// keep tokens, passwords and account data out of it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/local_log.h"

class Logger {
 public:
  // The connect server's code of an error report.
  static constexpr std::uint16_t REPORT_CODE = 13;

  static void LogException(const std::exception& exception, bool sendPacket = true, std::string_view data = {});
  static void LogException(std::string_view exception, bool sendPacket = true, std::string_view data = {});
  static void LogException(const std::exception_ptr& exception, bool sendPacket = true, std::string_view data = {});

  // The report text of an exception: its type and message, then each nested
  // exception (std::throw_with_nested) after " ---> ". A JSON library error
  // gives its kind, id and byte position in place of its message, which
  // quotes the text read (engine::ErrorText).
  static std::string Describe(const std::exception& exception);
  static std::string Describe(const std::exception_ptr& exception);

  // The engine's error sink in the client: exceptions that escape component
  // hooks, routines and tasks are reported (sent), with where they happened
  // as the data string.
  static void ReportEngineError(std::exception_ptr error, std::string_view where);

  // Plain logging to the local log only. Write and WriteFormat log at level
  // info (`append` is kept for its callers: each call is one line either
  // way); WriteFormat replaces "{0}", "{1}"... by its arguments ("{{" and
  // "}}" give braces); LogDebug logs at level debug. Nothing is formatted
  // when the level is off.
  static void Write(std::string_view str, bool append = false) { LocalLog::Write(LogLevel::Info, str); }
  template <typename... Args>
  static void WriteFormat(std::string_view str, const Args&... args) {
    if (!LocalLog::Enabled(LogLevel::Info)) return;
    LocalLog::Write(LogLevel::Info, Substitute(str, {ToText(args)...}));
  }
  template <typename T>
  static void LogDebug(const T& message) {
    if (!LocalLog::Enabled(LogLevel::Debug)) return;
    LocalLog::Write(LogLevel::Debug, ToText(message));
  }

  // "{N}" replaced by arguments[N]; unknown or malformed fields stay as they are.
  static std::string Substitute(std::string_view format, const std::vector<std::string>& arguments);

 private:
  template <typename T>
  static std::string ToText(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
  static void Send(std::string text, std::string data);
};
