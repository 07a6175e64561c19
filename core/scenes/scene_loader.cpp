/*
 * Carries scene changes from a static request to a finished load. LoadScene raises an event in the
 * context's state; the loader subscribed in Awake filters the id and starts a routine that waits
 * for the load, records the new current scene, announces it and, for the login scene, creates the
 * tenant's login object. Tenant and platform block sit in that same state, so they outlast a
 * single loader and later loaders see the earlier choice. Failures caught along the way are logged
 * and do not reach the code that raised the request.
 */
#include "core/scenes/scene_loader.h"

#include <exception>
#include <optional>

#include "core/scenes/asset_reference.h"
#include "core/report/logger.h"
#include "engine/platform/application.h"
#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/time/routine.h"
#include "engine/scenes/scene.h"
#include "engine/scenes/template.h"

namespace {

constexpr int LOADER_QUALITY_LEVEL = 1;

// The static side of SceneLoader, one per context.
struct SceneLoaderState {
  // Starts equal to a new loader's _loadingSceneId, so a request for scene 0 before any other load
  // is ignored.
  int currentScene = SceneID::Init;
  engine::Ref<TenantDatabase> tenant;
  std::optional<TenantDatabase::PlatformConfig> config;
  engine::Event<int> onLoadSceneRequest;
  engine::Event<int> onLoadScene;
};

SceneLoaderState& State() { return engine::Context::Current().Slot<SceneLoaderState>(); }

}  // namespace

void SceneLoader::Describe(engine::TypeBuilder<SceneLoader>& type) {
  type.Field("_tenantMasterDatabase", &SceneLoader::_tenantMasterDatabase);
}

// ---- static side -------------------------------------------------------------

void SceneLoader::LoadScene(int sceneId) { State().onLoadSceneRequest.Raise(sceneId); }

void SceneLoader::LoadLogin() { LoadScene(SceneID::Login); }

int SceneLoader::CurrentScene() { return State().currentScene; }

bool SceneLoader::IsUpdate() { return CurrentScene() == SceneID::Update; }
bool SceneLoader::IsLogin() { return CurrentScene() == SceneID::Login; }
bool SceneLoader::IsCharacterSelect() { return CurrentScene() == SceneID::CharacterSelect; }
bool SceneLoader::IsCharacterCreate() { return CurrentScene() == SceneID::CharacterCreate; }
bool SceneLoader::IsGameplay() { return CurrentScene() == SceneID::Gameplay; }

std::string SceneLoader::Version() {
  const ::TenantDatabase* tenant = TenantDatabase();
  return tenant ? tenant->Version() : std::string();
}

std::string SceneLoader::Scheme() {
  const ::TenantDatabase* tenant = TenantDatabase();
  return tenant ? tenant->Scheme() : std::string();
}

std::string SceneLoader::Tenant() {
  const ::TenantDatabase* tenant = TenantDatabase();
  return tenant ? tenant->Name() : std::string();
}

::TenantDatabase* SceneLoader::TenantDatabase() { return State().tenant.Get(); }

const ::TenantDatabase::PlatformConfig* SceneLoader::TenantDatabaseConfig() {
  const auto& config = State().config;
  // Points into the context's state, so the pointer must not be kept beyond it.
  return config ? &*config : nullptr;
}

const ::TenantDatabase::PlatformConfig& SceneLoader::PlatformConfigOrDefault() {
  // Built on the first call and shared by every context; being const and static, the returned
  // reference stays valid between runs.
  static const ::TenantDatabase::PlatformConfig ANDROID_DEFAULTS(::TenantDatabase::PlatformType::Android);
  const ::TenantDatabase::PlatformConfig* chosen = TenantDatabaseConfig();
  return chosen ? *chosen : ANDROID_DEFAULTS;
}

engine::Event<int>& SceneLoader::OnLoadSceneRequest() { return State().onLoadSceneRequest; }

engine::Event<int>& SceneLoader::OnLoadScene() { return State().onLoadScene; }

// ---- the component -----------------------------------------------------------

void SceneLoader::Awake() {
  ChooseTenant();
  // A platform that refuses the quality level is only logged, because the subscription below must
  // still be made or no load request would be heard.
  try {
    engine::Context::Current().App().SetQualityLevel(LOADER_QUALITY_LEVEL);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  // The handler captures this, so the subscription has to end with the component; OnDestroy resets
  // it.
  _loadRequest = State().onLoadSceneRequest.Add([this](int sceneId) { HandleLoadScene(sceneId); });
}

void SceneLoader::OnDestroy() { _loadRequest.Reset(); }

void SceneLoader::ChooseTenant() {
  SceneLoaderState& state = State();
  const TenantMasterDatabase* master = _tenantMasterDatabase.Get();
  if (!master) {
    // Without the master record the run has no tenant: empty version,
    // scheme and tenant name, no login object, no platform block.
    Logger::LogException("SceneLoader on '" + GetGameObject()->Name() + "' has no tenant master record", true);
  }
  // The first loader's choice holds; later loaders only fill what is still empty.
  if (!state.tenant && master && master->CurrentDatabase()) {
    state.tenant = engine::Ref<::TenantDatabase>(master->CurrentDatabase());
  }
  // Read back from the state, not from this loader's master record: a later loader may have none
  // and still fill in the block for the tenant chosen earlier. The Huawei flag does come from its
  // own record.
  const ::TenantDatabase* tenant = state.tenant.Get();
  if (state.config || !tenant) return;
  const bool huawei = master && master->ForcedHuawei();
  const auto wanted = huawei ? ::TenantDatabase::PlatformType::Huawei : ::TenantDatabase::PlatformType::Android;
  if (const ::TenantDatabase::PlatformConfig* block = tenant->GetPlatformConfig(wanted)) {
    // A copy, so the chosen block does not depend on the tenant record staying alive.
    state.config = *block;
    return;
  }
  Logger::LogException("tenant '" + tenant->Name() + "' has no " + std::string(PlatformTypeName(wanted)) +
                           " platform block; no platform configuration is chosen and the connect server is sent "
                           "the Android defaults",
                       true);
}

void SceneLoader::HandleLoadScene(int sceneId) {
  // With scene 3 current and 6 loading, requests for 3 and 6 are both dropped, while one for 4
  // passes and starts a second routine beside the first.
  if (sceneId == _loadingSceneId || sceneId == State().currentScene) return;
  // Requests reach us from the page too: an id outside the build list is
  // refused before it can become the loading id.
  if (!engine::Scenes().HasScene(sceneId)) {
    Logger::LogException("SceneLoader: scene " + std::to_string(sceneId) + " is not in the build list", true);
    return;
  }
  try {
    StartRoutine(LoadInitSceneC(sceneId));
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
    return;
  }
  // Recorded only once the routine has started: after a throw above, the old id stays and the same
  // scene can be requested again.
  _loadingSceneId = sceneId;
}

engine::Routine SceneLoader::LoadInitSceneC(int sceneId) {
  engine::AsyncOperation operation = engine::Scenes().LoadSceneAsync(sceneId, engine::LoadSceneMode::Single);
  while (!operation.IsDone()) co_await engine::NextFrame();
  // Set before the event, so listeners that call CurrentScene or IsLogin already see the new
  // scene.
  State().currentScene = sceneId;
  try {
    State().onLoadScene.Raise(sceneId);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  // Runs after the listeners, even when one of them threw.
  if (sceneId == SceneID::Login) AddLoginObject();
}

void SceneLoader::AddLoginObject() {
  const ::TenantDatabase* tenant = TenantDatabase();
  // A tenant without a login scene is accepted silently; only a reference that is set but not
  // registered is logged.
  if (!tenant || !tenant->LoginScene().IsSet()) return;
  const AssetReference& reference = tenant->LoginScene();
  std::optional<engine::Template> objectTemplate = TemplateCatalog::Find(reference);
  if (!objectTemplate) {
    Logger::LogException("the login object '" + reference.ToString() + "' of tenant '" + tenant->Name() +
                             "' is not a registered template",
                         true);
    return;
  }
  try {
    objectTemplate->Instantiate();
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}
