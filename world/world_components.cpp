/*
 * Registers the world's component types with the engine by name and binds three packet codes to
 * their handlers.
 */
#include "world/world_components.h"

#include "engine/objects/component_type.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "world/guild_manager.h"
#include "world/keep_above_terrain.h"
#include "world/map_editor.h"
#include "world/map_scene_records.h"
#include "world/vzn_character_world.h"
#include "world/world_manager.h"

void RegisterWorldComponents() {
  map_scene_records::RegisterEnums();
  // The FieldCodec specialisations for Chunk and MapPropData must be declared before anything here
  // instantiates those codecs, so map_scene_records.h has to stay included above.
  engine::ComponentTypes::Register<MapEditor>("MapEditor");
  engine::ComponentTypes::Register<WorldManager>("WorldManager");
  engine::ComponentTypes::Register<KeepAboveTerrain>("KeepAboveTerrain");
  engine::ComponentTypes::Register<VZN_CharacterWorld>("VZN_CharacterWorld");
  PacketReceiver::AddFixedRoute(PacketCode::ZONE_ATTRIBUTE, &WorldManager::HandleZoneAttribute);
  PacketReceiver::AddFixedRoute(PacketCode::GUILD_INFO, &GuildManager::HandleInfo);
  PacketReceiver::AddFixedRoute(PacketCode::GUILD_VIEWPORT, &GuildManager::HandleViewport);
}
