#pragma once
// The client's only error reporting: caught exceptions go to the connect
// server as packet 13 (EXCEPTION) with the exception text and a data string.
//
// With sendPacket false nothing happens at all, not even a local log line.
// Otherwise the packet goes to the connect-server link's send operation,
// which holds at most one packet per code until its handshake, so a second
// report before the handshake is dropped there.
//
// Reports may come from any thread. Game state belongs to the main thread,
// so a report made on another thread is only described there; it is posted
// to the main thread (MainThreadRoute) and encoded and sent in the next
// frame. Nothing is added to a report beyond what the caller passes: callers
// keep tokens, passwords and account data out of it.

#include <exception>
#include <string>
#include <string_view>

class Logger {
 public:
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

  // Plain logging: kept as entry points, does nothing.
  static void Write(std::string_view str, bool append = false) {}
  template <typename... Args>
  static void WriteFormat(std::string_view str, const Args&... args) {}
  template <typename T>
  static void LogDebug(const T& message) {}

 private:
  static void Send(std::string text, std::string data);
};
