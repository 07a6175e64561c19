/*
 * Keeps three input flags in a slot of the current context, so they are shared by whatever runs
 * under that context. The queries read through Find, which copes with a missing context; the
 * setters write through State.
 */
#include "core/events/input_gate.h"

#include "engine/objects/context.h"

InputGate::Flags* InputGate::Find() {
  engine::Context* ctx = engine::Context::TryCurrent();
  return ctx ? &ctx->Slot<Flags>() : nullptr;
}

// Takes Current instead of TryCurrent: a setter has nowhere to write without a context, so call it
// only while one is current.
InputGate::Flags& InputGate::State() { return engine::Context::Current().Slot<Flags>(); }

bool InputGate::IsInterfaceFocused() {
  const Flags* f = Find();
  return f && f->interfaceFocused;
}

bool InputGate::IsWindowLockState() {
  const Flags* f = Find();
  return f && f->windowLockState;
}

bool InputGate::IsUsingJoystick() {
  const Flags* f = Find();
  return f && f->usingJoystick;
}

void InputGate::SetInterfaceFocused(bool value) { State().interfaceFocused = value; }
void InputGate::SetWindowLockState(bool value) { State().windowLockState = value; }
void InputGate::SetUsingJoystick(bool value) { State().usingJoystick = value; }
