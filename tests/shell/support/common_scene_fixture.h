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
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "engine/scenes/scene.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "shell/common_scene.h"
#include "testing/loopback/packet_io.h"
#include "testing/scripted_page.h"
#include "tests/core/support/utilities_env.h"
#include "units/user_manager.h"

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

  // The character choice: the own unit of this index at (x, z) of map 0.
  static void ChooseCharacter(std::uint32_t ownIndex, float x, float z, float direction) {
    UserManager* user = UserManager::Instance();
    user->Init();
    user->SetIndex(ownIndex);
    loopback::PacketBuilder place;
    place.AddUInt16(0).AddFloat(x).AddFloat(z).AddFloat(direction).AddInt64(77);
    const loopback::Bytes body = place.Take();
    InPacket packet(PacketCode::CHARACTER_SELECT, std::span<const std::uint8_t>(body.data(), body.size()));
    user->ReadCharacterSelect(packet);
  }
  // Scene 6 through the scene loader, as the program enters it, so that the
  // run is in the gameplay scene when the map has loaded.
  void EnterProgramGameplay() {
    if (!programScenes) {
      RegisterClientScenes(env.engine.context.Scenes(), engine::Ref<TenantMasterDatabase>());
      programScenes = true;
    }
    engine::GameObject* carrier = engine::GameObject::Create("SceneLoader");
    carrier->DontDestroyOnLoad();
    carrier->AddComponent<SceneLoader>();
    SceneLoader::LoadScene(SceneID::Gameplay);
    env.engine.pump.RunUntil([] { return SceneLoader::IsGameplay(); });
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
