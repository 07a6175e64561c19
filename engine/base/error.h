#pragma once
// Engine failures and the error sink.
//
// Failures are exceptions of type engine::Error: a kind (one of a fixed set,
// so callers can branch on it) plus a message. Exceptions that escape engine
// callbacks (component hooks, routines, delayed calls, unawaited tasks,
// main-thread actions) are caught at that boundary and handed to the current
// context's error sink, which the game points at its own reporter.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace engine {

enum class ErrorKind {
  Argument,
  ArgumentNull,
  InvalidOperation,
  FileNotFound,
  KeyNotFound,
  Cancelled,
};

// "argument", "argument-null", "invalid-operation", "file-not-found",
// "key-not-found", "cancelled".
std::string_view KindName(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
  ErrorKind Kind() const noexcept { return _kind; }
  bool IsCancelled() const noexcept { return _kind == ErrorKind::Cancelled; }

 private:
  ErrorKind _kind;
};

// Receives every exception the engine catches at a callback boundary.
// `where` says what was running ("Update of Mover on 'Player'").
using ErrorSink = std::function<void(std::exception_ptr error, std::string_view where)>;

// The message of an exception, fit for reports and logs. A JSON library error
// quotes the text it was reading ("last read: '...'"), which may hold a
// password or a token; it gives only its kind, id and byte position instead
// ("JSON parse error 101 at byte 17"). Any other exception gives what().
std::string ErrorText(const std::exception& error);

// The text of an exception: ErrorText for std::exception, a fixed text
// otherwise. Engine errors are prefixed with their kind ("invalid-operation: ...").
std::string DescribeException(const std::exception_ptr& error);

// Hands an exception to the current context's sink (stderr without a context).
// Never throws: a failing sink is reported on stderr.
void ReportException(std::exception_ptr error, std::string_view where) noexcept;

// The default sink: one line on stderr.
void PrintToStderr(std::exception_ptr error, std::string_view where);

// Readable name of a C++ type ("Mover", "game::Thing").
std::string TypeName(const std::type_info& type);

}  // namespace engine
