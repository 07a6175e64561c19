#pragma once
// ViewportManager: the registry of the units in the client's view.
//
// It owns the units the game server put in view, keyed by server index: their
// creation from the built-in templates, their removal (also of all of them
// on scene changes), the own unit, the selected target and the routing of
// every per-unit packet to the unit it names. It also holds the display
// settings of the units (names, health bars, speech bubbles, shadows,
// equipment, mounts, pets and the share of players and creatures drawn with
// their model), which the units read when they build themselves. Static
// call shapes over per-context state; main thread only.

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "engine/objects/ref.h"

class CameraBeat;
class CameraShake;
class GuildInfo;
class InPacket;
class ObjectBase;
class WorldUnit;
class WorldPlayer;
class WorldCreature;

namespace engine {
class GameObject;
class Transform;
}  // namespace engine

class ViewportManager {
 public:
  // Values of the name, health-bar and shadow settings.
  static constexpr int DISPLAY_NONE = 0;
  static constexpr int DISPLAY_CREATURES = 1;  // monsters and non-player characters
  static constexpr int DISPLAY_PLAYERS = 2;
  static constexpr int DISPLAY_ALL = 3;
  // Values of the equipment, mount and pet settings (2 and above: everybody).
  static constexpr int SHOW_NOBODY = 0;
  static constexpr int SHOW_OWN_ONLY = 1;
  static constexpr int SHOW_EVERYBODY = 2;

  // ---- plain properties ----
  static int CurrentShadowStatus();
  static void SetCurrentShadowStatus(int value);
  static bool IsDialogDisplay();
  static void SetIsDialogDisplay(bool value);
  static int NameDisplayStatus();
  static void SetNameDisplayStatus(int value);
  static int HPDisplayStatus();
  static void SetHPDisplayStatus(int value);
  static int PlayerSoulDisplay();
  static void SetPlayerSoulDisplay(int value);
  static int MonsterSoulDisplay();
  static void SetMonsterSoulDisplay(int value);
  static int EquipmentDisplay();
  static int MountDisplay();
  static int ZevoDisplay();

  // ---- updates from the settings ----
  // Each does nothing when the value equals the stored one, except
  // UpdateShadowStatus, which only stores (units ask for it when they decide
  // on their shadow). A changed value is stored and applied to the units in
  // view.
  static void UpdateShadowStatus(int value);
  static void UpdateDialogStatus(bool value);
  static void UpdateNameDisplayStatus(int value);
  static void UpdateHPDisplayStatus(int value);
  static void HandleEquipmentDisplay(int value);
  static void HandleMountDisplay(int value);
  static void HandleZevoDisplay(int value);
  static void UpdatePlayerSoulDisplay(int value);
  static void UpdateMonsterSoulDisplay(int value);

  // Whether a setting of the equipment, mount or pet kind shows the item on a
  // player: 0 nobody, 1 only the own unit, any other value everybody.
  static bool IsShownFor(int value, bool isOwnUnit);
  // Whether a setting of the name, health-bar or shadow kind covers a unit.
  static bool CoversPlayers(int value) { return value == DISPLAY_PLAYERS || value == DISPLAY_ALL; }
  static bool CoversCreatures(int value) { return value == DISPLAY_CREATURES || value == DISPLAY_ALL; }

  // ---- the units in view ----
  static constexpr std::uint32_t NO_TARGET = 0xFFFFFFFFu;
  using UnitMap = std::map<std::uint32_t, engine::Ref<WorldUnit>>;
  // Layers of the root objects: units and corpses, pets.
  static constexpr int UNIT_LAYER = 10;
  static constexpr int PET_LAYER = 12;

  // The selected unit's index, NO_TARGET for none. Setting moves the target
  // ring and tells the page ("client:gs.hud.target_select"; "{}" for none,
  // which also clears IsManualTarget).
  static std::uint32_t Target();
  static void SetTarget(std::uint32_t index);
  // Clears the target when it is `index`.
  static void RemoveTarget(std::uint32_t index);
  static bool IsManualTarget();
  static void SetIsManualTarget(bool value);

  // A unit whose object was destroyed counts as not in view.
  static WorldUnit* FindUnit(std::uint32_t index);
  static WorldPlayer* FindPlayer(std::uint32_t index);
  static WorldCreature* FindCreature(std::uint32_t index);
  // The own unit, or null; a destroyed one counts as none.
  static WorldPlayer* GetPlayerMine();
  static void SetMe(WorldPlayer* player);
  static const UnitMap& UnitList();
  // The root objects "Units", "Pets" and "Corpses", made on first use and
  // kept across scene loads.
  static engine::Transform* Units();
  static engine::Transform* Zevo();
  static engine::Transform* Corpses();

  // A copy of the built-in template under "Units", filed under `index`;
  // null when the template is missing or has no unit component. Filing an
  // index that is taken is an error (engine::Error), and no copy is made.
  static WorldUnit* CreateUnit(std::string_view templateName, std::uint32_t index);
  static WorldPlayer* CreatePlayer(std::uint32_t index);
  static WorldCreature* CreateCreature(std::uint32_t index);
  // Binds the own unit after a map load (the gameplay scene's): the player
  // filed under the user's index is revived, placed, idles and is announced
  // with packet 40; without one a new player is made (no packet).
  static void CreateMe();
  // Re-files the own unit under the greeting's new index, its buffs reset;
  // a unit still filed under that index goes first.
  static void UpdateIndex(std::uint32_t index);
  static void RemoveUnit(std::uint32_t index);
  // Every unit in view (the own one only with `me`), and every corpse.
  static void RemoveAllUnits(bool me);
  // The login, character-select and character-create scenes remove every
  // unit, the own one too.
  static void HandleLoadScene(int sceneId);
  // Units that stand still are put on the new terrain.
  static void UpdateUnitOnWorldChange();
  // Units inside the bounds (ends included) are put on the ground again.
  static void HandleLoadChunk(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2);

  // Binds the router's handler for a per-unit code, once per code for the
  // run, and gives the code's slot in the units' handler tables.
  static int RegisterPacket(std::uint16_t code);
  static bool IsPacketRegistered(std::uint16_t code);
  // The code's slot, -1 for a code no unit bound.
  static int PacketSlot(std::uint16_t code);
  // A per-unit packet: u32 index, then the unit's own record. A packet for
  // a unit not in view is dropped without a report; the unit handler's
  // exceptions reach the router.
  static void HandlePacket(InPacket& packet);
  static void HandlePacket(InPacket& packet, int slot);
  // Game-server packet 31 (gameplay scene, own unit present).
  static void SendAction(std::uint16_t action, float direction, std::uint32_t target);
  // Game-server packet 11: u32 index of the new target.
  static void HandleSelectTarget(InPacket& packet);
  // Packet 25: u32 index, then the player record. A unit of another kind
  // under the index is an error, reported by the router like any other.
  static void HandleAddPlayer(InPacket& packet);
  // Packet 26: u32 index, then the creature record.
  static void HandleAddCreature(InPacket& packet);
  // Packet 28 (gameplay scene only): byte kind (0 unit, other ground item), u32 index.
  static void HandleRemoveObject(InPacket& packet);
  // Packet 338: u32 index, bool visible; visible: byte kind, f32 x, f32 y, f32 (unused).
  static void HandleCorpseViewport(InPacket& packet);
  static void RemoveCorpse(std::uint32_t index);
  // The corpse placed for the index, or null.
  static engine::GameObject* FindCorpse(std::uint32_t index);
  static bool IsCorpseWanted(std::uint32_t index);

  // ---- clicks and talks ----
  // After a click made the object the target: an NPC in reach is faced and
  // talked to; one farther away is walked to when a path exists.
  static void ClickOnTarget(ObjectBase* object);
  // The own unit reached a followed NPC.
  static void NpcTalk(std::uint32_t index);
  static void OnClickRest(int /*rest*/) {}

  // ---- guilds ----
  // Every player in view of the record's guild takes the record.
  static void SetGuildInfo(const GuildInfo& info);
  // Every player in view of the guild gets guild id 0.
  static void ClearGuildInfo(std::uint32_t guildId);

  // ---- visibility balancing ----
  // Percent (whole) of the players in view, the own unit left out, whose
  // model is shown; 0 when there are none. The same over creatures.
  static int GetPercentOfActivePlayers();
  static int GetPercentOfActiveMonsters();
  // One walk in index order that shows or hides models toward the setting.
  static void UpdateVisibleMonsters();
  static void UpdateVisiblePlayers();

  // The nearest unit the own unit may pick as target for the skill (0: the
  // plain attack), by tile distance below 999; the lower index wins a tie.
  // Null without an own unit or a suitable unit.
  static WorldUnit* GetNearestTarget(std::uint16_t skillId);
  // Live, not summoned creatures closer than the attack range (floored
  // tiles) go to `around`, in index order; those whose last target is the
  // own unit go to `attacking` too. Nothing without an own unit.
  static void GetMonstersNearMe(std::vector<WorldCreature*>& around, std::vector<WorldCreature*>& attacking);
  // The buff a target needs for the skill, 0 when it needs none.
  static std::uint16_t RequiredTargetBuff(std::uint16_t skillId);

  // ---- the camera's shake and beat ----
  // The world camera's enabled shake and beat components register here;
  // effects and unit code reach them only through the two forwards, which
  // do nothing while none is registered.
  static ::CameraShake* CameraShake();
  static void SetCameraShake(::CameraShake* shake);
  static ::CameraBeat* CameraBeat();
  static void SetCameraBeat(::CameraBeat* beat);
  static void ShakeCamera();
  static void BeatCamera(bool continuous, bool cancel);
};
