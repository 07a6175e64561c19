/*
 * Shows a marker either as a decal object or as a flat quad, colours both and can pulse their
 * opacity. Init fetches the two materials that SetColor and the pulse share. Enabling the
 * component switches to the quad, as does each finished map load, and then starts the pulse if it
 * is wanted. UpdateOpacityC picks the visible form and runs FadeC up and down on its material.
 */
#include "units/decal_controller.h"

#include <algorithm>

#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "world/world_manager.h"

namespace {
const char* const COLOR = "_Color";
const char* const BASE_COLOR = "_BaseColor";
const char* const OPACITY = "_Opacity";
}  // namespace

// Fetches only what is still missing, so it can be called repeatedly; SetColor relies on this to
// work before the first OnEnable.
void DecalController::Init() {
  if (!_objMaterial) {
    if (engine::MeshRenderer* renderer = _decalObj.Get()) _objMaterial = renderer->Material();
  }
  if (!_quadMaterial) {
    if (engine::MeshRenderer* renderer = _decalQuad.Get()) _quadMaterial = renderer->Material();
  }
}

void DecalController::OnEnable() {
  Init();
  // Called directly as well, because the map may have finished loading before this component was
  // enabled.
  LoadMapFinished();
  _mapLoaded = WorldManager::OnLoadMapFinished().Add([this](std::uint16_t) { LoadMapFinished(); });
  if (_isOpacity) StartRoutine([this] { return UpdateOpacityC(); });
}

void DecalController::OnDisable() { _mapLoaded = {}; }

void DecalController::OnDestroy() {
  _mapLoaded = {};
  _objMaterial.reset();
  _quadMaterial.reset();
}

void DecalController::LoadMapFinished() {
  if (engine::MeshRenderer* decal = _decalObj.Get()) decal->GetGameObject()->SetActive(false);
  if (engine::MeshRenderer* quad = _decalQuad.Get()) {
    quad->GetGameObject()->SetActive(true);
    engine::Transform* t = quad->GetTransform();
    // Only the height is replaced; x and z keep their values.
    glm::vec3 p = t->LocalPosition();
    p.y = QUAD_HEIGHT;
    t->SetLocalPosition(p);
  }
}

void DecalController::SetColor(engine::Color color) {
  Init();
  if (_objMaterial && _objMaterial->HasProperty(COLOR)) _objMaterial->SetColor(COLOR, color);
  if (_quadMaterial && _quadMaterial->HasProperty(BASE_COLOR)) _quadMaterial->SetColor(BASE_COLOR, color);
}

namespace {
// The decal pulses through its own opacity property, the quad through the alpha of its base
// colour. WritePulse must make the same choice, or a fade would start from a value it does not
// change.
float ReadPulse(const engine::Material& material, bool decal) {
  return decal ? material.GetFloat(OPACITY) : material.GetColor(BASE_COLOR).a;
}
void WritePulse(engine::Material& material, bool decal, float value) {
  if (decal) {
    material.SetFloat(OPACITY, value);
    return;
  }
  // The colour is read back first so that the pulse changes alpha alone and keeps the tint from
  // SetColor.
  engine::Color c = material.GetColor(BASE_COLOR);
  c.a = value;
  material.SetColor(BASE_COLOR, c);
}
}  // namespace

// Starts from the material's present value, so a fade continues without a jump. From 0.2 to 1 over
// 1 second, the value after 0.5 seconds is 0.6. The shared pointer is taken by value, which keeps
// the material alive while the routine is suspended.
engine::Routine DecalController::FadeC(std::shared_ptr<engine::Material> material, bool decal, float to) {
  const float from = ReadPulse(*material, decal);
  const float duration = std::max(_opacityDuration, 0.0f);
  float elapsed = 0.0f;
  while (elapsed < duration) {
    co_await engine::NextFrame();
    elapsed += static_cast<float>(DeltaTime());
    WritePulse(*material, decal, from + (to - from) * std::min(elapsed / duration, 1.0f));
  }
  WritePulse(*material, decal, to);
}

engine::Routine DecalController::UpdateOpacityC() {
  for (;;) {
    // The choice is made anew before each pair of fades, with the decal taking precedence, so a
    // switch between the forms shows only once the current pair ends. The routine finishes when
    // neither form is active with a usable material.
    const bool decal = _decalObj && _decalObj->GetGameObject()->ActiveSelf() && _objMaterial &&
                       _objMaterial->HasProperty(OPACITY);
    const bool quad = !decal && _decalQuad && _decalQuad->GetGameObject()->ActiveSelf() && _quadMaterial &&
                      _quadMaterial->HasProperty(BASE_COLOR);
    if (!decal && !quad) co_return;
    std::shared_ptr<engine::Material> material = decal ? _objMaterial : _quadMaterial;
    co_await FadeC(material, decal, _opacityRange.y);
    co_await FadeC(material, decal, _opacityRange.x);
  }
}
