/*
 * Forwards reads and writes of the three input flags to InputGate and keeps no copy, so both names
 * give the same value.
 */
#include "units/input_handler.h"

#include "core/events/input_gate.h"

bool InputHandler::IsInterfaceFocused() { return InputGate::IsInterfaceFocused(); }
bool InputHandler::IsWindowLockState() { return InputGate::IsWindowLockState(); }
bool InputHandler::IsUsingJoystick() { return InputGate::IsUsingJoystick(); }

void InputHandler::SetInterfaceFocused(bool value) { InputGate::SetInterfaceFocused(value); }
void InputHandler::SetWindowLockState(bool value) { InputGate::SetWindowLockState(value); }
void InputHandler::SetUsingJoystick(bool value) { InputGate::SetUsingJoystick(value); }
