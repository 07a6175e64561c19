#pragma once
// The client's build list: the seven scenes at positions 0 to 6 with their
// builders. Scene 0 holds the objects that live for the whole run; the
// others are filled by the parts that own them.

#include <string_view>

#include "engine/ref.h"

namespace engine {
class SceneManager;
}  // namespace engine

class TenantMasterDatabase;

// Name of the persistent object that carries the scene loader.
inline constexpr std::string_view SCENE_LOADER_OBJECT = "SceneLoader";
// The update manager's start signal to the connect-server bootstrap.
inline constexpr std::string_view START_CONNECTION_CHANNEL = "StartConnection";
// The login page's game-server connect requests, heard by the game-server link.
inline constexpr std::string_view GAME_SERVER_CONNECT_CHANNEL = "GameServerConnect";

// Adds the seven scenes to the build list. Scene 0 creates the persistent
// object with the SceneLoader, whose master record is `tenantMaster`.
void RegisterClientScenes(engine::SceneManager& scenes, engine::Ref<TenantMasterDatabase> tenantMaster);
