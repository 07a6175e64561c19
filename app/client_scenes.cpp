#include "app/client_scenes.h"

#include <iterator>
#include <string>

#include "core/scene_loader.h"
#include "core/tenant_database.h"
#include "engine/game_object.h"
#include "engine/scene.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"

namespace {

using SceneBuilder = void (*)(const engine::Ref<TenantMasterDatabase>& tenantMaster);

// The first scene's objects live for the run; loading scene 0 again must not
// make a second set of them (a second loader would load every scene twice).
void BuildInit(const engine::Ref<TenantMasterDatabase>& tenantMaster) {
  if (engine::FindObjectOfType<SceneLoader>(true)) return;
  engine::GameObject* carrier = engine::GameObject::Create(std::string(SCENE_LOADER_OBJECT));
  carrier->DontDestroyOnLoad();
  carrier->AddComponent<SceneLoader>(tenantMaster.Get());

  // The dispatch queue and the game-server link live for the whole run.
  engine::GameObject* network = engine::GameObject::Create("Network");
  network->DontDestroyOnLoad();
  network->AddComponent<NetworkDispatcher>();
  network->AddComponent<NetworkManager>();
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
    {SceneID::Login, "Login", nullptr},
    {SceneID::CharacterSelect, "CharacterSelect", nullptr},
    {SceneID::CharacterCreate, "CharacterCreate", nullptr},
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
