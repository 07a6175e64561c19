#pragma once
// VZN_CharacterWorld: the icons of the elemental attributes that name
// plates show. A scene component lists one icon texture per attribute
// (index = attribute - 1); the first such component of a run fills the
// run's icon table, later ones add nothing. Main thread only.
//
// Template field: "ElementalAttributeTexture": [{"bundle_asset": "Fire"}, ...]

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

namespace engine {
class Texture2D;
}

class VZN_CharacterWorld : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<VZN_CharacterWorld>& type) {
    type.Field("ElementalAttributeTexture", &VZN_CharacterWorld::ElementalAttributeTexture);
  }

  // Fills the run's table from this component's icons unless it is filled.
  void BuildElementalAttributeTexture();
  // The icon of that index (attribute - 1), or null.
  static std::shared_ptr<engine::Texture2D> GetElementalAttributeTexture(int id);
  static std::size_t IconCount();

  std::vector<std::shared_ptr<engine::Texture2D>> ElementalAttributeTexture;

 protected:
  void Awake() override { BuildElementalAttributeTexture(); }
};
