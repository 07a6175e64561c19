/*
 * Resolves the application and input services for the current context, preferring attached ones
 * over the context's own. The setters and Scope write the same per-context slot that the two
 * lookups read.
 */
#include "core/config/platform_access.h"

#include "engine/objects/context.h"

namespace {

// Null means nothing is attached. The two are judged separately, so attaching only an input leaves
// the application lookup on the context's own.
struct Attached {
  engine::Application* application = nullptr;
  engine::Input* input = nullptr;
};

}  // namespace

engine::Application* PlatformAccess::GetApplication() {
  engine::Context* ctx = engine::Context::TryCurrent();
  if (!ctx) return nullptr;
  if (const Attached* a = ctx->FindSlot<Attached>(); a && a->application) return a->application;
  // HasApplication is asked first, so a context without an application gives null and App() is not
  // called.
  return ctx->HasApplication() ? &ctx->App() : nullptr;
}

engine::Input* PlatformAccess::GetInput() {
  engine::Context* ctx = engine::Context::TryCurrent();
  if (!ctx) return nullptr;
  if (const Attached* a = ctx->FindSlot<Attached>(); a && a->input) return a->input;
  return &ctx->GetInput();
}

void PlatformAccess::SetApplication(engine::Application* application) {
  engine::Context::Current().Slot<Attached>().application = application;
}

void PlatformAccess::SetInput(engine::Input* input) { engine::Context::Current().Slot<Attached>().input = input; }

PlatformAccess::Scope::Scope(engine::Application* application, engine::Input* input) {
  Attached& a = engine::Context::Current().Slot<Attached>();
  // Saves the attached pointers, not the lookup results, so a saved null brings back the fallback
  // to the context.
  _application = a.application;
  _input = a.input;
  a.application = application;
  a.input = input;
}

PlatformAccess::Scope::~Scope() {
  engine::Context* ctx = engine::Context::TryCurrent();
  // The context may already be gone when the scope ends; then there is nothing to restore.
  if (!ctx) return;
  Attached& a = ctx->Slot<Attached>();
  a.application = _application;
  a.input = _input;
}
