#include "app/client_scenes.h"

#include <iterator>
#include <string>

#include "content/asset_loader.h"
#include "core/event_channels.h"
#include "core/scene_loader.h"
#include "core/tenant_database.h"
#include "engine/context.h"
#include "engine/game_object.h"
#include "engine/html_view.h"
#include "engine/scene.h"
#include "network/connect_server_service.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "shell/character_select_scene.h"
#include "shell/first_scene_widgets.h"
#include "shell/login_scene.h"
#include "shell/update_manager.h"

namespace {

using SceneBuilder = void (*)(const engine::Ref<TenantMasterDatabase>& tenantMaster);

// The first scene's objects live for the run; loading scene 0 again must not
// make a second set of them (a second loader would load every scene twice).
void BuildInit(const engine::Ref<TenantMasterDatabase>& tenantMaster) {
  if (engine::FindObjectOfType<SceneLoader>(true)) return;
  engine::GameObject* carrier = engine::GameObject::Create(std::string(SCENE_LOADER_OBJECT));
  carrier->DontDestroyOnLoad();
  carrier->AddComponent<SceneLoader>(tenantMaster.Get());

  auto& assets = engine::Context::Current().Assets();
  auto* startConnection = assets.FindOrCreate<VoidEventChannelSO>(std::string(START_CONNECTION_CHANNEL));

  // The dispatch queue, both links, the user-data bootstrap and the asset
  // loader live for the whole run.
  engine::GameObject* network = engine::GameObject::Create("Network");
  network->DontDestroyOnLoad();
  network->AddComponent<NetworkDispatcher>();
  network->AddComponent<NetworkManager>()->SetConnectEvent(
      engine::Ref<ObjectEventChannelSO>(assets.FindOrCreate<ObjectEventChannelSO>(std::string(GAME_SERVER_CONNECT_CHANNEL))));
  network->AddComponent<NetworkManagerCSS>();
  network->AddComponent<ConnectServerService>(tenantMaster.Get(), startConnection);
  network->AddComponent<AssetLoader>();

  // The boot driver and the first scene's own widgets; it outlives the scene.
  engine::GameObject* update = engine::GameObject::Create("UpdateManager");
  update->DontDestroyOnLoad();
  update->SetActive(false);
  auto* manager = update->AddComponent<UpdateManager>();
  manager->SetDatabase(tenantMaster.Get());
  manager->SetStartConnectionEvent(startConnection);
  FirstSceneWidgets widgets = FirstSceneWidgets::Build(update->GetTransform());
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

void BuildCharacterSelect(const engine::Ref<TenantMasterDatabase>&) {
  BuildPageScene<CharacterSelectScene>("CharacterSelect")->GetGameObject()->SetActive(true);
}

void BuildCharacterCreate(const engine::Ref<TenantMasterDatabase>&) {
  BuildPageScene<CharacterCreateScene>("CharacterCreate")->GetGameObject()->SetActive(true);
}

struct SceneEntry {
  int id;
  const char* name;
  SceneBuilder build;  // null: empty for now, filled by the scene's own part
};

// The build list; a scene's id is its position.
constexpr SceneEntry SCENES[] = {
    {SceneID::Init, "Init", BuildInit},
    {SceneID::Update, "Update", nullptr},
    {SceneID::ServerSelect, "ServerSelect", nullptr},
    {SceneID::Login, "Login", BuildLogin},
    {SceneID::CharacterSelect, "CharacterSelect", BuildCharacterSelect},
    {SceneID::CharacterCreate, "CharacterCreate", BuildCharacterCreate},
    {SceneID::Gameplay, "Gameplay", nullptr},
};
static_assert(std::size(SCENES) == SceneID::COUNT);

}  // namespace

void RegisterClientScenes(engine::SceneManager& scenes, engine::Ref<TenantMasterDatabase> tenantMaster) {
  for (const SceneEntry& scene : SCENES) {
    engine::SceneManager::Builder builder;
    if (scene.build) builder = [build = scene.build, tenantMaster] { build(tenantMaster); };
    scenes.AddScene(scene.id, scene.name, std::move(builder));
  }
}
