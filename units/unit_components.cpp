/*
 * Wires the unit code into the rest of the program in one call. RegisterUnitComponents registers
 * component types under string names, routes packet codes to handlers, and gives WorldManager and
 * GuildManager sets of callbacks. Through those callbacks the map and guild code can read and
 * change the own character and the players in view without naming UserManager or ViewportManager.
 * The callbacks capture nothing and look up their object at call time, so they can be installed
 * before a character exists and hold no pointer that could go stale.
 */
#include "units/unit_components.h"

#include "units/world_player.h"
#include "units/decal_controller.h"
#include "units/name3d.h"
#include "units/ui_camera_look.h"
#include "units/ui_text.h"
#include "units/ui_tooltip.h"
#include "units/world_object_collider.h"
#include "units/loot_object.h"
#include "units/character_preview.h"
#include "units/equipment_data.h"
#include "units/item_animators.h"
#include "units/mount_item.h"
#include "units/guardian_item.h"
#include "units/mesh_renderer_updater.h"
#include "units/world_creature.h"
#include "units/vedere_ruvud_tower.h"
#include "units/zevo_item.h"
#include "units/world_unit.h"
#include "units/admin_misc.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/camera_effects.h"
#include "units/camera_rig.h"
#include "units/camera_zoom.h"
#include "units/character_manager.h"
#include "units/gameplay_settings.h"
#include "units/global_settings.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "engine/objects/component_type.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "world/guild_manager.h"
#include "world/world_manager.h"

namespace {

// What the map change reads and calls of the own character and the units.
WorldManager::PlayerHooks PlayerHooks() {
  // The world, position and loading callbacks go to UserManager, unit creation and refresh to
  // ViewportManager. The lambdas test for their object on each call, so a call made while there is
  // none gets a neutral answer or has no effect.
  WorldManager::PlayerHooks hooks;
  hooks.world = [] {
    const UserManager* user = UserManager::Instance();
    return user ? user->World() : WorldManager::NO_WORLD;
  };
  hooks.setWorld = [](std::uint16_t world) {
    if (UserManager* user = UserManager::Instance()) user->SetWorld(world);
  };
  hooks.position = [] {
    const UserManager* user = UserManager::Instance();
    // (0, 0) is also the answer without a user, so it does not prove that one exists.
    return user ? glm::vec2(user->X(), user->Y()) : glm::vec2(0.0f);
  };
  hooks.isLoadingWorld = [] {
    const UserManager* user = UserManager::Instance();
    return user && user->IsLoadingWorld();
  };
  hooks.clearLoadingWorld = [] {
    if (UserManager* user = UserManager::Instance()) user->SetIsLoadingWorld(false);
  };
  hooks.createMe = &ViewportManager::CreateMe;
  hooks.updateUnitOnWorldChange = &ViewportManager::UpdateUnitOnWorldChange;
  // The return value says whether position was written. Unlike the position callback above, which
  // reads the user's X and Y, this one reads the transform of the own unit.
  hooks.ownUnitPosition = [](glm::vec2& position) {
    const WorldPlayer* me = ViewportManager::GetPlayerMine();
    if (!me) return false;
    const glm::vec3 p = me->GetTransform()->Position();
    // The map plane is x and z, so height is dropped: a unit at (120, 3, 45) gives (120, 45).
    position = glm::vec2(p.x, p.z);
    return true;
  };
  return hooks;
}

// What the guild records reach of the players in view.
GuildManager::ViewportHooks GuildHooks() {
  GuildManager::ViewportHooks hooks;
  // Both ids are written together or not at all; on false the caller's values are unchanged and
  // say nothing about the own guild.
  hooks.ownGuild = [](std::uint32_t& guildId, std::uint32_t& allianceId) {
    const WorldPlayer* me = ViewportManager::GetPlayerMine();
    if (!me) return false;
    guildId = me->GuildId;
    allianceId = me->GuildAllianceID;
    return true;
  };
  hooks.setPlayerGuild = [](std::uint32_t index, const GuildManager::PlayerGuild* guild) {
    WorldPlayer* player = ViewportManager::FindPlayer(index);
    if (!player) return false;
    // A null guild means the player has none: the ids and the relationship become 0 and the
    // alliance name empty, so nothing of a former guild remains in these four fields.
    player->GuildId = guild ? guild->guildId : 0;
    player->Relationship = guild ? guild->relationship : 0;
    player->GuildAlliance = guild ? guild->alliance : std::string();
    player->GuildAllianceID = guild ? guild->allianceId : 0;
    // Called last, once the four fields hold the new guild.
    player->SetGuildInfo();
    return true;
  };
  hooks.playerTakeRecord = [](std::uint32_t index, const GuildInfo& info) {
    // A player who is not in view is skipped without notice to the caller, unlike setPlayerGuild,
    // which returns false.
    if (WorldPlayer* player = ViewportManager::FindPlayer(index)) player->SetGuildInfo(&info);
  };
  hooks.updateGuild = [](const GuildInfo& info) { ViewportManager::SetGuildInfo(info); };
  hooks.clearGuild = [](std::uint32_t guildId) { ViewportManager::ClearGuildInfo(guildId); };
  return hooks;
}

}  // namespace

void RegisterUnitComponents() {
  // The string is the name a type is registered under. It is separate from the C++ name, so
  // renaming a class does not change it.
  engine::ComponentTypes::Register<WorldPlayer>("WorldPlayer");
  engine::ComponentTypes::Register<WorldCreature>("WorldCreature");
  engine::ComponentTypes::Register<ZevoItem>("ZevoItem");
  engine::ComponentTypes::Register<VedereRuvudTower>("VedereRuvudTower");
  engine::ComponentTypes::Register<CharacterPreview>("CharacterPreview");
  engine::ComponentTypes::Register<Equipment>("Equipment");
  engine::ComponentTypes::Register<MountItem>("MountItem");
  engine::ComponentTypes::Register<AnimatorSpeed>("AnimatorSpeed");
  engine::ComponentTypes::Register<AnimatorCallback>("AnimatorCallback");
  // Name3D gets the mount type through this function, which asks the unit on each call instead of
  // passing a stored value.
  Name3D::SetMountTypeSource([](const WorldUnit& unit) { return unit.GetMountType(); });
  engine::ComponentTypes::Register<BoneReference>("BoneReference");
  engine::ComponentTypes::Register<BoneRemap>("BoneRemap");
  engine::ComponentTypes::Register<BoneStorage>("BoneStorage");
  engine::ComponentTypes::Register<AutoAttackProc>("AutoAttackProc");
  engine::ComponentTypes::Register<GameplaySettings>("GameplaySettings");
  engine::ComponentTypes::Register<GlobalSettings>("GlobalSettings");
  engine::ComponentTypes::Register<UICameraLook>("UICameraLook");
  engine::ComponentTypes::Register<UIText>("UIText");
  engine::ComponentTypes::Register<UIToolTipManager>("UIToolTipManager");
  engine::ComponentTypes::Register<ToolTipAttachment>("ToolTipAttachment");
  engine::ComponentTypes::Register<UIToolTip>("UIToolTip");
  engine::ComponentTypes::Register<Name3D>("Name3D");
  engine::ComponentTypes::Register<WorldObjectCollider>("WorldObjectCollider");
  engine::ComponentTypes::Register<LootObject>("LootObject");
  engine::ComponentTypes::Register<DecalController>("DecalController");
  engine::ComponentTypes::Register<BuffTemplate>("BuffTemplate");
  engine::ComponentTypes::Register<SkillReaper>("SkillReaper");
  engine::ComponentTypes::Register<OnObjectDestroy>("OnObjectDestroy");
  engine::ComponentTypes::Register<DarkRaven>("DarkRaven");
  engine::ComponentTypes::Register<GuardianItem>("GuardianItem");
  engine::ComponentTypes::Register<MeshRendererUpdater>("MeshRendererUpdater");
  engine::ComponentTypes::Register<ElementalMaterial>("ElementalMaterial");
  engine::ComponentTypes::Register<ElementalParticle>("ElementalParticle");
  engine::ComponentTypes::Register<MainCamera>("MainCamera");
  engine::ComponentTypes::Register<CameraFollow>("CameraFollow");
  engine::ComponentTypes::Register<CameraZoom>("CameraZoom");
  engine::ComponentTypes::Register<CameraBeat>("CameraBeat");
  engine::ComponentTypes::Register<CameraShake>("CameraShake");
  engine::ComponentTypes::Register<ShakeIt>("ShakeIt");
  engine::ComponentTypes::Register<BeatIt>("BeatIt");
  engine::ComponentTypes::Register<LookAtCamera>("LookAtCamera");
  // One handler per packet code, given by address, so no manager instance is needed when the
  // routes are added.
  PacketReceiver::AddFixedRoute(PacketCode::SELECT_TARGET, &ViewportManager::HandleSelectTarget);
  PacketReceiver::AddFixedRoute(PacketCode::VIEWPORT_PLAYER, &ViewportManager::HandleAddPlayer);
  PacketReceiver::AddFixedRoute(PacketCode::VIEWPORT_CREATURE, &ViewportManager::HandleAddCreature);
  PacketReceiver::AddFixedRoute(PacketCode::VIEWPORT_REMOVE, &ViewportManager::HandleRemoveObject);
  PacketReceiver::AddFixedRoute(PacketCode::CORPSE_VIEWPORT, &ViewportManager::HandleCorpseViewport);
  PacketReceiver::AddFixedRoute(PacketCode::FIREWORKS, &UserManager::HandleFireworks);
  PacketReceiver::AddFixedRoute(PacketCode::RESPAWN, &UserManager::HandleRespawnPacket);
  PacketReceiver::AddFixedRoute(PacketCode::WARP, &UserManager::HandleWarpPacket);
  PacketReceiver::AddFixedRoute(PacketCode::ATTACK, &AttackManager::HandleObjectAttack);
  PacketReceiver::AddFixedRoute(PacketCode::ATTACK_ANIMATION_DATA, &CharacterManager::HandleAttackAnimationData);
  PacketReceiver::AddFixedRoute(PacketCode::ADMIN_ATTACK_AREA, &AdminMisc::HandleAttackArea);
  PacketReceiver::AddFixedRoute(PacketCode::AUTOMATIC_MOVE, &UserManager::HandleAutomaticMove);
  // The hook structs are built and handed over whole, so a callback added to one has to be
  // assigned in its builder above.
  WorldManager::SetPlayerHooks(PlayerHooks());
  GuildManager::SetViewportHooks(GuildHooks());
}
