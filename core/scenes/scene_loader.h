#pragma once
// SceneLoader: the scene flow of the client and the tenant chosen for the run.
//
// A component of the first scene, on an object that survives scene loads.
// When it is created it chooses the tenant record (the master record's
// current one) and its platform block (Huawei when the master record forces
// it, else Android), selects quality level 1 and starts listening for load
// requests. LoadScene(id) is the one way to change scenes: a request for the
// scene that is current or that this loader last accepted is ignored;
// otherwise the scene is loaded asynchronously in single mode, CurrentScene
// is set and OnLoadScene announces it. After every load of the login scene
// the tenant's login object is created from its template (TemplateCatalog).
//
// Everything static here lives in the current engine context, so each run
// (and each test) starts with scene 0, no tenant and no listeners.

#include <cstdint>
#include <string>

#include "core/config/tenant_database.h"
#include "engine/objects/component.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"

namespace engine {
template <typename T>
class TypeBuilder;
}  // namespace engine

// Scene ids: the positions of the scenes in the build list.
struct SceneID {
  static constexpr std::int32_t Init = 0;
  static constexpr std::int32_t Update = 1;
  static constexpr std::int32_t ServerSelect = 2;
  static constexpr std::int32_t Login = 3;
  static constexpr std::int32_t CharacterSelect = 4;
  static constexpr std::int32_t CharacterCreate = 5;
  static constexpr std::int32_t Gameplay = 6;
  static constexpr std::int32_t COUNT = 7;
};

class SceneLoader : public engine::Component {
 public:
  // The client's build number (connect-server packet 100, game-server packet
  // 1000, the page's ready result).
  static constexpr std::uint32_t BUILD_VERSION = 70;

  SceneLoader() = default;
  explicit SceneLoader(TenantMasterDatabase* tenantMasterDatabase) : _tenantMasterDatabase(tenantMasterDatabase) {}

  // ---- requests ----
  // Raises OnLoadSceneRequest; dropped when no loader listens.
  static void LoadScene(int sceneId);
  static void LoadLogin();

  // ---- state of the run ----
  // The id of the last scene whose load completed; 0 at start.
  static int CurrentScene();
  static std::uint32_t BuildVersion() { return BUILD_VERSION; }
  static bool IsUpdate();
  static bool IsLogin();
  static bool IsCharacterSelect();
  static bool IsCharacterCreate();
  static bool IsGameplay();
  // The tenant's version text and link scheme, the tenant's name; empty without a tenant.
  static std::string Version();
  static std::string Scheme();
  static std::string Tenant();
  // The tenant record in use; nullptr until a loader chooses one.
  static ::TenantDatabase* TenantDatabase();
  // The platform block in use; nullptr until chosen, and when the tenant has
  // no block of the wanted platform type.
  static const ::TenantDatabase::PlatformConfig* TenantDatabaseConfig();
  // The block in use, or an Android block of defaults (version "1.0.23",
  // code 1, no package) when none is chosen: for the values the connect
  // server must be sent whatever the configuration lacks.
  static const ::TenantDatabase::PlatformConfig& PlatformConfigOrDefault();

  // A scene id asked for; the loaders listen.
  static engine::Event<int>& OnLoadSceneRequest();
  // Raised once for every completed load, after CurrentScene is set.
  static engine::Event<int>& OnLoadScene();

  // ---- this loader ----
  TenantMasterDatabase* GetTenantMasterDatabase() const noexcept { return _tenantMasterDatabase.Get(); }
  // The id most recently accepted for loading; 0 at creation, never cleared.
  int LoadingSceneId() const noexcept { return _loadingSceneId; }

  static void Describe(engine::TypeBuilder<SceneLoader>& type);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  void ChooseTenant();
  void HandleLoadScene(int sceneId);
  engine::Routine LoadInitSceneC(int sceneId);
  void AddLoginObject();

  engine::Ref<TenantMasterDatabase> _tenantMasterDatabase;
  int _loadingSceneId = 0;
  engine::Subscription _loadRequest;
};
