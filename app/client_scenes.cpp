#include "app/client_scenes.h"

#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "content/asset_loader.h"
#include "core/events/effect_channels.h"
#include "core/events/event_channels.h"
#include "units/auto_attack_proc.h"
#include "units/gameplay_settings.h"
#include "units/global_settings.h"
#include "core/scenes/scene_loader.h"
#include "core/config/tenant_database.h"
#include "core/records/game_defines.h"
#include "engine/assets/shader.h"
#include "engine/presentation/audio_mixer.h"
#include "engine/presentation/camera.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "engine/scenes/scene.h"
#include "engine/presentation/volume_profile.h"
#include "network/connect_server_service.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "shell/character_select_scene.h"
#include "shell/first_scene_widgets.h"
#include "shell/input_handler.h"
#include "shell/login_scene.h"
#include "shell/power_save_camera_controller.h"
#include "shell/server_select_scene.h"
#include "shell/update_manager.h"
#include "shell/world_scene.h"
#include "skills/audio_manager.h"
#include "skills/post_processing.h"
#include "units/camera_effects.h"
#include "units/camera_rig.h"
#include "units/camera_zoom.h"
#include "world/camera_manager.h"
#include "world/world_manager.h"

namespace {

using SceneBuilder = void (*)(const engine::Ref<TenantMasterDatabase>& tenantMaster);

// The mixer's groups and exposed volumes, and the post-processing profile
// with the four effects the client drives; all effects start off.
constexpr const char* MIXER_CONTENT = R"({
  "groups": [{"name": "Music"}, {"name": "Sound"}, {"name": "Ambient"}, {"name": "NPCDialog"}],
  "exposed": {"Master Volume": "Master", "Music Volume": "Music", "Sound Volume": "Sound",
              "Ambient Volume": "Ambient", "NPCDialog Volume": "NPCDialog"}
})";
constexpr const char* PROFILE_CONTENT = R"({
  "bloom": {"active": false},
  "vignette": {"active": false},
  "chromatic_aberration": {"active": false, "intensity": 1},
  "lift_gamma_gain": {"active": false}
})";

// A data asset of the first scene, filled from its content when first made.
template <typename Asset>
Asset* SceneAsset(std::string_view name, const char* content) {
  auto& assets = engine::Context::Current().Assets();
  if (Asset* existing = assets.Find<Asset>(name)) return existing;
  Asset* asset = assets.Create<Asset>(std::string(name));
  asset->Load(nlohmann::json::parse(content));
  return asset;
}

// Listeners of the world scene's power save, kept for the run.
struct PowerSaveListeners {
  engine::Subscription audio;
};

engine::GameObject* PersistentObject(std::string_view name) {
  engine::GameObject* object = engine::GameObject::Create(std::string(name));
  object->DontDestroyOnLoad();
  return object;
}

// The first scene's objects live for the run; loading scene 0 again must not
// make a second set of them (a second loader would load every scene twice).
void BuildInit(const engine::Ref<TenantMasterDatabase>& tenantMaster) {
  if (engine::FindObjectOfType<SceneLoader>(true)) return;
  engine::GameObject* carrier = PersistentObject(SCENE_LOADER_OBJECT);
  carrier->AddComponent<SceneLoader>(tenantMaster.Get());

  auto& assets = engine::Context::Current().Assets();
  auto* startConnection = assets.FindOrCreate<VoidEventChannelSO>(std::string(START_CONNECTION_CHANNEL));

  // The dispatch queue, both links, the user-data bootstrap and the asset
  // loader live for the whole run.
  engine::GameObject* network = PersistentObject("Network");
  network->AddComponent<NetworkDispatcher>();
  network->AddComponent<NetworkManager>()->SetConnectEvent(
      engine::Ref<ObjectEventChannelSO>(assets.FindOrCreate<ObjectEventChannelSO>(std::string(GAME_SERVER_CONNECT_CHANNEL))));
  network->AddComponent<NetworkManagerCSS>();
  network->AddComponent<ConnectServerService>(tenantMaster.Get(), startConnection);
  network->AddComponent<AssetLoader>();

  // The user settings reach the managers, the frame rate, the mixer and the
  // post-processing through these for the whole run: each scene start
  // announces every setting again, and a page may change one in any scene.
  engine::GameObject* settings = PersistentObject(SETTINGS_OBJECT);
  settings->AddComponent<GameplaySettings>();
  settings->AddComponent<GlobalSettings>();
  auto* audio = PersistentObject(AUDIO_MANAGER_OBJECT)
                    ->AddComponent<AudioManager>(SceneAsset<engine::AudioMixer>(AUDIO_MIXER_ASSET, MIXER_CONTENT),
                                                 assets.FindOrCreate<BoolEventChannelSO>(std::string(CINEMATIC_STATE_CHANNEL)));
  // The world scene's power save mutes the sound for the run.
  engine::Context::Current().Slot<PowerSaveListeners>().audio =
      WorldScene::OnPowerSave().Add([audio = engine::Ref<AudioManager>(audio)](bool on) {
        if (AudioManager* manager = audio.Get()) manager->HandlePowerSaveRequest(on);
      });
  // The effect channels are the shared assets of their names, which unit
  // templates name too.
  engine::GameObject* postObject = PersistentObject(POST_PROCESSING_OBJECT);
  postObject->SetActive(false);
  auto* post = postObject->AddComponent<PostProcessing>(
      SceneAsset<engine::VolumeProfile>(POST_PROCESSING_PROFILE_ASSET, PROFILE_CONTENT));
  auto channel = [&assets](std::string_view name) {
    return engine::Ref<BoolEventChannelSO>(assets.FindOrCreate<BoolEventChannelSO>(std::string(name)));
  };
  post->SetChannels(channel(VIGNETTE_HP_CHANNEL), channel(VIGNETTE_BLIND_CHANNEL), channel(CHROMATIC_ABERRATION_CHANNEL));
  postObject->SetActive(true);

  // The boot driver outlives the first scene, and so does the UI system it
  // creates on its own object; the spinner, panels and branch buttons are
  // the first scene's and go with it.
  engine::GameObject* update = PersistentObject(UPDATE_MANAGER_OBJECT);
  update->SetActive(false);
  auto* manager = update->AddComponent<UpdateManager>();
  manager->SetDatabase(tenantMaster.Get());
  manager->SetStartConnectionEvent(startConnection);
  FirstSceneWidgets widgets = FirstSceneWidgets::Build(nullptr, update);
  widgets.AttachTo(*manager);
  update->SetActive(true);
}

// One scene controller with its page view; the page address follows the
// object's name ("Login" → …/login/index.html).
template <typename Controller>
Controller* BuildPageScene(const char* name) {
  engine::GameObject* object = engine::GameObject::Create(name);
  object->SetActive(false);
  object->AddComponent<engine::HtmlView>();
  object->AddComponent<HtmlViewUpdater>();
  auto* controller = object->AddComponent<Controller>();
  return controller;
}

void BuildLogin(const engine::Ref<TenantMasterDatabase>&) {
  auto* scene = BuildPageScene<LoginScene>("Login");
  scene->SetConnectEvent(engine::Ref<ObjectEventChannelSO>(
      engine::Context::Current().Assets().FindOrCreate<ObjectEventChannelSO>(std::string(GAME_SERVER_CONNECT_CHANNEL))));
  scene->GetGameObject()->SetActive(true);
}

void BuildServerSelect(const engine::Ref<TenantMasterDatabase>&) {
  BuildPageScene<ServerSelectScene>("ServerSelect")->GetGameObject()->SetActive(true);
}

void BuildCharacterSelect(const engine::Ref<TenantMasterDatabase>&) {
  BuildPageScene<CharacterSelectScene>("CharacterSelect")->GetGameObject()->SetActive(true);
}

void BuildCharacterCreate(const engine::Ref<TenantMasterDatabase>&) {
  BuildPageScene<CharacterCreateScene>("CharacterCreate")->GetGameObject()->SetActive(true);
}

// The HUD page ("World" → …/world/index.html). The map change runs on the
// world manager's component, which must exist before the controller's start
// asks for the map.
void BuildGameplay(const engine::Ref<TenantMasterDatabase>&) {
  (void)WorldManager::Instance();
  // The world's camera sits under the rig that follows the own unit, so its
  // shake is an offset from the rig; it draws nothing while power save is on.
  engine::GameObject* rig = engine::GameObject::Create(std::string(WORLD_CAMERA_RIG_OBJECT));
  rig->AddComponent<CameraFollow>();
  engine::GameObject* cameraObject = engine::GameObject::Create(std::string(WORLD_CAMERA_OBJECT));
  cameraObject->SetActive(false);  // the zoom hears the cinematic channel from its wake
  cameraObject->SetTag(engine::Camera::MAIN_CAMERA_TAG);
  cameraObject->GetTransform()->SetParent(rig->GetTransform(), false);
  auto* camera = cameraObject->AddComponent<engine::Camera>();
  camera->SetFieldOfView(GameDefines::CAMERA_FOV);
  camera->SetNearClipPlane(GameDefines::CAMERA_NEAR);
  camera->SetFarClipPlane(GameDefines::CAMERA_FAR);
  cameraObject->AddComponent<PowerSaveCameraController>(camera);
  cameraObject->AddComponent<MainCamera>(camera);
  cameraObject->AddComponent<CameraZoom>(camera)->SetCinematicChannel(engine::Ref<BoolEventChannelSO>(
      engine::Context::Current().Assets().FindOrCreate<BoolEventChannelSO>(std::string(CINEMATIC_STATE_CHANNEL))));
  cameraObject->AddComponent<CameraBeat>(camera);
  cameraObject->AddComponent<CameraShake>();
  cameraObject->SetActive(true);
  // The own character's automatic follow runs once a frame in the world.
  engine::GameObject::Create(std::string(AUTO_ATTACK_OBJECT))->AddComponent<AutoAttackProc>();
  // The world input rides on the controller's object: it lives exactly as
  // long as the HUD page that hands it the input.
  engine::GameObject* world = BuildPageScene<WorldScene>("World")->GetGameObject();
  auto& assets = engine::Context::Current().Assets();
  world->AddComponent<InputHandler>()->SetChannels(
      engine::Ref<ObjectEventChannelSO>(assets.FindOrCreate<ObjectEventChannelSO>(std::string(JOYSTICK_CHANNEL))),
      engine::Ref<Vector3EventChannelSO>(assets.FindOrCreate<Vector3EventChannelSO>(std::string(TERRAIN_CLICK_CHANNEL))),
      engine::Ref<BoolEventChannelSO>(assets.FindOrCreate<BoolEventChannelSO>(std::string(CINEMATIC_STATE_CHANNEL))));
  world->SetActive(true);
}

struct SceneEntry {
  int id;
  const char* name;
  SceneBuilder build;  // null: a scene with no objects of its own
};

// The build list; a scene's id is its position.
constexpr SceneEntry SCENES[] = {
    {SceneID::Init, "Init", BuildInit},
    {SceneID::Update, "Update", nullptr},
    {SceneID::ServerSelect, "ServerSelect", BuildServerSelect},
    {SceneID::Login, "Login", BuildLogin},
    {SceneID::CharacterSelect, "CharacterSelect", BuildCharacterSelect},
    {SceneID::CharacterCreate, "CharacterCreate", BuildCharacterCreate},
    {SceneID::Gameplay, "Gameplay", BuildGameplay},
};
static_assert(std::size(SCENES) == SceneID::COUNT);

}  // namespace

void RegisterClientScenes(engine::SceneManager& scenes, engine::Ref<TenantMasterDatabase> tenantMaster) {
  for (const SceneEntry& scene : SCENES) {
    engine::SceneManager::Builder builder;
    if (scene.build) builder = [build = scene.build, tenantMaster] { build(tenantMaster); };
    scenes.AddScene(scene.id, scene.name, std::move(builder));
  }
  for (std::string_view shader : CLIENT_SHADERS) engine::Shader::Register(shader);
}
