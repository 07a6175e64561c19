#pragma once
// What the scene-base tests share: an engine with an application in a
// scratch folder, a scripted page serving every address, and controllers
// built inside a scene so that they read its id.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client_scenes.h"
#include "core/packets/in_packet.h"
#include "core/config/tenant_database.h"
#include "core/packets/out_packet.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "engine/scenes/scene.h"
#include "network/network_manager_css.h"
#include "shell/common_scene.h"
#include "testing/scripted_page.h"
#include "tests/core/support/utilities_env.h"

namespace common_scene_test {

using testkit::ScriptedPage;

constexpr std::string_view PAGE = "local://ui/login/index.html";

class SceneFixture : public ::testing::Test {
 protected:
  SceneFixture() { NetworkManagerCSS::CleanQueue(); }

  // A controller with its view on one object, created while scene `sceneId`
  // is being built.
  CommonScene* Make(int sceneId = 3, std::string name = "Login", std::string url = std::string(PAGE)) {
    CommonScene* made = nullptr;
    env.engine.context.Scenes().AddScene(sceneId, name, [&made, name, url] { made = Build(name, url); });
    (void)env.engine.context.Scenes().LoadSceneAsync(sceneId);
    env.engine.pump.Frame();
    return made;
  }
  // Outside any scene build.
  static CommonScene* Build(const std::string& name, const std::string& url) {
    engine::GameObject* object = engine::GameObject::Create(name);
    object->AddComponent<engine::HtmlView>()->SetUrl(url);
    return object->AddComponent<CommonScene>();
  }

  // Scene `id` as the program builds it (its build list is registered on
  // first use; scene 0 is left out: it starts the network).
  void LoadProgramScene(int id) {
    if (!programScenes) {
      RegisterClientScenes(env.engine.context.Scenes(), engine::Ref<TenantMasterDatabase>());
      programScenes = true;
    }
    (void)env.engine.context.Scenes().LoadSceneAsync(id);
    env.engine.pump.Frame();
  }
  template <typename Controller>
  Controller* LoadProgramScene(int id) {
    LoadProgramScene(id);
    return engine::FindObjectOfType<Controller>();
  }

  // The page's two steps of a first load.
  void Bindings() { ASSERT_TRUE(page->PlayReadyForBindings()); }
  void Loaded() { ASSERT_TRUE(page->PlayFinishLoad()); }
  void PageReady() { ASSERT_TRUE(page->Raise("client:zn.ready.request")); }
  void Up() {
    Bindings();
    Loaded();
    PageReady();
  }

  // Connect-server packets waiting for the handshake, by code.
  static std::optional<std::string> QueuedText(std::uint16_t code) {
    for (const OutPacket& p : NetworkManagerCSS::SendQueue()) {
      if (p.Code() == code) return utilities_test::BodyOf(p).GetString();
    }
    return std::nullopt;
  }
  static std::vector<std::string> Reports() {
    std::vector<std::string> texts;
    for (const auto& r : utilities_test::QueuedReports()) texts.push_back(r.text);
    return texts;
  }

  utilities_test::Env env;
  bool programScenes = false;
  std::shared_ptr<ScriptedPage> page = ScriptedPage::Create(ScriptedPage::NoticeMode::Manual);
  engine::Subscription install = page->InstallFor("*");
};

}  // namespace common_scene_test
