#pragma once
// Input state for one frame: keyboard, mouse, touches and the on-screen
// joystick value.
//
// The platform layer (or a test) injects changes as they happen; readers see
// what is held now and what went down or up since the last NewFrame(). Call
// NewFrame() once per frame, before the frame's input is injected: it ends
// the previous frame's edges. A touch that begins and ends within one frame
// still shows as Began in that frame and as Ended in the next, so a quick tap
// is never lost.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <glm/vec2.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/base/event.h"

namespace engine {

// Keyboard keys; the names are the controls' names ("escape", "space",
// "leftCtrl", "digit1").
// clang-format off
#define ENGINE_KEYS(KEY) \
  KEY(A, "a") KEY(B, "b") KEY(C, "c") KEY(D, "d") KEY(E, "e") KEY(F, "f") KEY(G, "g") KEY(H, "h") \
  KEY(I, "i") KEY(J, "j") KEY(K, "k") KEY(L, "l") KEY(M, "m") KEY(N, "n") KEY(O, "o") KEY(P, "p") \
  KEY(Q, "q") KEY(R, "r") KEY(S, "s") KEY(T, "t") KEY(U, "u") KEY(V, "v") KEY(W, "w") KEY(X, "x") \
  KEY(Y, "y") KEY(Z, "z") KEY(Digit0, "digit0") KEY(Digit1, "digit1") KEY(Digit2, "digit2") \
  KEY(Digit3, "digit3") KEY(Digit4, "digit4") KEY(Digit5, "digit5") KEY(Digit6, "digit6") \
  KEY(Digit7, "digit7") KEY(Digit8, "digit8") KEY(Digit9, "digit9") KEY(F1, "f1") KEY(F2, "f2") \
  KEY(F3, "f3") KEY(F4, "f4") KEY(F5, "f5") KEY(F6, "f6") KEY(F7, "f7") KEY(F8, "f8") KEY(F9, "f9") \
  KEY(F10, "f10") KEY(F11, "f11") KEY(F12, "f12") KEY(Escape, "escape") KEY(Space, "space") \
  KEY(Enter, "enter") KEY(Tab, "tab") KEY(Backspace, "backspace") KEY(Delete, "delete") \
  KEY(Insert, "insert") KEY(Home, "home") KEY(End, "end") KEY(PageUp, "pageUp") \
  KEY(PageDown, "pageDown") KEY(UpArrow, "upArrow") KEY(DownArrow, "downArrow") \
  KEY(LeftArrow, "leftArrow") KEY(RightArrow, "rightArrow") KEY(LeftShift, "leftShift") \
  KEY(RightShift, "rightShift") KEY(LeftCtrl, "leftCtrl") KEY(RightCtrl, "rightCtrl") \
  KEY(LeftAlt, "leftAlt") KEY(RightAlt, "rightAlt") KEY(LeftMeta, "leftMeta") \
  KEY(RightMeta, "rightMeta") KEY(CapsLock, "capsLock") KEY(Backquote, "backquote") \
  KEY(Minus, "minus") KEY(Equals, "equals") KEY(LeftBracket, "leftBracket") \
  KEY(RightBracket, "rightBracket") KEY(Backslash, "backslash") KEY(Semicolon, "semicolon") \
  KEY(Quote, "quote") KEY(Comma, "comma") KEY(Period, "period") KEY(Slash, "slash") \
  KEY(Numpad0, "numpad0") KEY(Numpad1, "numpad1") KEY(Numpad2, "numpad2") KEY(Numpad3, "numpad3") \
  KEY(Numpad4, "numpad4") KEY(Numpad5, "numpad5") KEY(Numpad6, "numpad6") KEY(Numpad7, "numpad7") \
  KEY(Numpad8, "numpad8") KEY(Numpad9, "numpad9") KEY(NumpadEnter, "numpadEnter") \
  KEY(NumpadPlus, "numpadPlus") KEY(NumpadMinus, "numpadMinus") KEY(NumpadMultiply, "numpadMultiply") \
  KEY(NumpadDivide, "numpadDivide") KEY(NumpadPeriod, "numpadPeriod") KEY(PrintScreen, "printScreen") \
  KEY(ScrollLock, "scrollLock") KEY(Pause, "pause") KEY(NumLock, "numLock") \
  KEY(ContextMenu, "contextMenu")
// clang-format on

enum class Key : std::uint16_t {
  None = 0,
#define ENGINE_KEY_ENUM(name, text) name,
  ENGINE_KEYS(ENGINE_KEY_ENUM)
#undef ENGINE_KEY_ENUM
      Count
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Count };

enum class TouchPhase : std::uint8_t { Began, Moved, Stationary, Ended, Canceled };

inline constexpr std::size_t KEY_COUNT = static_cast<std::size_t>(Key::Count);
inline constexpr std::size_t MOUSE_BUTTON_COUNT = static_cast<std::size_t>(MouseButton::Count);

// "escape", "leftButton", "began"...; empty for values outside the enums.
std::string_view KeyName(Key key);
std::string_view MouseButtonName(MouseButton button);
std::string_view TouchPhaseName(TouchPhase phase);
// Case-insensitive: "Escape" and "escape" both give Key::Escape.
std::optional<Key> KeyFromName(std::string_view name);
std::optional<MouseButton> MouseButtonFromName(std::string_view name);

struct Touch {
  int FingerId = 0;
  TouchPhase Phase = TouchPhase::Began;
  glm::vec2 Position{0.0f};
  // Movement since the last NewFrame().
  glm::vec2 Delta{0.0f};
  glm::vec2 StartPosition{0.0f};
};

class Input {
 public:
  // Fingers beyond this many at once are ignored.
  static constexpr std::size_t MAX_TOUCHES = 16;

  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // --- injection (platform layer and tests) ---
  void PressKey(Key key);
  void ReleaseKey(Key key);
  void PressMouseButton(MouseButton button);
  void ReleaseMouseButton(MouseButton button);
  void SetMousePosition(glm::vec2 position);
  void AddScroll(glm::vec2 delta);
  // Without a mouse, the position reads as (-1, -1).
  void SetMousePresent(bool present);
  // False when the finger limit is reached. A finger id that is still down
  // starts over; one that ended this frame begins again in the next frame.
  bool BeginTouch(int fingerId, glm::vec2 position);
  // False for a finger that is not down.
  bool MoveTouch(int fingerId, glm::vec2 position);
  bool EndTouch(int fingerId, glm::vec2 position);
  bool EndTouch(int fingerId);
  bool CancelTouch(int fingerId);
  // The on-screen joystick's stick vector; stays until set again.
  // Non-finite components read as 0.
  void SetJoystick(glm::vec2 value);
  // Lets go of every key, button and touch (the window lost focus).
  void ReleaseAll();

  // Ends the previous frame: clears the down/up edges, mouse delta and
  // scroll, drops ended touches and makes the others stationary.
  void NewFrame();

  // --- reading ---
  bool GetKey(Key key) const;
  bool GetKeyDown(Key key) const;
  bool GetKeyUp(Key key) const;
  bool GetMouseButton(MouseButton button) const;
  bool GetMouseButtonDown(MouseButton button) const;
  bool GetMouseButtonUp(MouseButton button) const;
  // Any key or mouse button held / gone down this frame.
  bool AnyKey() const { return _keysHeld.any() || _buttonsHeld.any(); }
  bool AnyKeyDown() const { return _keysDown.any() || _buttonsDown.any(); }

  bool MousePresent() const { return _mousePresent; }
  glm::vec2 MousePosition() const;
  glm::vec2 MouseDelta() const { return _mousePresent ? _mousePosition - _mouseFrameStart : glm::vec2(0.0f); }
  glm::vec2 ScrollDelta() const { return _scroll; }

  // Touches in the order their fingers went down.
  std::span<const Touch> Touches() const { return _touches; }
  std::size_t TouchCount() const { return _touches.size(); }
  const Touch* FindTouch(int fingerId) const;

  glm::vec2 Joystick() const { return _joystick; }

  // Number of NewFrame() calls so far.
  std::uint64_t Frame() const { return _frame; }

  // Raised as input is injected, for listeners that route it further.
  Event<Key, bool> OnKey;                             // key, pressed
  Event<MouseButton, bool, glm::vec2> OnMouseButton;  // button, pressed, position
  Event<const Touch&> OnTouch;                        // the touch after the change

 private:
  struct Pending {
    std::optional<TouchPhase> end;     // end reported in the next frame
    std::optional<glm::vec2> restart;  // the same finger begins again next frame
  };
  static bool Valid(Key key) { return key != Key::None && static_cast<std::size_t>(key) < KEY_COUNT; }
  static bool Valid(MouseButton b) { return static_cast<std::size_t>(b) < MOUSE_BUTTON_COUNT; }
  std::optional<std::size_t> FindSlot(int fingerId) const;
  bool Finish(int fingerId, std::optional<glm::vec2> position, TouchPhase phase);

  std::bitset<KEY_COUNT> _keysHeld, _keysDown, _keysUp;
  std::bitset<MOUSE_BUTTON_COUNT> _buttonsHeld, _buttonsDown, _buttonsUp;
  glm::vec2 _mousePosition{0.0f};
  glm::vec2 _mouseFrameStart{0.0f};
  glm::vec2 _scroll{0.0f};
  bool _mousePresent = true;
  std::vector<Touch> _touches;
  std::vector<Pending> _pending;  // parallel to _touches
  glm::vec2 _joystick{0.0f};
  std::uint64_t _frame = 0;
};

}  // namespace engine
