// Runs the JSON and Base64 conversions over arbitrary text. The first byte
// picks the conversion; none may crash, hang or throw, and what they give
// back must be well-formed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/my_util.h"
#include "core/packets/packet_utf8.h"

namespace {

struct Inner {
  int Id = 0;
  NullableString Name;
  std::vector<float> Values;
};
MYUTIL_JSON_RECORD(Inner, Id, Name, Values)

struct Outer {
  // Items and Extra both hold Inner, so the conversion of lists, optionals and nested records is
  // reached from one type.
  bool Status = false;
  std::string Title;
  std::vector<Inner> Items;
  std::optional<Inner> Extra;
};
MYUTIL_JSON_RECORD(Outer, Status, Title, Items, Extra)

void CheckUtf8(const std::string& text) {
  if (PacketUtf8::ValidPrefix({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) != text.size()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A single input byte gives an empty text, which every conversion must also take.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      MyUtil::JsonTree tree = MyUtil::DeserializeObject(text);
      const std::string again = MyUtil::ToJson(tree);
      // Only a null tree may serialise to nothing.
      if (!tree.is_null() && again.empty()) __builtin_trap();
      CheckUtf8(again);
      break;
    }
    case 1: {
      const auto record = MyUtil::FromJson<std::optional<Outer>>(text);
      // Text that yields no record is an accepted outcome; a record that was read must serialise
      // to valid UTF-8.
      if (record) CheckUtf8(MyUtil::ToJson(*record));
      break;
    }
    case 2:
      CheckUtf8(MyUtil::FromBase64(text));
      break;
    default: {
      const std::string encoded = MyUtil::ToBase64(text);
      // The input may not be valid UTF-8, so the round trip is compared with its sanitised form
      // rather than the raw bytes.
      if (MyUtil::FromBase64(encoded) != PacketUtf8::Sanitize({data + 1, size - 1})) __builtin_trap();
      break;
    }
  }
  return 0;
}
