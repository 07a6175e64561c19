#pragma once
// Interface widgets, headless: each keeps the state an interface backend
// would draw (text, colour, sprite, group alpha and input flags), so game
// code can set it and tests can read it.
//
//   Graphic       a coloured interface element (base of TextLabel and Image)
//   TextLabel     a text line
//   Image         an interface image showing a sprite
//   CanvasGroup   alpha and input switches for a whole interface subtree
//   SpriteDisplay a sprite drawn in the world (a sprite renderer)
//
// Registered for templates as "Graphic", "TextLabel", "Image", "CanvasGroup"
// and "SpriteDisplay" with the fields named below.

#include <memory>
#include <string>
#include <string_view>

#include <glm/vec2.hpp>

#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/assets/texture.h"

namespace engine {

class Graphic : public Component {
 public:
  const Color& GetColor() const noexcept { return _color; }
  void SetColor(const Color& color) noexcept { _color = color; }
  // Whether the element takes part in hit tests of the interface.
  bool RaycastTarget() const noexcept { return _raycastTarget; }
  void SetRaycastTarget(bool value) noexcept { _raycastTarget = value; }

  template <typename T>
  static void Describe(TypeBuilder<T>& type) {
    type.Field("_color", &Graphic::_color).Field("_raycastTarget", &Graphic::_raycastTarget);
  }
  static void Describe(TypeBuilder<Graphic>& type) { Describe<Graphic>(type); }

 private:
  Color _color = Color::White();
  bool _raycastTarget = true;
};

// How a label lines its text up in its rectangle.
enum class TextAlignment { Left, Center, Right };

class TextLabel : public Graphic {
 public:
  TextAlignment Alignment() const noexcept { return _alignment; }
  void SetAlignment(TextAlignment alignment) noexcept { _alignment = alignment; }
  const std::string& Text() const noexcept { return _text; }
  void SetText(std::string text) {
    _text = std::move(text);
    ++_textChanges;
  }
  float FontSize() const noexcept { return _fontSize; }
  void SetFontSize(float size) noexcept { _fontSize = size; }
  // How many times the text was set: a backend re-lays the text out each time.
  int TextChanges() const noexcept { return _textChanges; }

  static void Describe(TypeBuilder<TextLabel>& type) {
    Graphic::Describe(type);
    type.Field("_text", &TextLabel::_text).Field("_fontSize", &TextLabel::_fontSize);
  }

 private:
  std::string _text;
  TextAlignment _alignment = TextAlignment::Left;
  float _fontSize = 14.0f;
  int _textChanges = 0;
};

class Image : public Graphic {
 public:
  const std::shared_ptr<const Sprite>& GetSprite() const noexcept { return _sprite; }
  void SetSprite(std::shared_ptr<const Sprite> sprite) noexcept { _sprite = std::move(sprite); }

  static void Describe(TypeBuilder<Image>& type) { Graphic::Describe(type); }

 private:
  std::shared_ptr<const Sprite> _sprite;
};

class CanvasGroup : public Component {
 public:
  // 0..1; values outside are clamped.
  float Alpha() const noexcept { return _alpha; }
  void SetAlpha(float alpha) noexcept;
  bool Interactable() const noexcept { return _interactable; }
  void SetInteractable(bool value) noexcept { _interactable = value; }
  bool BlocksRaycasts() const noexcept { return _blocksRaycasts; }
  void SetBlocksRaycasts(bool value) noexcept { _blocksRaycasts = value; }
  bool IgnoreParentGroups() const noexcept { return _ignoreParentGroups; }
  void SetIgnoreParentGroups(bool value) noexcept { _ignoreParentGroups = value; }

  static void Describe(TypeBuilder<CanvasGroup>& type) {
    type.Field("_alpha", &CanvasGroup::_alpha)
        .Field("_interactable", &CanvasGroup::_interactable)
        .Field("_blocksRaycasts", &CanvasGroup::_blocksRaycasts)
        .Field("_ignoreParentGroups", &CanvasGroup::_ignoreParentGroups);
  }

 private:
  float _alpha = 1.0f;
  bool _interactable = true;
  bool _blocksRaycasts = true;
  bool _ignoreParentGroups = false;
};

class SpriteDisplay : public Component {
 public:
  const std::shared_ptr<const Sprite>& GetSprite() const noexcept { return _sprite; }
  void SetSprite(std::shared_ptr<const Sprite> sprite) noexcept { _sprite = std::move(sprite); }
  const Color& GetColor() const noexcept { return _color; }
  void SetColor(const Color& color) noexcept { _color = color; }
  bool FlipX() const noexcept { return _flipX; }
  void SetFlipX(bool value) noexcept { _flipX = value; }
  bool FlipY() const noexcept { return _flipY; }
  void SetFlipY(bool value) noexcept { _flipY = value; }
  int SortingOrder() const noexcept { return _sortingOrder; }
  void SetSortingOrder(int order) noexcept { _sortingOrder = order; }
  // The drawn size of a resizable (sliced) sprite, in world units.
  glm::vec2 Size() const noexcept { return _size; }
  void SetSize(glm::vec2 size) noexcept { _size = size; }

  static void Describe(TypeBuilder<SpriteDisplay>& type) {
    type.Field("_color", &SpriteDisplay::_color)
        .Field("_flipX", &SpriteDisplay::_flipX)
        .Field("_flipY", &SpriteDisplay::_flipY)
        .Field("_sortingOrder", &SpriteDisplay::_sortingOrder)
        .Field("_size", &SpriteDisplay::_size);
  }

 private:
  std::shared_ptr<const Sprite> _sprite;
  Color _color = Color::White();
  bool _flipX = false;
  bool _flipY = false;
  int _sortingOrder = 0;
  glm::vec2 _size{1.0f, 1.0f};
};

}  // namespace engine
