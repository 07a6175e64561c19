#pragma once
// Where game code finds the platform services of the current run: the
// application (data folder, product name, engine log) and the input state.
//
// By default these are the current context's own (Context::App() once the
// program has installed an application, Context::GetInput()). A test or tool
// may attach others for the current context; SetApplication(nullptr) /
// SetInput(nullptr) go back to the context's. The lookups give null without
// a context, and GetApplication() gives null while the context has no
// application installed and none is attached. Attached services are not
// owned here and must outlive the context or be detached first.

namespace engine {
class Application;
class Input;
}  // namespace engine

class PlatformAccess {
 public:
  static engine::Application* GetApplication();
  static engine::Input* GetInput();
  static void SetApplication(engine::Application* application);
  static void SetInput(engine::Input* input);

  // Attaches for a scope (tests and tools), restoring the previous ones.
  class Scope {
   public:
    Scope(engine::Application* application, engine::Input* input);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    engine::Application* _application;
    engine::Input* _input;
  };
};
