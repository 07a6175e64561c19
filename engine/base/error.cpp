/*
 * Turns exceptions into text and carries those caught at callback boundaries to where they can be
 * seen. ReportException hands the error to the current context, or to PrintToStderr when there is
 * none. PrintToStderr takes its text from DescribeException, which prefixes engine errors with
 * their kind and leaves other standard exceptions to ErrorText.
 */
#include "engine/base/error.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/objects/context.h"

namespace engine {

std::string ErrorText(const std::exception& error) {
  const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error);
  if (!json) return error.what();
  // Built from the id and position alone: the library's own message quotes the input.
  const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(json);
  std::string kind = "JSON error";
  if (parse) {
    kind = "JSON parse error";
  } else if (dynamic_cast<const nlohmann::json::type_error*>(json)) {
    kind = "JSON type error";
  } else if (dynamic_cast<const nlohmann::json::out_of_range*>(json)) {
    kind = "JSON out-of-range error";
  } else if (dynamic_cast<const nlohmann::json::invalid_iterator*>(json)) {
    kind = "JSON iterator error";
  }
  std::string text = kind + " " + std::to_string(json->id);
  // Positions count from 1, so byte 0 means the error has none, and the suffix is left out.
  if (parse && parse->byte != 0) text += " at byte " + std::to_string(parse->byte);
  return text;
}

std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Argument: return "argument";
    case ErrorKind::ArgumentNull: return "argument-null";
    case ErrorKind::InvalidOperation: return "invalid-operation";
    case ErrorKind::FileNotFound: return "file-not-found";
    case ErrorKind::KeyNotFound: return "key-not-found";
    case ErrorKind::Cancelled: return "cancelled";
  }
  // Reached by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

std::string DescribeException(const std::exception_ptr& error) {
  if (!error) return "no exception";
  try {
    // An exception_ptr has to be rethrown to learn its type. Error must be caught ahead of its
    // base std::exception, or the kind prefix would be lost.
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return std::string(KindName(e.Kind())) + ": " + e.what();
  } catch (const std::exception& e) {
    return ErrorText(e);
  } catch (...) {
    return "unknown exception";
  }
}

void PrintToStderr(std::exception_ptr error, std::string_view where) {
  std::string text = DescribeException(error);
  // A string_view need not end in a null byte, so the precision bounds the read.
  std::fprintf(stderr, "[engine] %.*s: %s\n", static_cast<int>(where.size()), where.data(), text.c_str());
}

void ReportException(std::exception_ptr error, std::string_view where) noexcept {
  try {
    if (Context* ctx = Context::TryCurrent()) {
      ctx->ReportError(std::move(error), where);
      return;
    }
    PrintToStderr(error, where);
  } catch (...) {
    // A fixed text needs no allocation, which matters if memory ran out.
    std::fprintf(stderr, "[engine] the error sink failed while reporting an error\n");
  }
}

std::string TypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace engine
