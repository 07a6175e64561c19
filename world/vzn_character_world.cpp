/*
 * Copies one component's icon list into a per-context map, from which the static lookups answer
 * without needing a component.
 */
#include "world/vzn_character_world.h"

#include <map>

#include "engine/assets/texture.h"
#include "engine/objects/context.h"

namespace {
struct IconTable {
  bool built = false;
  std::map<int, std::shared_ptr<engine::Texture2D>> textures;
};
IconTable& Icons() { return engine::Context::Current().Slot<IconTable>(); }
}  // namespace

void VZN_CharacterWorld::BuildElementalAttributeTexture() {
  IconTable& icons = Icons();
  if (icons.built) return;
  // Set whatever the list holds, so a first component with an empty list still closes the table to
  // later ones.
  icons.built = true;
  for (std::size_t i = 0; i < ElementalAttributeTexture.size(); ++i) {
    // Empty entries are skipped without shifting the rest: icon, null, icon gives keys 0 and 2,
    // and IconCount returns 2.
    if (ElementalAttributeTexture[i]) icons.textures[static_cast<int>(i)] = ElementalAttributeTexture[i];
  }
}

std::shared_ptr<engine::Texture2D> VZN_CharacterWorld::GetElementalAttributeTexture(int id) {
  const IconTable& icons = Icons();
  auto it = icons.textures.find(id);
  return it == icons.textures.end() ? nullptr : it->second;
}

std::size_t VZN_CharacterWorld::IconCount() { return Icons().textures.size(); }
