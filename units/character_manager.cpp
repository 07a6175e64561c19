/*
 * Fills the table of attack animations from packets and draws records from it by skill id.
 * HandleAttackAnimationData finds the shared instance and passes each entry to ReadEntry, which
 * replaces the list for one id. Records are shared and constant, so one already handed out stays
 * valid when its list is replaced.
 */
#include "units/character_manager.h"

#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/base/random.h"

// A repeated call resets the two values but leaves the table alone and adds no second
// subscription.
void CharacterManager::Init() {
  _movementType = 0;
  _isTeleporting = false;
  if (MarkInitialized()) {
    _onLoadScene = SceneLoader::OnLoadScene().Add([this](int) { _isTeleporting = false; });
  }
}

std::shared_ptr<const AnimationData> CharacterManager::GetAttackAnimation(std::uint16_t skillId) const {
  auto it = _attackAnimations.find(skillId);
  if (it == _attackAnimations.end() || it->second.empty()) return nullptr;
  // The pick is used as an index unchecked, so the upper bound has to be exclusive: three records
  // give 0, 1 or 2.
  const int pick = engine::Random::Range(0, static_cast<int>(it->second.size()));
  return it->second[static_cast<std::size_t>(pick)];
}

std::size_t CharacterManager::AttackAnimationCount(std::uint16_t skillId) const {
  auto it = _attackAnimations.find(skillId);
  return it == _attackAnimations.end() ? 0 : it->second.size();
}

// A count of 0 stores an empty list, which GetAttackAnimation treats like a missing one. If an id
// comes twice, the later entry wins.
void CharacterManager::ReadEntry(InPacket& packet) {
  const std::uint16_t skillId = packet.GetUInt16();
  const std::uint8_t count = packet.GetUInt8();
  std::vector<std::shared_ptr<const AnimationData>> list;
  list.reserve(count);
  for (std::uint8_t i = 0; i < count; ++i) list.push_back(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  // Stored only once the whole entry has been read: a short packet keeps the old list.
  _attackAnimations[skillId] = std::move(list);
}

void CharacterManager::HandleAttackAnimationData(InPacket& packet) {
  CharacterManager* manager = Instance();
  if (!manager) return;
  const std::uint8_t mode = packet.GetUInt8();
  if (mode == 1) {
    manager->ReadEntry(packet);
  } else if (mode == 0) {
    manager->_attackAnimations.clear();
    const std::uint8_t count = packet.GetUInt8();
    for (std::uint8_t i = 0; i < count; ++i) manager->ReadEntry(packet);
  }
}
