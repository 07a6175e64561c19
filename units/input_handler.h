#pragma once
// The world input component of the world scene. Its static flags tell every
// other part whether the HTML page holds the input: while the interface has
// focus or the page blocks the window, the world stays quiet.
//
// The flags themselves are the run's InputGate, so code below the units
// reads them too; these accessors keep the world input's own names.

#include "engine/objects/component.h"

class InputHandler : public engine::Component {
 public:
  // True while the HTML interface holds input focus.
  static bool IsInterfaceFocused();
  // True while the page blocks the window.
  static bool IsWindowLockState();
  // True while the page's on-screen joystick is held.
  static bool IsUsingJoystick();

  // Set by the world input's page-event handlers (mouse-over, window block,
  // joystick) and by its reload and lifetime handling.
  static void SetInterfaceFocused(bool value);
  static void SetWindowLockState(bool value);
  static void SetUsingJoystick(bool value);
};
