#include "engine/animator.h"
#include "engine/camera.h"
#include "engine/component_type.h"
#include "engine/html_view.h"
#include "engine/particle_system.h"
#include "engine/widgets.h"

namespace engine {

void RegisterEngineComponents() {
  ComponentTypes::Register<Graphic>("Graphic");
  ComponentTypes::Register<TextLabel>("TextLabel");
  ComponentTypes::Register<Image>("Image");
  ComponentTypes::Register<CanvasGroup>("CanvasGroup");
  ComponentTypes::Register<SpriteDisplay>("SpriteDisplay");
  ComponentTypes::Register<Animator>("Animator");
  ComponentTypes::Register<ParticleSystem>("ParticleSystem");
  ComponentTypes::Register<Camera>("Camera");
  ComponentTypes::Register<HtmlView>("HtmlView");
  ComponentTypes::Register<HtmlUISystem>("HtmlUISystem");
}

}  // namespace engine
