/*
 * Conversions, folder creation, input queries and cached waits that share two patterns. JSON and
 * Base64 failures are thrown by inner helpers and caught at the public functions, which pass them
 * to Report and return a default; the header's templates use the same Parse and Report. Input
 * queries fetch the current Input on each call and treat a missing one as nothing pressed. The
 * waits live in a slot of the current engine Context, while zip work is passed straight on to
 * ZipExtract.
 */
#include "core/util/my_util.h"

#include "engine/io/json_depth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <unordered_map>

#include "core/report/logger.h"
#include "core/packets/packet_utf8.h"
#include "core/config/platform_access.h"
#include "engine/time/time.h"
#include "core/events/input_gate.h"

// ---- JSON -----------------------------------------------------------------------

double myutil_detail::FloatForJson(float value) {
  // Infinity and NaN have no decimal digits to go through, so they are only widened.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same float.
  // Reading that text as a double gives the double nearest to those digits.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return static_cast<double>(value);
  double out = 0;
  std::from_chars(buffer, result.ptr, out);
  return out;
}

namespace {


}  // namespace

MyUtil::JsonTree MyUtil::Parse(std::string_view json) {
  // The depth is measured before parsing, because the tree parser and later walks over the tree
  // could otherwise go as deep as the input asks.
  if (engine::JsonNestingDepth(json, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) {
    throw std::invalid_argument("JSON text nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  return JsonTree::parse(json.begin(), json.end());
}

void MyUtil::Report(const std::exception& error) { Logger::LogException(error, true); }

MyUtil::JsonTree MyUtil::DeserializeObject(std::string_view json) {
  try {
    return Parse(json);
  } catch (const std::exception& e) {
    Report(e);
    return nullptr;
  }
}

// ---- Base64 ---------------------------------------------------------------------

namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a character, or -1 outside the alphabet. '=' also gives -1, so padding
// anywhere but at the end is refused by the decoder.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBase64Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Base64Error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!IsBase64Space(c)) compact.push_back(c);
  }
  // Checked after whitespace is removed, so line breaks inside the text do not count towards the
  // length.
  if (compact.size() % 4 != 0) {
    throw Base64Error("the input is not a valid Base-64 string: its length is not a multiple of 4");
  }
  // At most two '=' count as padding; a third stays among the data characters and raises the error
  // below.
  std::size_t padding = 0;
  while (padding < 2 && padding < compact.size() && compact[compact.size() - 1 - padding] == '=') ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(compact.size() / 4 * 3);
  const std::size_t dataChars = compact.size() - padding;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    const int v = Base64Value(compact[i]);
    if (v < 0) throw Base64Error("the input is not a valid Base-64 string: it holds a character outside the alphabet");
    // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. For "TWFu", 'T' (19)
    // and 'W' (22) make 1238 with 12 bits; shifting right by 4 gives 77, 'M', and 4 bits wait for
    // the next character. Older bits running off the top of the buffer have already been written.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Bits still waiting are dropped: "TQ==" gives the single byte 'M' and leaves 4 bits over.
  return out;
}

}  // namespace

std::string MyUtil::ToBase64(std::string_view inputText) {
  try {
    std::string out;
    // Four characters for each group of three bytes, rounded up: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((inputText.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The cast through uint8_t keeps bytes above 127 from being sign-extended into the
    // neighbouring bits.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(inputText[k])); };
    for (; i + 3 <= inputText.size(); i += 3) {
      const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
      out.push_back(BASE64_ALPHABET[(n >> 18) & 63]);
      out.push_back(BASE64_ALPHABET[(n >> 12) & 63]);
      out.push_back(BASE64_ALPHABET[(n >> 6) & 63]);
      out.push_back(BASE64_ALPHABET[n & 63]);
    }
    const std::size_t rest = inputText.size() - i;
    if (rest == 1) {
      // One byte fills the first character and 2 bits of the second, the rest being zero: "M" (77)
      // gives the indexes 19 and 16, so "TQ==".
      const std::uint32_t n = byte(i) << 16;
      out.push_back(BASE64_ALPHABET[(n >> 18) & 63]);
      out.push_back(BASE64_ALPHABET[(n >> 12) & 63]);
      out += "==";
    } else if (rest == 2) {
      // Two bytes are 16 bits and need three characters, the last with two zero bits: "Ma" becomes
      // "TWE=".
      const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
      out.push_back(BASE64_ALPHABET[(n >> 18) & 63]);
      out.push_back(BASE64_ALPHABET[(n >> 12) & 63]);
      out.push_back(BASE64_ALPHABET[(n >> 6) & 63]);
      out.push_back('=');
    }
    return out;
  } catch (const std::exception& e) {
    Report(e);
    return "";
  }
}

std::string MyUtil::FromBase64(std::string_view encodedText) {
  if (encodedText.empty()) return "";
  try {
    return PacketUtf8::Sanitize(DecodeBase64(encodedText));
  } catch (const std::exception& e) {
    Report(e);
    return "";
  }
}

// ---- files --------------------------------------------------------------------------

bool MyUtil::CreateDirectory(const std::filesystem::path& path) {
  if (path.empty()) return false;
  try {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return false;
    // The outcome is judged by what is on disk, since create_directories also returns false when
    // the folder was already there.
    return std::filesystem::is_directory(path, ec) && !ec;
  } catch (...) {
    return false;
  }
}

// ---- input -----------------------------------------------------------------------

namespace {

bool InputBlocked() { return InputGate::IsInterfaceFocused() || InputGate::IsWindowLockState(); }

// Gives null both without an Input and without a mouse, so the callers need a single test.
const engine::Input* MouseInput() {
  const engine::Input* input = PlatformAccess::GetInput();
  return input && input->MousePresent() ? input : nullptr;
}

}  // namespace

bool MyUtil::IsLeftClick() {
  const engine::Input* input = MouseInput();
  return input && !InputBlocked() && input->GetMouseButton(engine::MouseButton::Left);
}

bool MyUtil::IsRightClick() {
  const engine::Input* input = MouseInput();
  return input && !InputBlocked() && input->GetMouseButton(engine::MouseButton::Right);
}

bool MyUtil::IsLeftClickDown() {
  const engine::Input* input = MouseInput();
  return input && input->GetMouseButtonDown(engine::MouseButton::Left);
}

bool MyUtil::IsRightClickDown() {
  const engine::Input* input = MouseInput();
  return input && input->GetMouseButtonDown(engine::MouseButton::Right);
}

bool MyUtil::GetKey(engine::Key key) {
  const engine::Input* input = PlatformAccess::GetInput();
  return input && !InputBlocked() && input->GetKey(key);
}

bool MyUtil::GetKeyDown(engine::Key key) {
  const engine::Input* input = PlatformAccess::GetInput();
  return input && !InputBlocked() && input->GetKeyDown(key);
}

bool MyUtil::IsCtrl(KeyCheck keyCheck) {
  switch (keyCheck) {
    case KeyCheck::Left:
      return GetKey(engine::Key::LeftCtrl);
    case KeyCheck::Right:
      return GetKey(engine::Key::RightCtrl);
    case KeyCheck::Both:
      // Both sides go through GetKey and so obey the focus and lock gate.
      return GetKey(engine::Key::LeftCtrl) || GetKey(engine::Key::RightCtrl);
  }
  return false;
}

glm::vec2 MyUtil::GetMousePosition() {
  const engine::Input* input = MouseInput();
  if (!input) return {-1.0f, -1.0f};
  const glm::vec2 p = input->MousePosition();
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {-1.0f, -1.0f};
  return p;
}

// ---- time -----------------------------------------------------------------------

namespace {

struct WaitCache {
  // References to elements of an unordered_map survive rehashing, so waits handed out earlier stay
  // valid as the map grows.
  std::unordered_map<float, engine::WaitForSeconds> waits;
  std::vector<engine::WaitForSeconds> ring;
  // The ring slot to overwrite next, used once the ring is full; starting at 0, it takes the
  // oldest first.
  std::size_t next = 0;
};

}  // namespace

const engine::WaitForSeconds& MyUtil::WaitForSeconds(float time) {
  // NaN never equals itself, so as a key it would never be found again and each call would add an
  // entry.
  if (std::isnan(time)) time = 0.0f;
  if (time == 0.0f) time = 0.0f;  // one key for -0 and +0
  WaitCache& cache = engine::Context::Current().Slot<WaitCache>();
  auto it = cache.waits.find(time);
  if (it != cache.waits.end()) return it->second;
  if (cache.waits.size() < MAX_CACHED_WAITS) {
    return cache.waits.emplace(time, engine::WaitForSeconds(time)).first->second;
  }
  // Beyond the cache (durations from outside data): a reused slot, so the
  // number of wait objects stays bounded.
  if (cache.ring.size() < WAIT_RING_SIZE) {
    // Reserving the full size up front keeps emplace_back from moving the elements, which would
    // leave earlier returned references dangling.
    if (cache.ring.capacity() < WAIT_RING_SIZE) cache.ring.reserve(WAIT_RING_SIZE);
    cache.ring.emplace_back(time);
    return cache.ring.back();
  }
  engine::WaitForSeconds& slot = cache.ring[cache.next];
  // With 1024 values cached, the next 64 requests for other values fill the ring and the one after
  // overwrites slot 0. The ring is not searched, so repeating such a value takes another slot.
  cache.next = (cache.next + 1) % WAIT_RING_SIZE;
  slot = engine::WaitForSeconds(time);
  return slot;
}

std::size_t MyUtil::CachedWaitCount() {
  const WaitCache* cache = engine::Context::Current().FindSlot<WaitCache>();
  // Counts the map only; waits in the ring are left out.
  return cache ? cache->waits.size() : 0;
}

float MyUtil::DeltaTime() { return static_cast<float>(engine::Time::DeltaTime()); }

// ---- numbers --------------------------------------------------------------------

int MyUtil::CheckNumberDigit(int value) {
  if (value <= 0) return 0;
  int digits = 0;
  while (value > 0) {
    // Each division drops one digit: 407, 40, 4, 0 takes three steps, so the result is 3.
    value /= 10;
    ++digits;
  }
  return digits;
}

// ---- zip ------------------------------------------------------------------------

bool MyUtil::ExtractZipFromBytes(std::span<const std::uint8_t> zipData, const std::string& password,
                                 const std::filesystem::path& outputDirectory, const ProgressCallback& progress) {
  return ZipExtract::FromBytes(zipData, password, outputDirectory, progress);
}

MyUtil::ZipExtraction MyUtil::ExtractZipFile(const std::filesystem::path& zipFile,
                                             const std::filesystem::path& outputDirectory,
                                             std::uint64_t maxUnpackedBytes, const ProgressCallback& progress) {
  return ZipExtract::FromFile(zipFile, outputDirectory, maxUnpackedBytes, progress);
}
