/*
 * Holds the units in view, keyed by server index, and turns server packets into changes on them.
 * Add packets find or create a unit and let it load its own record; per-unit packets come in under
 * a slot number, and the index they start with picks the unit that reads the rest. The own unit,
 * target, corpses and display settings sit in slots of the current engine context. The first unit
 * made, or SetMe, subscribes the registry to scene, chunk and own-index events. Removing a single
 * unit also drops it as target and runs the visibility balancing again.
 */
#include "units/viewport_manager.h"

#include <any>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/asset_manager.h"
#include "core/events/page_events.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/records/skill_def.h"
#include "core/scenes/pool_manager.h"
#include "core/scenes/scene_loader.h"
#include "engine/base/error.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "content/async_data.h"
#include "content/owner_load.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/camera_effects.h"
#include "units/loot_manager.h"
#include "units/packet_values.h"
#include "units/user_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/vedere_ruvud.h"
#include "world/guild_manager.h"
#include "world/map_editor.h"
#include "world/path_finder.h"
#include "world/world_manager.h"

namespace {

// The two soul values are percentages that Balance compares with the share of units whose model is
// shown. The equipment, mount and zevo values use the SHOW_ constants that IsShownFor tests.
struct DisplaySettings {
  int currentShadowStatus = ViewportManager::DISPLAY_ALL;
  bool isDialogDisplay = true;
  int nameDisplayStatus = ViewportManager::DISPLAY_ALL;
  int hpDisplayStatus = ViewportManager::DISPLAY_ALL;
  int playerSoulDisplay = 100;
  int monsterSoulDisplay = 100;
  int equipmentDisplay = ViewportManager::SHOW_EVERYBODY;
  int mountDisplay = ViewportManager::SHOW_EVERYBODY;
  int zevoDisplay = ViewportManager::SHOW_EVERYBODY;
};

DisplaySettings& Display() { return engine::Context::Current().Slot<DisplaySettings>(); }

// Stores the value; false when it was already stored.
template <typename T>
bool Change(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

int ViewportManager::CurrentShadowStatus() { return Display().currentShadowStatus; }
void ViewportManager::SetCurrentShadowStatus(int value) { Display().currentShadowStatus = value; }
bool ViewportManager::IsDialogDisplay() { return Display().isDialogDisplay; }
void ViewportManager::SetIsDialogDisplay(bool value) { Display().isDialogDisplay = value; }
int ViewportManager::NameDisplayStatus() { return Display().nameDisplayStatus; }
void ViewportManager::SetNameDisplayStatus(int value) { Display().nameDisplayStatus = value; }
int ViewportManager::HPDisplayStatus() { return Display().hpDisplayStatus; }
void ViewportManager::SetHPDisplayStatus(int value) { Display().hpDisplayStatus = value; }
int ViewportManager::PlayerSoulDisplay() { return Display().playerSoulDisplay; }
void ViewportManager::SetPlayerSoulDisplay(int value) { Display().playerSoulDisplay = value; }
int ViewportManager::MonsterSoulDisplay() { return Display().monsterSoulDisplay; }
void ViewportManager::SetMonsterSoulDisplay(int value) { Display().monsterSoulDisplay = value; }
int ViewportManager::EquipmentDisplay() { return Display().equipmentDisplay; }
int ViewportManager::MountDisplay() { return Display().mountDisplay; }
int ViewportManager::ZevoDisplay() { return Display().zevoDisplay; }

// A value other than the two tested here counts as shown for everybody, so an unknown setting
// shows rather than hides.
bool ViewportManager::IsShownFor(int value, bool isOwnUnit) {
  if (value == SHOW_NOBODY) return false;
  if (value == SHOW_OWN_ONLY) return isOwnUnit;
  return true;
}

// These only store the value. Missing: applying each changed value to every
// unit in view (names, health bars, bubbles, equipment, mounts, pets,
// visibility balancing); the registry holds no units to apply it to.

void ViewportManager::UpdateShadowStatus(int value) { Display().currentShadowStatus = value; }

void ViewportManager::UpdateDialogStatus(bool value) { Change(Display().isDialogDisplay, value); }

void ViewportManager::UpdateNameDisplayStatus(int value) { Change(Display().nameDisplayStatus, value); }

void ViewportManager::UpdateHPDisplayStatus(int value) { Change(Display().hpDisplayStatus, value); }

void ViewportManager::HandleEquipmentDisplay(int value) { Change(Display().equipmentDisplay, value); }

void ViewportManager::HandleMountDisplay(int value) { Change(Display().mountDisplay, value); }

void ViewportManager::HandleZevoDisplay(int value) { Change(Display().zevoDisplay, value); }

// Unlike SetPlayerSoulDisplay, which just stores, a changed value runs the balancing at once.
// Setting the same value again skips that pass over the units.
void ViewportManager::UpdatePlayerSoulDisplay(int value) {
  if (Change(Display().playerSoulDisplay, value)) UpdateVisiblePlayers();
}

void ViewportManager::UpdateMonsterSoulDisplay(int value) {
  if (Change(Display().monsterSoulDisplay, value)) UpdateVisibleMonsters();
}

// ---- the units in view ------------------------------------------------------------

namespace {

constexpr const char* TARGET_SELECT_EVENT = "client:gs.hud.target_select";
constexpr const char* PLAYER_TEMPLATE = "Player";
constexpr const char* MONSTER_TEMPLATE = "Monster";
// The nearest-target search starts from this distance: nothing farther counts.
constexpr float NEAREST_LIMIT = 999.0f;

// Units are held as refs, not raw pointers: one destroyed from outside stays filed but reads as
// null, so code walking the list has to test Get() before using a unit.
struct Registry {
  engine::Ref<WorldPlayer> me;
  ViewportManager::UnitMap unitList;
  // The same units by hash, for the lookup of every per-unit packet.
  std::unordered_map<std::uint32_t, engine::Ref<WorldUnit>> lookup;
  // Corpses the server wants in view, by unit index; corpsesList holds those whose object has
  // arrived. An index found here but not there is a corpse still loading.
  std::map<std::uint32_t, std::uint32_t> corpsesIndex;
  std::map<std::uint32_t, engine::Ref<engine::GameObject>> corpsesList;
  std::uint32_t target = ViewportManager::NO_TARGET;
  bool isManualTarget = false;
  engine::Ref<engine::GameObject> units;
  engine::Ref<engine::GameObject> zevo;
  engine::Ref<engine::GameObject> corpses;
  std::map<std::uint16_t, engine::Subscription> registeredPacketCodes;
  // Per-unit code to its slot, in the order the codes were first bound.
  std::unordered_map<std::uint16_t, int> packetSlots;
  engine::Subscription onLoadScene;
  engine::Subscription onLoadChunk;
  engine::Subscription onOwnIndex;
};

Registry& Reg() { return engine::Context::Current().Slot<Registry>(); }

// Every change of the units in view goes through these two, which keep the
// sorted list and the lookup alike.
void File(Registry& registry, std::uint32_t index, engine::Ref<WorldUnit> unit) {
  // The lookup takes its copy first because the next line moves the reference away; in the other
  // order it could store a moved-from one.
  registry.lookup.insert_or_assign(index, unit);
  registry.unitList.insert_or_assign(index, std::move(unit));
}

// Erasing ends iterators to this entry, so a caller must be done with its own iterator before
// calling, and must not call this while walking the list.
void Unfile(Registry& registry, std::uint32_t index) {
  registry.unitList.erase(index);
  registry.lookup.erase(index);
}

// The scene and map events reach the registry from the first unit (or own
// unit) on; before that there is nothing for them to act on.
void Subscribe(Registry& registry) {
  // This one subscription stands for all three, so they have to be set together; later calls
  // return here and add no second handler.
  if (registry.onLoadScene) return;
  registry.onLoadScene = SceneLoader::OnLoadScene().Add([](int sceneId) { ViewportManager::HandleLoadScene(sceneId); });
  registry.onLoadChunk = MapEditor::OnLoadChunk().Add([](std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2) {
    ViewportManager::HandleLoadChunk(x1, z1, x2, z2);
  });
  registry.onOwnIndex = PacketReceiver::OnOwnIndex().Add([](std::uint32_t index) { ViewportManager::UpdateIndex(index); });
}

// Makes the root on first use and again if its object has been destroyed. DontDestroyOnLoad keeps
// it, and the units parented under it, through scene loads.
engine::Transform* Root(engine::Ref<engine::GameObject>& root, const char* name, int layer) {
  if (engine::GameObject* object = root.Get()) return object->GetTransform();
  engine::GameObject* object = engine::GameObject::Create(name);
  object->SetLayer(layer);
  object->GetTransform()->SetLocalPosition(glm::vec3(0.0f));
  object->DontDestroyOnLoad();
  root = engine::Ref<engine::GameObject>(object);
  return object->GetTransform();
}

// The unit and the own unit compared as objects (the own unit may be filed
// under an index the user record does not hold yet).
bool IsOwn(const WorldUnit* unit, const WorldPlayer* me) {
  // The null test comes first: without it a null unit and a missing own unit would compare equal
  // and count as own.
  return unit && (static_cast<const WorldUnit*>(me) == unit || unit->IsMe());
}

void Place(WorldPlayer& player, const UserManager& user) {
  player.UpdatePosition(user.X(), user.Y(), user.Direction(), 1);
}

}  // namespace

std::uint32_t ViewportManager::Target() { return Reg().target; }

// The old mark goes only when the index differs, while choosing the same unit again still renews
// its mark and HUD. An index with no filed unit is stored all the same, without mark or HUD.
// Choosing NO_TARGET tells the page with an empty object and ends the manual selection.
void ViewportManager::SetTarget(std::uint32_t index) {
  Registry& registry = Reg();
  const std::uint32_t old = registry.target;
  registry.target = index;
  if (old != index) {
    if (WorldUnit* unit = FindUnit(old)) unit->DestroyTargetMark();
  }
  if (index != NO_TARGET) {
    if (WorldUnit* unit = FindUnit(index)) {
      unit->CreateTargetMark();
      unit->TriggerHUD();
    }
    return;
  }
  PageEvents::TriggerEvent(TARGET_SELECT_EVENT, std::string_view("{}"));
  registry.isManualTarget = false;
}

// Does nothing unless the given index is the current target, so removal code can call it for
// whichever unit goes.
void ViewportManager::RemoveTarget(std::uint32_t index) {
  if (Reg().target == index && index != NO_TARGET) SetTarget(NO_TARGET);
}

bool ViewportManager::IsManualTarget() { return Reg().isManualTarget; }
void ViewportManager::SetIsManualTarget(bool value) { Reg().isManualTarget = value; }

// Gives null both for an unknown index and for a filed unit whose object is gone; callers need not
// tell the two apart.
WorldUnit* ViewportManager::FindUnit(std::uint32_t index) {
  const auto& units = Reg().lookup;
  auto it = units.find(index);
  return it == units.end() ? nullptr : it->second.Get();
}

WorldPlayer* ViewportManager::FindPlayer(std::uint32_t index) {
  WorldUnit* unit = FindUnit(index);
  return unit ? dynamic_cast<WorldPlayer*>(unit) : nullptr;
}

WorldCreature* ViewportManager::FindCreature(std::uint32_t index) {
  WorldUnit* unit = FindUnit(index);
  return unit ? dynamic_cast<WorldCreature*>(unit) : nullptr;
}

WorldPlayer* ViewportManager::GetPlayerMine() { return Reg().me.Get(); }

// Does not file the player under an index; CreateUnit and UpdateIndex do that. It subscribes as
// well, since the own unit may be set without CreateUnit having run.
void ViewportManager::SetMe(WorldPlayer* player) {
  Registry& registry = Reg();
  Subscribe(registry);
  registry.me = engine::Ref<WorldPlayer>(player);
}

const ViewportManager::UnitMap& ViewportManager::UnitList() { return Reg().unitList; }

engine::Transform* ViewportManager::Units() { return Root(Reg().units, "Units", UNIT_LAYER); }
engine::Transform* ViewportManager::Zevo() { return Root(Reg().zevo, "Pets", PET_LAYER); }
engine::Transform* ViewportManager::Corpses() { return Root(Reg().corpses, "Corpses", UNIT_LAYER); }

// Files the unit last, after Create and Init, so FindUnit does not return it while those two run.
// An index whose unit still exists throws instead of replacing it. A missing template, or one
// without a WorldUnit, gives null and files nothing.
WorldUnit* ViewportManager::CreateUnit(std::string_view templateName, std::uint32_t index) {
  Registry& registry = Reg();
  Subscribe(registry);
  auto filed = registry.unitList.find(index);
  if (filed != registry.unitList.end()) {
    if (filed->second) {
      throw engine::Error(engine::ErrorKind::Argument, "unit index " + std::to_string(index) + " is filed already");
    }
    // Its object was destroyed from outside: the index is free again.
    Unfile(registry, index);
  }
  engine::GameObject* copy = AssetManager::LoadPrefab(templateName);
  if (!copy) return nullptr;
  WorldUnit* unit = copy->GetComponent<WorldUnit>();
  if (!unit) {
    // The copy is already a live object at this point; without this a template lacking the
    // component would leave it behind, filed nowhere.
    engine::DestroyImmediate(copy);
    return nullptr;
  }
  copy->GetTransform()->SetParent(Units(), false);
  // These two calls are made for their side effect: the pet and corpse roots then exist from the
  // first unit on.
  Zevo();
  Corpses();
  unit->Create(index);
  unit->Init();
  File(registry, index, engine::Ref<WorldUnit>(unit));
  return unit;
}

// Null does not prove that nothing was made: a template holding another kind of unit is filed by
// CreateUnit before ToPlayer turns it down. The add handlers therefore remove the index when they
// get null.
WorldPlayer* ViewportManager::CreatePlayer(std::uint32_t index) {
  WorldUnit* unit = CreateUnit(PLAYER_TEMPLATE, index);
  return unit ? unit->ToPlayer() : nullptr;
}

WorldCreature* ViewportManager::CreateCreature(std::uint32_t index) {
  WorldUnit* unit = CreateUnit(MONSTER_TEMPLATE, index);
  return unit ? dynamic_cast<WorldCreature*>(unit) : nullptr;
}

// An own unit already filed under the user's index is reused: it is revived, moved to the stored
// place and set idle, and WORLD_LOADED goes out at once. Otherwise a new unit is made, placed and
// shown, and this method sends no packet for it.
void ViewportManager::CreateMe() {
  UserManager* user = UserManager::Instance();
  if (!user) return;
  const std::uint32_t index = user->Index();
  if (WorldPlayer* player = FindPlayer(index)) {
    player->IsLive = true;
    Place(*player, *user);
    player->PlayIdle();
    SetMe(player);
    OutPacket::SendSimple(PacketCode::WORLD_LOADED);
    return;
  }
  WorldPlayer* player = CreatePlayer(index);
  if (!player) return;
  Place(*player, *user);
  player->IsVisible = true;
  SetMe(player);
}

// Refiles the own unit when the greeting gives it a new index. With the own unit under 12 and a
// greeting of 40, entry 12 is dropped, the unit's Index becomes 40, another unit found under 40 is
// destroyed, and the own unit is filed there. Without an own unit nothing happens.
void ViewportManager::UpdateIndex(std::uint32_t index) {
  Registry& registry = Reg();
  WorldPlayer* me = registry.me.Get();
  if (!me) return;
  auto filed = registry.unitList.find(me->Index);
  // Has to run while me->Index still holds the old number. Comparing the objects spares a
  // different unit that happens to be filed under it.
  if (filed != registry.unitList.end() && filed->second.Get() == me) Unfile(registry, me->Index);
  me->InitBuff();
  me->Index = index;
  // A unit of the old channel still filed under the new index goes first,
  // so it is not left in the world without an entry.
  auto stale = registry.unitList.find(index);
  if (stale != registry.unitList.end()) {
    if (WorldUnit* unit = stale->second.Get(); unit && unit != me) {
      unit->OnDestroyObject();
      engine::Destroy(unit->GetGameObject());
    }
    Unfile(registry, index);
  }
  File(registry, index, engine::Ref<WorldUnit>(me));
}

// An index that is not filed is fine: the target check and the balancing still run, which lets the
// add handlers call this after a failed creation.
void ViewportManager::RemoveUnit(std::uint32_t index) {
  Registry& registry = Reg();
  auto filed = registry.unitList.find(index);
  if (filed != registry.unitList.end()) {
    if (WorldUnit* unit = filed->second.Get()) {
      unit->OnDestroyObject();
      engine::Destroy(unit->GetGameObject());
    }
    Unfile(registry, index);
  }
  // Comes after Unfile, so SetTarget no longer finds the unit and does not touch the mark of one
  // already handed to Destroy; the page still hears that the selection ended.
  RemoveTarget(index);
  UpdateVisibleMonsters();
  UpdateVisiblePlayers();
}

// With me false the own unit stays, recognised as an object and not just by index. Entries whose
// object is already gone are dropped either way, and so are the corpses.
void ViewportManager::RemoveAllUnits(bool me) {
  Registry& registry = Reg();
  const WorldPlayer* own = registry.me.Get();
  // The indices are collected first because Unfile erases from the very map this loop walks, which
  // would invalidate its iterator.
  std::vector<std::uint32_t> removed;
  for (const auto& [index, ref] : registry.unitList) {
    if (!me && IsOwn(ref.Get(), own)) continue;
    removed.push_back(index);
  }
  for (std::uint32_t index : removed) {
    auto filed = registry.unitList.find(index);
    if (WorldUnit* unit = filed->second.Get()) engine::Destroy(unit->GetGameObject());
    Unfile(registry, index);
    RemoveTarget(index);
  }
  for (auto& [index, corpse] : registry.corpsesList) {
    GiveBackToPool(corpse.Get());
  }
  registry.corpsesList.clear();
  // Also withdraws corpses still loading: the arrival check in HandleCorpseViewport looks here and
  // refuses an index it no longer finds.
  registry.corpsesIndex.clear();
}

void ViewportManager::HandleLoadScene(int sceneId) {
  // A siege is not carried across a scene load; the server says again when it runs.
  VedereRuvud::HandleLoadScene(sceneId);
  // These three scenes empty the registry, own unit included. Other scene loads leave it alone,
  // and the units live on under a root that survives the load.
  if (sceneId == SceneID::Login || sceneId == SceneID::CharacterSelect || sceneId == SceneID::CharacterCreate) {
    RemoveAllUnits(true);
  }
}

// Standing units are put on the new map's ground; a moving one keeps its position here, though
// weapons and mount are refreshed for both.
void ViewportManager::UpdateUnitOnWorldChange() {
  for (const auto& [index, ref] : Reg().unitList) {
    WorldUnit* unit = ref.Get();
    if (!unit) continue;
    if (!unit->IsMove) {
      engine::Transform* transform = unit->GetTransform();
      transform->SetPosition(WorldManager::GetHeight(transform->Position()));
    }
    // The new map may draw or sheathe weapons (safe zones, maps 11 and 18).
    unit->UpdateWeaponsOut(true);
    unit->DisplayMount();
  }
}

// Sets units inside the chunk on its ground height, moving ones included. The edges belong to the
// rectangle: for x from 0 to 64, a unit at 64 is adjusted and one at 64.5 is not.
void ViewportManager::HandleLoadChunk(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2) {
  for (const auto& [index, ref] : Reg().unitList) {
    WorldUnit* unit = ref.Get();
    if (!unit) continue;
    engine::Transform* transform = unit->GetTransform();
    const glm::vec3 position = transform->Position();
    if (position.x < static_cast<float>(x1) || position.x > static_cast<float>(x2)) continue;
    if (position.z < static_cast<float>(z1) || position.z > static_cast<float>(z2)) continue;
    transform->SetPosition(WorldManager::GetHeight(position.x, position.z));
  }
}

// Binding a code twice is harmless and gives the same slot. The first code bound gets 0, the
// second 1, and asking for the first again returns 0, so slot numbers depend on the order of
// registration.
int ViewportManager::RegisterPacket(std::uint16_t code) {
  Registry& registry = Reg();
  auto known = registry.packetSlots.find(code);
  if (known != registry.packetSlots.end()) return known->second;
  // The size has to be read before the new entry goes in; that makes it the next free number,
  // counting from 0.
  const int slot = static_cast<int>(registry.packetSlots.size());
  registry.packetSlots.emplace(code, slot);
  registry.registeredPacketCodes.emplace(
      code, PacketReceiver::RegisterCallback(code, [slot](InPacket& packet) { HandlePacket(packet, slot); }));
  return slot;
}

bool ViewportManager::IsPacketRegistered(std::uint16_t code) { return Reg().registeredPacketCodes.count(code) != 0; }

int ViewportManager::PacketSlot(std::uint16_t code) {
  const auto& slots = Reg().packetSlots;
  auto it = slots.find(code);
  return it == slots.end() ? -1 : it->second;
}

// For callers that have no slot at hand. A code never bound is dropped before anything is read
// from the packet.
void ViewportManager::HandlePacket(InPacket& packet) {
  const int slot = PacketSlot(packet.Code());
  if (slot >= 0) HandlePacket(packet, slot);
}

// Each per-unit packet starts with the unit's u32 index, which is consumed here; the unit's
// handler starts at the field after it. For an unknown unit the rest stays unread.
void ViewportManager::HandlePacket(InPacket& packet, int slot) {
  const std::uint32_t index = packet.GetUInt32();
  if (WorldUnit* unit = FindUnit(index)) unit->HandlePacket(packet, slot);
}

void ViewportManager::SendAction(std::uint16_t action, float direction, std::uint32_t target) {
  if (!SceneLoader::IsGameplay()) return;
  WorldPlayer* me = GetPlayerMine();
  if (!me) return;
  OutPacket packet = OutPacket::Create(PacketCode::ACTION);
  // The order and widths of these fields are the packet's layout: u32 own index, u16 action, f32
  // direction, u32 target. Changing either shifts what the server reads.
  packet.AddUInt32(me->Index).AddUInt16(action).AddFloat(direction).AddUInt32(target);
  packet.Send();
}

void ViewportManager::HandleSelectTarget(InPacket& packet) { SetTarget(packet.GetUInt32()); }

namespace {

// A record that is refused takes a unit it has just made away again, so no
// half-built unit stays in view; the error goes on to the router's report.
template <typename Unit>
void LoadOrDrop(Unit& unit, bool made, InPacket& packet) {
  try {
    unit.Load(packet);
  } catch (...) {
    if (made) ViewportManager::RemoveUnit(unit.Index);
    throw;
  }
}

}  // namespace

// A record for a player already in view reloads that same unit, so a repeated packet makes no
// duplicate.
void ViewportManager::HandleAddPlayer(InPacket& packet) {
  const std::uint32_t index = packet.GetUInt32();
  WorldPlayer* player = FindPlayer(index);
  // Noted before CreatePlayer, since afterwards the pointer no longer tells whether the unit was
  // there already; LoadOrDrop removes a unit on failure only if this packet made it.
  const bool made = player == nullptr;
  if (!player) player = CreatePlayer(index);
  if (!player) {
    // Clears a unit that CreateUnit filed but that turned out not to be a player; otherwise it
    // would keep the index occupied.
    RemoveUnit(index);
    return;
  }
  LoadOrDrop(*player, made, packet);
}

// Works as HandleAddPlayer does, with the creature template and the creature cast deciding what
// counts as found.
void ViewportManager::HandleAddCreature(InPacket& packet) {
  const std::uint32_t index = packet.GetUInt32();
  WorldCreature* creature = FindCreature(index);
  const bool made = creature == nullptr;
  if (!creature) creature = CreateCreature(index);
  if (!creature) {
    RemoveUnit(index);
    return;
  }
  LoadOrDrop(*creature, made, packet);
}

// Kind 0 names a unit and other kinds name loot, so the same index value can mean either. Outside
// gameplay the packet is left unread.
void ViewportManager::HandleRemoveObject(InPacket& packet) {
  if (!SceneLoader::IsGameplay()) return;
  const std::uint8_t kind = packet.GetUInt8();
  const std::uint32_t index = packet.GetUInt32();
  if (kind != 0) {
    LootManager::RemoveLoot(index);
  } else {
    RemoveUnit(index);
  }
}

namespace {

constexpr const char* CORPSE_BUNDLE = "effect";
constexpr const char* CORPSE_PATH = "Effect/";

// The load record of a corpse: its unit index.
class CorpseAsync final : public AsyncData {
 public:
  std::uint32_t Index = 0;
};

}  // namespace

// The corpse held for this index goes first in both cases, so a repeated "visible" replaces it.
// Kind and position are read only for a visible corpse. A position out of range throws before the
// index is marked as wanted, which leaves no corpse and no load behind.
void ViewportManager::HandleCorpseViewport(InPacket& packet) {
  const std::uint32_t index = packet.GetUInt32();
  const bool visible = packet.GetBool();
  RemoveCorpse(index);
  if (!visible) return;
  const std::uint8_t kind = packet.GetUInt8();
  const float x = packet.GetFloat();
  const float y = packet.GetFloat();
  packet.GetFloat();
  if (!PacketValues::IsCoordinate(x) || !PacketValues::IsCoordinate(y)) {
    throw PacketFormatError("a corpse position is out of range");
  }
  // Marked as wanted before the load is requested, because the arrival check below refuses an
  // index that is not listed.
  Reg().corpsesIndex.emplace(index, index);
  auto param = std::make_shared<CorpseAsync>();
  param->Parent = engine::Ref<engine::Transform>(Corpses());
  param->Position = WorldManager::GetHeight(x, y);
  param->Index = index;
  // The "Corpses" root owns the load; the registry decides on arrival.
  OwnerLoad<engine::GameObject, CorpseAsync>::Request(
      *Corpses()->GetGameObject(), CORPSE_BUNDLE, CORPSE_PATH, "Corpse_" + std::to_string(kind), param,
      [](engine::GameObject&, engine::GameObject* instance, CorpseAsync& record) {
        Reg().corpsesList.emplace(record.Index, engine::Ref<engine::GameObject>(instance));
      },
      [](engine::GameObject&, const CorpseAsync& record) {
        // Accepts an arrival only while the corpse is still wanted and none stands there yet. If
        // corpse 7 is shown twice in a row and both loads arrive, the first is placed and the
        // second refused.
        const Registry& registry = Reg();
        return registry.corpsesIndex.count(record.Index) != 0 && registry.corpsesList.count(record.Index) == 0;
      });
}

// The index is erased even when no object was placed: that is how a load still under way is called
// off. A placed object goes back to the pool instead of being destroyed.
void ViewportManager::RemoveCorpse(std::uint32_t index) {
  Registry& registry = Reg();
  auto placed = registry.corpsesList.find(index);
  if (placed != registry.corpsesList.end()) {
    GiveBackToPool(placed->second.Get());
    registry.corpsesList.erase(placed);
  }
  registry.corpsesIndex.erase(index);
}

engine::GameObject* ViewportManager::FindCorpse(std::uint32_t index) {
  const Registry& registry = Reg();
  auto it = registry.corpsesList.find(index);
  return it == registry.corpsesList.end() ? nullptr : it->second.Get();
}

// True from the request on, while FindCorpse still gives null until the object has arrived.
bool ViewportManager::IsCorpseWanted(std::uint32_t index) { return Reg().corpsesIndex.count(index) != 0; }

namespace {

// Stops the own unit and has it face the NPC at once, then asks to talk.
void FaceAndTalk(WorldPlayer& me, ObjectBase& npc) {
  me.SetMoving(false, false);
  const glm::vec3 position = npc.GetTransform()->Position();
  me.LookAt(position.x, position.z, false);
  // An object that is not a creature is faced all the same, but no talk request is sent for it.
  if (WorldCreature* creature = npc.ToCreature()) creature->SendTalk();
}

}  // namespace

// Up to distance 1 the talk starts at once. Farther away the own unit follows the NPC if a path
// exists, and this click sends no talk itself. A dead own unit or an object other than an NPC ends
// the click here.
void ViewportManager::ClickOnTarget(ObjectBase* object) {
  WorldPlayer* me = GetPlayerMine();
  if (!me || !me->IsLive || !object || object->Type != WorldObjectType::NPC) return;
  const glm::vec3 own = me->GetTransform()->Position();
  const glm::vec3 npc = object->GetTransform()->Position();
  const std::int32_t distance = WorldData::DistanceToInt(own, npc);
  if (distance > 1) {
    const std::optional<PathFinder::Path> path = PathFinder::Get(own, npc, true);
    if (path && !path->empty()) {
      AutoAttackProc::BeingFollowNPC(object->Index, object->GetTransform(), 1.0f);
      return;
    }
    // Reached when no path was found: an NPC at distance 2 can still be talked to from here, while
    // one at distance 5 is ignored.
    if (distance != 2) return;
  }
  FaceAndTalk(*me, *object);
}

// Takes the NPC by index and talks from where the own unit stands, without the distance and path
// tests of ClickOnTarget.
void ViewportManager::NpcTalk(std::uint32_t index) {
  WorldPlayer* me = GetPlayerMine();
  if (!me || !me->IsLive) return;
  WorldCreature* creature = FindCreature(index);
  if (!creature || creature->Type != WorldObjectType::NPC) return;
  FaceAndTalk(*me, *creature);
}

void ViewportManager::SetGuildInfo(const GuildInfo& info) {
  for (const auto& [index, ref] : Reg().unitList) {
    WorldPlayer* player = ref ? ref->ToPlayer() : nullptr;
    if (player && player->GuildId == info.Id) player->SetGuildInfo(&info);
  }
}

// With GuildId at 0, a later SetGuildInfo for the same guild passes these players by until they
// are given its id again.
void ViewportManager::ClearGuildInfo(std::uint32_t guildId) {
  for (const auto& [index, ref] : Reg().unitList) {
    WorldPlayer* player = ref ? ref->ToPlayer() : nullptr;
    if (player && player->GuildId == guildId) player->GuildId = 0;
  }
}

namespace {

// Percent of the units of one kind (own unit left out) whose model is shown.
template <typename Kind>
int PercentVisible() {
  int count = 0;
  int visible = 0;
  const WorldPlayer* me = ViewportManager::GetPlayerMine();
  for (const auto& [index, ref] : ViewportManager::UnitList()) {
    WorldUnit* unit = ref.Get();
    if (!unit || IsOwn(unit, me) || !dynamic_cast<Kind*>(unit)) continue;
    ++count;
    if (unit->IsVisible) ++visible;
  }
  // Integer division rounds down, so 2 shown of 3 gives 66. With no units of this kind the result
  // is 0, which also avoids dividing by zero.
  return count == 0 ? 0 : visible * 100 / count;
}

template <typename Kind>
void Balance(int setting) {
  int percent = PercentVisible<Kind>();
  if (percent == setting) return;
  const WorldPlayer* me = ViewportManager::GetPlayerMine();
  // Walks a copy of the refs, so a change to the unit list during SetVisibleStatus cannot
  // invalidate the loop; a unit destroyed meanwhile reads as null and is skipped.
  std::vector<engine::Ref<WorldUnit>> units;
  for (const auto& [index, ref] : ViewportManager::UnitList()) units.push_back(ref);
  for (const engine::Ref<WorldUnit>& ref : units) {
    WorldUnit* unit = ref.Get();
    if (!unit || IsOwn(unit, me) || !dynamic_cast<Kind*>(unit)) continue;
    if (percent < setting) {
      if (unit->IsVisible) continue;
      unit->SetVisibleStatus(true);
    } else {
      if (!unit->IsVisible) continue;
      unit->SetVisibleStatus(false);
    }
    percent = PercentVisible<Kind>();
  }
}

}  // namespace

int ViewportManager::GetPercentOfActivePlayers() { return PercentVisible<WorldPlayer>(); }
int ViewportManager::GetPercentOfActiveMonsters() { return PercentVisible<WorldCreature>(); }
void ViewportManager::UpdateVisibleMonsters() { Balance<WorldCreature>(MonsterSoulDisplay()); }
void ViewportManager::UpdateVisiblePlayers() { Balance<WorldPlayer>(PlayerSoulDisplay()); }

// These three skills accept only targets that already carry the given buff. 0 means no condition,
// and GetNearestTarget then skips the buff test.
std::uint16_t ViewportManager::RequiredTargetBuff(std::uint16_t skillId) {
  switch (skillId) {
    case SkillDef::POISON_STORM: return 277;
    case SkillDef::FROZEN_SLAYER: return 278;
    case SkillDef::BLOODYING_HIT: return 279;
    default: return 0;
  }
}

// Walks the units once, keeping the nearest that passes the tests for life, buff and kind and is
// not behind a wall. Gives null without an own unit or when nothing qualifies.
WorldUnit* ViewportManager::GetNearestTarget(std::uint16_t skillId) {
  WorldPlayer* me = GetPlayerMine();
  if (!me) return nullptr;
  const std::uint16_t buff = RequiredTargetBuff(skillId);
  const glm::vec3 own = me->GetTransform()->Position();
  // What holds for every unit of the pass is asked once: the own index and
  // whether every player counts as attackable.
  const UserManager* user = UserManager::Instance();
  const std::uint32_t ownIndex = user ? user->Index() : UserManager::NO_INDEX;
  const bool everyPlayer = AttackManager::AreAllPlayersAttackable();
  WorldUnit* nearest = nullptr;
  float best = NEAREST_LIMIT;
  for (const auto& [index, ref] : Reg().unitList) {
    WorldUnit* unit = ref.Get();
    // The object test covers an own unit whose index differs from the user record; the index test
    // applies only when that record exists.
    if (!unit || unit == me || (user && unit->Index == ownIndex) || !unit->IsLive) continue;
    if (buff != 0 && !unit->HasBuff(buff)) continue;
    if (WorldPlayer* player = unit->ToPlayer()) {
      if (!everyPlayer && !player->IsPvP()) continue;
    } else {
      const auto* creature = dynamic_cast<const WorldCreature*>(unit);
      // NPCs and other types that are not Creature drop out here, as do summoned creatures.
      if (unit->Type != WorldObjectType::Creature || (creature && creature->IsSummoned)) continue;
    }
    // Only a unit nearer than the best so far needs the wall test.
    const glm::vec3 position = unit->GetTransform()->Position();
    const float distance = WorldData::DistanceFloor(own, position);
    // The comparison is strict: a unit at 999 or beyond never qualifies, and of two at equal
    // distance the first in index order stays, so index 5 wins over 9. Testing the distance first
    // saves wall tests.
    if (distance >= best || WorldManager::IsWall(own, position, true)) continue;
    best = distance;
    nearest = unit;
  }
  return nearest;
}

namespace {

// Held as refs so that a camera component destroyed with its scene reads as null, and ShakeCamera
// and BeatCamera then do nothing.
struct CameraEffects {
  engine::Ref<::CameraShake> shake;
  engine::Ref<::CameraBeat> beat;
};

CameraEffects& Effects() { return engine::Context::Current().Slot<CameraEffects>(); }

}  // namespace

::CameraShake* ViewportManager::CameraShake() { return Effects().shake.Get(); }
// The leading :: is needed because inside the class the plain name means the member function, not
// the type.
void ViewportManager::SetCameraShake(::CameraShake* shake) { Effects().shake = engine::Ref<::CameraShake>(shake); }
::CameraBeat* ViewportManager::CameraBeat() { return Effects().beat.Get(); }
void ViewportManager::SetCameraBeat(::CameraBeat* beat) { Effects().beat = engine::Ref<::CameraBeat>(beat); }

void ViewportManager::ShakeCamera() {
  if (::CameraShake* shake = CameraShake()) shake->Shake();
}

void ViewportManager::BeatCamera(bool continuous, bool cancel) {
  if (::CameraBeat* beat = CameraBeat()) beat->Beat(continuous, cancel);
}

// Appends to both lists without clearing them, so the caller passes empty ones for a fresh result.
// A creature exactly at attack range is left out, and walls are not considered. The raw pointers
// hold only as long as the units exist.
void ViewportManager::GetMonstersNearMe(std::vector<WorldCreature*>& around, std::vector<WorldCreature*>& attacking) {
  WorldPlayer* me = GetPlayerMine();
  if (!me) return;
  const glm::vec3 own = me->GetTransform()->Position();
  const float range = static_cast<float>(AttackManager::GetAttackRange());
  for (const auto& [index, ref] : Reg().unitList) {
    auto* creature = dynamic_cast<WorldCreature*>(ref.Get());
    if (!creature || !creature->IsLive || creature->IsSummoned || creature->Type != WorldObjectType::Creature) continue;
    if (WorldData::DistanceFloor(own, creature->GetTransform()->Position()) >= range) continue;
    around.push_back(creature);
    // Whoever last targeted the own unit goes into the second list as well, which makes the
    // creatures added there a subset of those added to the first.
    if (creature->LastTarget == me->Index) attacking.push_back(creature);
  }
}
