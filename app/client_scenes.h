#pragma once
// The client's build list: the seven scenes at positions 0 to 6 with their
// builders. Scene 0 holds the objects that live for the whole run and its
// own engine-drawn widgets; server select, login, character select,
// character create and gameplay each hold their controller and page.

#include <string_view>

#include "engine/objects/ref.h"
#include "core/events/input_channels.h"

namespace engine {
class SceneManager;
}  // namespace engine

class TenantMasterDatabase;

// Names of the first scene's persistent objects: the scene loader, the
// settings components (GameplaySettings, GlobalSettings), the audio manager,
// the post-processing and the update manager (which also hosts the UI system).
inline constexpr std::string_view SCENE_LOADER_OBJECT = "SceneLoader";
inline constexpr std::string_view SETTINGS_OBJECT = "Settings";
inline constexpr std::string_view AUDIO_MANAGER_OBJECT = "AudioManager";
inline constexpr std::string_view POST_PROCESSING_OBJECT = "PostProcessing";
inline constexpr std::string_view UPDATE_MANAGER_OBJECT = "UpdateManager";
// The first scene's data assets: the audio mixer, the post-processing profile.
inline constexpr std::string_view AUDIO_MIXER_ASSET = "MainMixer";
inline constexpr std::string_view POST_PROCESSING_PROFILE_ASSET = "PostProcessingProfile";
// The cinematic state channel (content raises it) is core's
// CINEMATIC_STATE_CHANNEL: the audio manager and the world input listen.
// The gameplay scene's camera object, and the rig it sits under.
inline constexpr std::string_view WORLD_CAMERA_OBJECT = "Main Camera";
inline constexpr std::string_view WORLD_CAMERA_RIG_OBJECT = "Camera Rig";
// The gameplay scene's carrier of the own character's automatic follow.
inline constexpr std::string_view AUTO_ATTACK_OBJECT = "AutoAttackProc";
// The update manager's start signal to the connect-server bootstrap.
inline constexpr std::string_view START_CONNECTION_CHANNEL = "StartConnection";
// The login page's game-server connect requests, heard by the game-server link.
inline constexpr std::string_view GAME_SERVER_CONNECT_CHANNEL = "GameServerConnect";

// Shaders the game's code asks for by name rather than through a material
// (the additive look of items); content materials make their own known.
inline constexpr std::string_view ITEM_ADDITIVE_SHADER = "Shader Graphs/ShaderLevel_Additive";
inline constexpr std::string_view CLIENT_SHADERS[] = {ITEM_ADDITIVE_SHADER};

// Adds the seven scenes to the build list and makes CLIENT_SHADERS known to
// engine::Shader::Find in the current context. Scene 0 creates the persistent
// object with the SceneLoader, whose master record is `tenantMaster`.
void RegisterClientScenes(engine::SceneManager& scenes, engine::Ref<TenantMasterDatabase> tenantMaster);
