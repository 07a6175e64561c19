/*
 * Ties the engine's own component classes to text names, one ComponentTypes::Register call for
 * each class.
 */
#include "engine/presentation/animator.h"
#include "engine/presentation/audio_source.h"
#include "engine/presentation/camera.h"
#include "engine/objects/component_type.h"
#include "engine/html/html_view.h"
#include "engine/presentation/mesh_renderer.h"
#include "engine/presentation/particle_system.h"
#include "engine/presentation/skinned_mesh_renderer.h"
#include "engine/physics/collider.h"
#include "engine/presentation/widgets.h"
#include "engine/presentation/world_text.h"

namespace engine {

// The names are plain literals, separate from the C++ identifiers: renaming a class leaves its
// registered name alone, while editing a literal changes it. A new component class needs its own
// line here and its header included above. One header may serve several lines, as html_view.h does
// for HtmlView and HtmlUISystem.
void RegisterEngineComponents() {
  ComponentTypes::Register<Graphic>("Graphic");
  ComponentTypes::Register<TextLabel>("TextLabel");
  ComponentTypes::Register<Image>("Image");
  ComponentTypes::Register<CanvasGroup>("CanvasGroup");
  ComponentTypes::Register<SpriteDisplay>("SpriteDisplay");
  ComponentTypes::Register<WorldText>("WorldText");
  ComponentTypes::Register<Animator>("Animator");
  ComponentTypes::Register<ParticleSystem>("ParticleSystem");
  ComponentTypes::Register<Camera>("Camera");
  ComponentTypes::Register<HtmlView>("HtmlView");
  ComponentTypes::Register<HtmlUISystem>("HtmlUISystem");
  ComponentTypes::Register<BoxCollider>("BoxCollider");
  ComponentTypes::Register<SphereCollider>("SphereCollider");
  ComponentTypes::Register<CapsuleCollider>("CapsuleCollider");
  ComponentTypes::Register<HeightfieldCollider>("HeightfieldCollider");
  ComponentTypes::Register<MeshCollider>("MeshCollider");
  ComponentTypes::Register<MeshRenderer>("MeshRenderer");
  ComponentTypes::Register<SkinnedMeshRenderer>("SkinnedMeshRenderer");
  ComponentTypes::Register<AudioSource>("AudioSource");
}

}  // namespace engine
