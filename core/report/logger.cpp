#include "core/report/logger.h"

#include <string_view>
#include <utility>

#include "core/packets/out_packet.h"
#include "engine/objects/context.h"
#include "engine/base/error.h"

namespace {

// Nested exceptions deeper than this are cut: a report stays bounded.
constexpr int MAX_NESTED = 8;

// The type as thrown: std::throw_with_nested wraps it in a library type.
std::string ThrownTypeName(const std::exception& e) {
  std::string name = engine::TypeName(typeid(e));
  constexpr std::string_view WRAPPER = "std::_Nested_exception<";
  if (name.starts_with(WRAPPER) && name.ends_with('>')) {
    name = name.substr(WRAPPER.size(), name.size() - WRAPPER.size() - 1);
  }
  return name;
}

void AppendDescription(std::string& out, const std::exception& e, int depth) {
  out += ThrownTypeName(e);
  out += ": ";
  // Never a JSON library's own message: it quotes the text read.
  out += engine::ErrorText(e);
  if (depth >= MAX_NESTED) return;
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    out += " ---> ";
    AppendDescription(out, inner, depth + 1);
  } catch (...) {
    out += " ---> unknown exception";
  }
}

}  // namespace

std::string Logger::Describe(const std::exception& exception) {
  std::string out;
  AppendDescription(out, exception, 0);
  return out;
}

std::string Logger::Describe(const std::exception_ptr& exception) {
  if (!exception) return "no exception";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return Describe(e);
  } catch (...) {
    return "unknown exception";
  }
}

namespace {

void WriteLocal(std::string_view text, std::string_view data) {
  if (!LocalLog::Enabled(LogLevel::Error)) return;
  std::string line(text);
  if (!data.empty()) {
    line += " | ";
    line += data;
  }
  LocalLog::Write(LogLevel::Error, line);
}

}  // namespace

void Logger::LogException(const std::exception& exception, bool sendPacket, std::string_view data) {
  std::string text = Describe(exception);
  WriteLocal(text, data);
  if (sendPacket) Send(std::move(text), std::string(data));
}

void Logger::LogException(std::string_view exception, bool sendPacket, std::string_view data) {
  WriteLocal(exception, data);
  if (sendPacket) Send(std::string(exception), std::string(data));
}

void Logger::LogException(const std::exception_ptr& exception, bool sendPacket, std::string_view data) {
  std::string text = Describe(exception);
  WriteLocal(text, data);
  if (sendPacket) Send(std::move(text), std::string(data));
}

std::string Logger::Substitute(std::string_view format, const std::vector<std::string>& arguments) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == '{') {
      const std::size_t close = format.find('}', i + 1);
      if (close != std::string_view::npos && close > i + 1 && close - i <= 4) {
        std::size_t index = 0;
        bool digits = true;
        for (std::size_t j = i + 1; j < close; ++j) {
          if (format[j] < '0' || format[j] > '9') {
            digits = false;
            break;
          }
          index = index * 10 + static_cast<std::size_t>(format[j] - '0');
        }
        if (digits && index < arguments.size()) {
          out += arguments[index];
          i = close;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

void Logger::ReportEngineError(std::exception_ptr error, std::string_view where) {
  LogException(error, true, where);
}

void Logger::Send(std::string text, std::string data) {
  // Nothing is left to report to while the run is being torn down.
  engine::Context* context = engine::Context::TryCurrent();
  if (context && context->IsMainThread() && context->IsTearingDown()) return;
  OutPacket packet(REPORT_CODE, OutPacket::DEFAULT_CAPACITY);
  packet.AddString(text);
  packet.AddString(data);
  // Through the connect-server link's send seam: held there until its
  // handshake, dropped when no link is registered. On another thread the
  // seam reaches the run of the main thread, and the link hands the packet
  // to its main thread to be encoded there.
  packet.SendCSS();
}
