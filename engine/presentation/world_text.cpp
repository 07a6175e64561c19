#include "engine/presentation/world_text.h"

#include <algorithm>
#include <cstddef>

namespace engine {

glm::vec2 WorldText::RenderedSize() const {
  if (_text.empty()) return {0.0f, 0.0f};
  std::size_t widest = 0;
  std::size_t current = 0;
  std::size_t lines = 1;
  for (unsigned char c : _text) {
    if (c == '\n') {
      widest = std::max(widest, current);
      current = 0;
      ++lines;
    } else if ((c & 0xC0) != 0x80) {  // a continuation byte is part of the code point before it
      ++current;
    }
  }
  widest = std::max(widest, current);
  return {static_cast<float>(widest) * _advance * _fontSize, static_cast<float>(lines) * _lineHeight * _fontSize};
}

}  // namespace engine
