#pragma once
// DecalController: the ground ring under a world object (its target and
// PvP projectors). The ring template carries two mesh renderers, a decal
// object and a flat quad; only the quad is shown, 0.01 above the parent's
// origin, set again after every map load. SetColor colours both through
// the renderers' own material copies ("_Color" of the decal, "_BaseColor"
// of the quad, each only when its material has the property). With
// `_isOpacity` set the ring pulses while enabled: the decal's "_Opacity" or
// else the quad colour's alpha goes to `_opacityRange.y` and back to `.x`,
// `_opacityDuration` seconds of game time each way, at an even rate.
// Main thread only.
//
// Template fields: "_decalObj", "_decalQuad" (MeshRenderer references),
// "_isOpacity", "_opacityDuration" (default 1), "_opacityRange" (default [0, 1]).

#include <memory>

#include <glm/vec2.hpp>

#include "engine/assets/bundle_assets.h"
#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/presentation/color.h"
#include "engine/presentation/mesh_renderer.h"
#include "engine/time/routine.h"

class DecalController : public engine::Component {
 public:
  static constexpr float QUAD_HEIGHT = 0.01f;

  static void Describe(engine::TypeBuilder<DecalController>& type) {
    type.Field("_decalObj", &DecalController::_decalObj)
        .Field("_decalQuad", &DecalController::_decalQuad)
        .Field("_isOpacity", &DecalController::_isOpacity)
        .Field("_opacityDuration", &DecalController::_opacityDuration)
        .Field("_opacityRange", &DecalController::_opacityRange);
  }

  void SetColor(engine::Color color);
  // Hides the decal object and shows the quad at QUAD_HEIGHT (x, z kept).
  void LoadMapFinished();

  const std::shared_ptr<engine::Material>& QuadMaterial() const noexcept { return _quadMaterial; }
  const std::shared_ptr<engine::Material>& ObjectMaterial() const noexcept { return _objMaterial; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void Init();
  engine::Routine UpdateOpacityC();
  engine::Routine FadeC(std::shared_ptr<engine::Material> material, bool decal, float to);

  engine::Ref<engine::MeshRenderer> _decalObj;
  engine::Ref<engine::MeshRenderer> _decalQuad;
  bool _isOpacity = false;
  float _opacityDuration = 1.0f;
  glm::vec2 _opacityRange{0.0f, 1.0f};
  std::shared_ptr<engine::Material> _quadMaterial;
  std::shared_ptr<engine::Material> _objMaterial;
  engine::Subscription _mapLoaded;
};
