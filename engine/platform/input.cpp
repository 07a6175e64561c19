/*
 * Collects injected key, mouse and touch changes into state that readers poll during a frame, and
 * raises events for keys, buttons and touches. A key or button has a held bit that lasts until its
 * release, and down and up bits that NewFrame clears. Touches sit in _touches, with a parallel
 * _pending entry that postpones an end or a new beginning so that readers meet the phases one
 * frame at a time. One index from FindSlot serves both vectors, so they must grow, shrink and move
 * together.
 */
#include "engine/platform/input.h"

#include <cmath>

namespace engine {

namespace {

// Slot 0 is the empty name of Key::None. The rest expands from the same list as the enum, so names
// and values stay aligned: "a" lands at index 1, the value of Key::A.
constexpr std::array<std::string_view, KEY_COUNT> KEY_NAMES = {"",
#define ENGINE_KEY_NAME(name, text) text,
                                                               ENGINE_KEYS(ENGINE_KEY_NAME)
#undef ENGINE_KEY_NAME
};

// Written by hand in the order of MouseButton, because the enumerator's value is the index; a new
// button needs its name at the matching place.
constexpr std::array<std::string_view, MOUSE_BUTTON_COUNT> BUTTON_NAMES = {"leftButton", "rightButton", "middleButton",
                                                                           "backButton", "forwardButton"};

// TouchPhase has no Count, so a new phase also means raising this size by hand.
constexpr std::array<std::string_view, 5> PHASE_NAMES = {"began", "moved", "stationary", "ended", "canceled"};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A touch that is over keeps its slot until NewFrame, so a slot alone does not mean that the
// finger is down.
bool IsOver(TouchPhase phase) { return phase == TouchPhase::Ended || phase == TouchPhase::Canceled; }

}  // namespace

std::string_view KeyName(Key key) {
  auto index = static_cast<std::size_t>(key);
  return index < KEY_COUNT ? KEY_NAMES[index] : std::string_view{};
}

std::string_view MouseButtonName(MouseButton button) {
  auto index = static_cast<std::size_t>(button);
  return index < MOUSE_BUTTON_COUNT ? BUTTON_NAMES[index] : std::string_view{};
}

std::string_view TouchPhaseName(TouchPhase phase) {
  auto index = static_cast<std::size_t>(phase);
  return index < PHASE_NAMES.size() ? PHASE_NAMES[index] : std::string_view{};
}

// The scan starts at 1, so Key::None is never a result.
std::optional<Key> KeyFromName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t i = 1; i < KEY_COUNT; ++i) {
    if (EqualsIgnoreCase(KEY_NAMES[i], name)) return static_cast<Key>(i);
  }
  return std::nullopt;
}

std::optional<MouseButton> MouseButtonFromName(std::string_view name) {
  for (std::size_t i = 0; i < MOUSE_BUTTON_COUNT; ++i) {
    if (EqualsIgnoreCase(BUTTON_NAMES[i], name)) return static_cast<MouseButton>(i);
  }
  return std::nullopt;
}

void Input::PressKey(Key key) {
  if (!Valid(key)) return;
  auto i = static_cast<std::size_t>(key);
  if (_keysHeld[i]) return;  // auto-repeat is not a new press
  _keysHeld[i] = true;
  _keysDown[i] = true;
  // Raised after the bits are set, so a listener that reads the state already sees the key as
  // held.
  OnKey.Raise(key, true);
}

// A press and a release within one frame leave both edges set: GetKey gives false, while
// GetKeyDown and GetKeyUp give true until NewFrame.
void Input::ReleaseKey(Key key) {
  if (!Valid(key)) return;
  auto i = static_cast<std::size_t>(key);
  if (!_keysHeld[i]) return;
  _keysHeld[i] = false;
  _keysUp[i] = true;
  OnKey.Raise(key, false);
}

void Input::PressMouseButton(MouseButton button) {
  if (!Valid(button)) return;
  auto i = static_cast<std::size_t>(button);
  if (_buttonsHeld[i]) return;
  _buttonsHeld[i] = true;
  _buttonsDown[i] = true;
  OnMouseButton.Raise(button, true, MousePosition());
}

void Input::ReleaseMouseButton(MouseButton button) {
  if (!Valid(button)) return;
  auto i = static_cast<std::size_t>(button);
  if (!_buttonsHeld[i]) return;
  _buttonsHeld[i] = false;
  _buttonsUp[i] = true;
  OnMouseButton.Raise(button, false, MousePosition());
}

void Input::SetMousePosition(glm::vec2 position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return;
  if (!_mousePresent) return;
  _mousePosition = position;
}

void Input::AddScroll(glm::vec2 delta) {
  if (!std::isfinite(delta.x) || !std::isfinite(delta.y)) return;
  _scroll += delta;
}

void Input::SetMousePresent(bool present) {
  if (present == _mousePresent) return;
  // Changed before the buttons are let go, so their release events carry the position (-1, -1).
  _mousePresent = present;
  if (!present) {
    for (std::size_t i = 0; i < MOUSE_BUTTON_COUNT; ++i) ReleaseMouseButton(static_cast<MouseButton>(i));
    // Both are reset together, so a mouse that returns starts with a delta of zero.
    _mousePosition = _mouseFrameStart = glm::vec2(0.0f);
  }
}

glm::vec2 Input::MousePosition() const { return _mousePresent ? _mousePosition : glm::vec2(-1.0f, -1.0f); }

std::optional<std::size_t> Input::FindSlot(int fingerId) const {
  for (std::size_t i = 0; i < _touches.size(); ++i) {
    if (_touches[i].FingerId == fingerId) return i;
  }
  return std::nullopt;
}

// The pointer leads into _touches: a later BeginTouch may reallocate the vector and NewFrame may
// move another touch into the slot, so it must not be kept.
const Touch* Input::FindTouch(int fingerId) const {
  auto slot = FindSlot(fingerId);
  return slot ? &_touches[*slot] : nullptr;
}

bool Input::BeginTouch(int fingerId, glm::vec2 position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return false;
  if (auto slot = FindSlot(fingerId)) {
    Touch& touch = _touches[*slot];
    Pending& pending = _pending[*slot];
    // A tap followed by a new press in one frame takes three frames to read: Began now, Ended
    // after the next NewFrame, and Began again after the one that follows.
    if (IsOver(touch.Phase) || pending.end) {
      // The old touch still has to report its end; this one waits a frame.
      pending.restart = position;
      Touch announced{fingerId, TouchPhase::Began, position, glm::vec2(0.0f), position};
      OnTouch.Raise(announced);
      return true;
    }
    // A down for a finger that is down already: the platform lost the up.
    touch = Touch{fingerId, TouchPhase::Began, position, glm::vec2(0.0f), position};
    OnTouch.Raise(touch);
    return true;
  }
  // Tested only for a finger without a slot; touches that ended this frame still count towards the
  // limit.
  if (_touches.size() >= MAX_TOUCHES) return false;
  _touches.push_back(Touch{fingerId, TouchPhase::Began, position, glm::vec2(0.0f), position});
  _pending.emplace_back();
  OnTouch.Raise(_touches.back());
  return true;
}

bool Input::MoveTouch(int fingerId, glm::vec2 position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return false;
  auto slot = FindSlot(fingerId);
  if (!slot) return false;
  Touch& touch = _touches[*slot];
  Pending& pending = _pending[*slot];
  if (IsOver(touch.Phase) || pending.end) {
    if (!pending.restart) return false;
    pending.restart = position;  // the waiting touch has not begun for readers yet
    return true;
  }
  // Delta adds up over the frame: moves from x = 10 to 12 and then to 15 give 2 + 3 = 5.
  touch.Delta += position - touch.Position;
  touch.Position = position;
  // A touch that moves in its first frame stays Began, or readers would miss its beginning.
  if (touch.Phase != TouchPhase::Began) touch.Phase = TouchPhase::Moved;
  OnTouch.Raise(touch);
  return true;
}

// Shared by EndTouch and CancelTouch. A non-finite position is discarded but the end still counts,
// so the finger does not stay down.
bool Input::Finish(int fingerId, std::optional<glm::vec2> position, TouchPhase phase) {
  if (position && (!std::isfinite(position->x) || !std::isfinite(position->y))) position.reset();
  auto slot = FindSlot(fingerId);
  if (!slot) return false;
  Touch& touch = _touches[*slot];
  Pending& pending = _pending[*slot];
  if (IsOver(touch.Phase) || pending.end) {
    // Only a waiting restart is left to end; a tap that short is dropped.
    if (!pending.restart) return false;
    pending.restart.reset();
    return true;
  }
  if (position) {
    touch.Delta += *position - touch.Position;
    touch.Position = *position;
  }
  if (touch.Phase == TouchPhase::Began) {
    pending.end = phase;  // readers see the Began first
    // Listeners hear of the end at once through a copy, while the stored touch keeps Began until
    // NewFrame applies the pending end.
    Touch announced = touch;
    announced.Phase = phase;
    OnTouch.Raise(announced);
  } else {
    touch.Phase = phase;
    OnTouch.Raise(touch);
  }
  return true;
}

bool Input::EndTouch(int fingerId, glm::vec2 position) { return Finish(fingerId, position, TouchPhase::Ended); }
bool Input::EndTouch(int fingerId) { return Finish(fingerId, std::nullopt, TouchPhase::Ended); }
bool Input::CancelTouch(int fingerId) { return Finish(fingerId, std::nullopt, TouchPhase::Canceled); }

void Input::SetJoystick(glm::vec2 value) {
  _joystick = glm::vec2(std::isfinite(value.x) ? value.x : 0.0f, std::isfinite(value.y) ? value.y : 0.0f);
}

void Input::ReleaseAll() {
  for (std::size_t i = 1; i < KEY_COUNT; ++i) ReleaseKey(static_cast<Key>(i));
  for (std::size_t i = 0; i < MOUSE_BUTTON_COUNT; ++i) ReleaseMouseButton(static_cast<MouseButton>(i));
  for (std::size_t i = 0; i < _touches.size(); ++i) {
    // Without this a waiting finger could begin again after the release. Cancelling only marks
    // touches and removes none, so the loop's indices stay valid.
    _pending[i].restart.reset();
    CancelTouch(_touches[i].FingerId);
  }
  _joystick = glm::vec2(0.0f);
}

void Input::NewFrame() {
  ++_frame;
  _keysDown.reset();
  _keysUp.reset();
  _buttonsDown.reset();
  _buttonsUp.reset();
  _mouseFrameStart = _mousePosition;
  _scroll = glm::vec2(0.0f);

  // Compacts both vectors in place and keeps their order. If slot 0 of three has ended, slots 1
  // and 2 move to 0 and 1, and the resize cuts the tail.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < _touches.size(); ++i) {
    Touch touch = _touches[i];
    Pending pending = _pending[i];
    if (IsOver(touch.Phase)) {
      if (!pending.restart) continue;
      touch = Touch{touch.FingerId, TouchPhase::Began, *pending.restart, glm::vec2(0.0f), *pending.restart};
      pending = Pending{};
    } else if (pending.end) {
      // The movement was already readable in the Began frame, so Delta is cleared below. A waiting
      // restart stays in pending for the next call.
      touch.Phase = *pending.end;
      pending.end.reset();
      touch.Delta = glm::vec2(0.0f);
    } else {
      touch.Phase = TouchPhase::Stationary;
      touch.Delta = glm::vec2(0.0f);
    }
    _touches[kept] = touch;
    _pending[kept] = pending;
    ++kept;
  }
  _touches.resize(kept);
  _pending.resize(kept);
}

// Valid comes first because the bitset's operator[] does not check its index.
bool Input::GetKey(Key key) const { return Valid(key) && _keysHeld[static_cast<std::size_t>(key)]; }
bool Input::GetKeyDown(Key key) const { return Valid(key) && _keysDown[static_cast<std::size_t>(key)]; }
bool Input::GetKeyUp(Key key) const { return Valid(key) && _keysUp[static_cast<std::size_t>(key)]; }

bool Input::GetMouseButton(MouseButton b) const { return Valid(b) && _buttonsHeld[static_cast<std::size_t>(b)]; }
bool Input::GetMouseButtonDown(MouseButton b) const { return Valid(b) && _buttonsDown[static_cast<std::size_t>(b)]; }
bool Input::GetMouseButtonUp(MouseButton b) const { return Valid(b) && _buttonsUp[static_cast<std::size_t>(b)]; }

}  // namespace engine
