#pragma once
// Whether the HTML page holds the input: while the interface has focus or
// the page blocks the window, the world stays quiet. The world input
// (InputHandler) sets these flags from the page's events; the utilities'
// input queries and everything else below it read them here. They live per
// run (the context); without a context every flag reads false.

class InputGate {
 public:
  static bool IsInterfaceFocused();
  static bool IsWindowLockState();
  static bool IsUsingJoystick();

  static void SetInterfaceFocused(bool value);
  static void SetWindowLockState(bool value);
  static void SetUsingJoystick(bool value);

 private:
  struct Flags {
    bool interfaceFocused = false;
    bool windowLockState = false;
    bool usingJoystick = false;
  };
  static Flags* Find();
  static Flags& State();
};
