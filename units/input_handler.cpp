#include "units/input_handler.h"

#include "engine/context.h"

InputHandler::Flags* InputHandler::Find() {
  engine::Context* ctx = engine::Context::TryCurrent();
  return ctx ? &ctx->Slot<Flags>() : nullptr;
}

InputHandler::Flags& InputHandler::State() { return engine::Context::Current().Slot<Flags>(); }

bool InputHandler::IsInterfaceFocused() {
  const Flags* f = Find();
  return f && f->_isInterfaceFocused;
}

bool InputHandler::IsWindowLockState() {
  const Flags* f = Find();
  return f && f->_isWindowLockState;
}

bool InputHandler::IsUsingJoystick() {
  const Flags* f = Find();
  return f && f->_isUsingJoystick;
}

void InputHandler::SetInterfaceFocused(bool value) { State()._isInterfaceFocused = value; }
void InputHandler::SetWindowLockState(bool value) { State()._isWindowLockState = value; }
void InputHandler::SetUsingJoystick(bool value) { State()._isUsingJoystick = value; }
