#pragma once
// What the update-manager tests share: an engine with an application in a
// scratch folder, the seven scenes as empty builds under a scene loader, and
// an update manager on an object that survives scene loads, wired to the
// first scene's widgets (or not).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/events/event_channels.h"
#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "engine/scenes/scene.h"
#include "network/network_manager_css.h"
#include "shell/first_scene_widgets.h"
#include "shell/update_manager.h"
#include "testing/loopback/fake_patch_server.h"
#include "tests/core/support/utilities_env.h"

namespace update_test {

class UpdateFixture : public ::testing::Test {
 protected:
  UpdateFixture() {
    NetworkManagerCSS::CleanQueue();
    for (int id = 0; id < 6; ++id) env.engine.context.Scenes().AddScene(id, "Scene" + std::to_string(id), [] {});
    env.engine.context.Scenes().AddScene(6, "Gameplay", [this] {
      if (gameplayBuilder) gameplayBuilder();
    });
    sceneRequests = SceneLoader::OnLoadSceneRequest().Add([this](int id) { requested.push_back(id); });
  }

  // The manager, awake after its wiring as the first scene builds it.
  UpdateManager* Make(bool withWidgets = true) {
    engine::GameObject* object = engine::GameObject::Create("UpdateManager");
    object->SetActive(false);
    object->DontDestroyOnLoad();
    manager = object->AddComponent<UpdateManager>();
    startChannel = env.engine.context.Assets().FindOrCreate<VoidEventChannelSO>("StartConnection");
    manager->SetStartConnectionEvent(startChannel);
    if (withWidgets) {
      widgets = FirstSceneWidgets::Build();
      widgets.AttachTo(*manager);
    }
    object->SetActive(true);
    return manager;
  }

  // A scene loader that really loads scenes, for tests that leave scene 0.
  void AddSceneLoader() {
    engine::GameObject* object = engine::GameObject::Create("SceneLoader");
    object->DontDestroyOnLoad();
    object->AddComponent<SceneLoader>();
    env.engine.errors.Clear();
  }
  void LoadScene(int id) {
    SceneLoader::LoadScene(id);
    for (int i = 0; i < 20 && SceneLoader::CurrentScene() != id; ++i) env.engine.pump.Frame();
    ASSERT_EQ(SceneLoader::CurrentScene(), id);
  }

  static void Receive(const loopback::Bytes& body) {
    InPacket packet(UpdateManager::UPDATE_DATA_CODE, body);
    NetworkManagerCSS::ReceivePacket(packet);
  }
  void Frames(int n = 1) { env.engine.pump.Frames(n); }

  utilities_test::Env env;
  FirstSceneWidgets widgets;
  UpdateManager* manager = nullptr;
  VoidEventChannelSO* startChannel = nullptr;
  std::vector<int> requested;
  // What the world scene holds (nothing by default).
  std::function<void()> gameplayBuilder;
  engine::Subscription sceneRequests;
};

}  // namespace update_test
