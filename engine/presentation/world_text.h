#pragma once
// World-space text, headless: a text line (or lines) drawn in the 3D world,
// with a colour, an optional four-corner vertex gradient, a font size, the
// layout rectangle it is placed in, and a query of the size the text would
// take once laid out.
//
// The rendered size is worked out from the font size alone, since no font
// is rasterised here: each code point is `_advance` x the font size wide,
// each line `_lineHeight` x the font size high; the widest line gives the
// width. Empty text takes no room.
//
// Registered for templates as "WorldText":
//   "_text", "_color", "_fontSize", "_rectSize": [w, h],
//   "_advance" (default 0.5), "_lineHeight" (default 1.2),
//   "_enableVertexGradient", "_topLeft", "_topRight", "_bottomLeft", "_bottomRight"

#include <string>

#include <glm/vec2.hpp>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/presentation/color.h"

namespace engine {

class WorldText : public Component {
 public:
  struct Gradient {
    Color topLeft = Color::White();
    Color topRight = Color::White();
    Color bottomLeft = Color::White();
    Color bottomRight = Color::White();
    friend bool operator==(const Gradient&, const Gradient&) = default;
  };

  const std::string& Text() const noexcept { return _text; }
  void SetText(std::string text) {
    _text = std::move(text);
    ++_textChanges;
  }
  // How many times the text was set: a backend lays the text out again each time.
  int TextChanges() const noexcept { return _textChanges; }

  const Color& GetColor() const noexcept { return _color; }
  void SetColor(const Color& color) noexcept { _color = color; }
  float FontSize() const noexcept { return _fontSize; }
  void SetFontSize(float size) noexcept { _fontSize = size; }

  // The corner colours, used in place of the colour while enabled.
  bool VertexGradientEnabled() const noexcept { return _enableVertexGradient; }
  void SetVertexGradientEnabled(bool value) noexcept { _enableVertexGradient = value; }
  Gradient VertexGradient() const noexcept { return {_topLeft, _topRight, _bottomLeft, _bottomRight}; }
  void SetVertexGradient(const Gradient& gradient) noexcept {
    _topLeft = gradient.topLeft;
    _topRight = gradient.topRight;
    _bottomLeft = gradient.bottomLeft;
    _bottomRight = gradient.bottomRight;
  }

  // The layout rectangle (width, height) the text is placed in.
  glm::vec2 RectSize() const noexcept { return _rectSize; }
  void SetRectSize(glm::vec2 size) noexcept { _rectSize = size; }

  // Width and height of the laid-out text.
  glm::vec2 RenderedSize() const;

  static void Describe(TypeBuilder<WorldText>& type) {
    type.Field("_text", &WorldText::_text)
        .Field("_color", &WorldText::_color)
        .Field("_fontSize", &WorldText::_fontSize)
        .Field("_rectSize", &WorldText::_rectSize)
        .Field("_advance", &WorldText::_advance)
        .Field("_lineHeight", &WorldText::_lineHeight)
        .Field("_enableVertexGradient", &WorldText::_enableVertexGradient)
        .Field("_topLeft", &WorldText::_topLeft)
        .Field("_topRight", &WorldText::_topRight)
        .Field("_bottomLeft", &WorldText::_bottomLeft)
        .Field("_bottomRight", &WorldText::_bottomRight);
  }

 private:
  std::string _text;
  int _textChanges = 0;
  Color _color = Color::White();
  float _fontSize = 1.0f;
  glm::vec2 _rectSize{0.0f};
  float _advance = 0.5f;
  float _lineHeight = 1.2f;
  bool _enableVertexGradient = false;
  Color _topLeft = Color::White();
  Color _topRight = Color::White();
  Color _bottomLeft = Color::White();
  Color _bottomRight = Color::White();
};

}  // namespace engine
