// Character select and create: the preview of the highlighted character,
// the confirmed choice, the drop back to login, focus and pause, and the
// class-change preview.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/scenes/scene_loader.h"
#include "engine/io/hash.h"
#include "network/network_manager.h"
#include "network/packet_receiver.h"
#include "shell/character_select_scene.h"
#include "testing/loopback/packet_io.h"
#include "tests/shell/support/common_scene_fixture.h"
#include "units/user_manager.h"
#include "units/world_player.h"

namespace {

using common_scene_test::SceneFixture;

// An equipment record with no optional fields: slot, item id, empty flag set.
nlohmann::json Equipment(std::uint8_t slot, std::uint16_t id) {
  // The id goes low byte first: 258 gives 2, 1.
  return nlohmann::json::array({slot, id & 0xFF, id >> 8, 0});
}

// Builds 14 bytes: the hash of the state name, two single bytes, a 32-bit number and a float. The
// selection test later looks for the hash, so the name given here must match the one it compares
// with.
std::vector<std::uint8_t> Animation(const std::string& state) {
  loopback::PacketBuilder out;
  out.AddInt32(engine::StateNameHash(state)).AddUInt8(1).AddUInt8(0).AddUInt32(1).AddFloat(1.0f);
  return out.Body();
}

// Builds a selection that reads correctly; the test of unreadable ones spoils one field of it at a
// time. The animation bytes turn into a JSON array of numbers, and Coordinate stays null unless a
// position is given.
nlohmann::json Selection(nlohmann::json equipment, std::optional<glm::vec3> at = std::nullopt) {
  nlohmann::json j = {{"Id", 1},
                      {"Equipment", std::move(equipment)},
                      {"IdleAnimationData", Animation("Idle01")},
                      {"ClassData",
                       {{"id", 2}, {"name", nullptr}, {"gender", 0}, {"changeup", 0}, {"version", 1},
                        {"changeup_model", 0}}},
                      {"PKLevel", 3},
                      {"Coordinate", nullptr}};
  if (at) j["Coordinate"] = {{"X", at->x}, {"Y", at->y}, {"Z", at->z}};
  return j;
}

// Drives scenes through page events and records the scene ids they ask to load. The load handler
// captures this, so the subscription held in requests must not outlive the fixture.
class CharacterSceneTest : public SceneFixture {
 protected:
  CharacterSceneTest() {
    requests += SceneLoader::OnLoadSceneRequest().Add([this](int id) { loads.push_back(id); });
  }

  // Registers a scene whose builder makes one object with a view and then the scene component,
  // loads it, and brings its page up between two frames. The builder writes to the local variable
  // made, so it has to run before this returns; the result is null if it has not.
  template <typename Scene>
  Scene* MakeScene(int id, const std::string& name) {
    Scene* made = nullptr;
    env.engine.context.Scenes().AddScene(id, name, [&] {
      engine::GameObject* object = engine::GameObject::Create(name);
      object->AddComponent<engine::HtmlView>()->SetUrl("local://ui/" + name + "/index.html");
      made = object->AddComponent<Scene>();
    });
    (void)env.engine.context.Scenes().LoadSceneAsync(id);
    env.engine.pump.Frame();
    Up();
    env.engine.pump.Frame();
    return made;
  }

  // A fatal assertion in a helper ends only the helper, so the test itself goes on after a failed
  // Raise.
  void Select(const nlohmann::json& selection) {
    ASSERT_TRUE(page->Raise("client:gs.character_select.request", selection.dump()));
  }

  engine::SubscriptionSet requests;
  std::vector<int> loads;
};

TEST_F(CharacterSceneTest, SelectionShowsOnePreviewPlayerAndReplacesItsEquipment) {
  auto* scene = MakeScene<CharacterSelectScene>(4, "CharacterSelect");
  // Slots 0 and 3 with a null between them, and no coordinate, so the player has to land on the
  // default position.
  Select(Selection({Equipment(0, 1), nullptr, Equipment(3, 2)}));
  WorldPlayer* player = scene->Player();
  ASSERT_NE(player, nullptr) << "made from the built-in \"Player\" template";
  EXPECT_EQ(player->GetTransform()->Position(), CharacterSelectScene::DEFAULT_PLAYER_POSITION);
  EXPECT_TRUE(player->IsLive);
  EXPECT_TRUE(player->IsVisible);
  EXPECT_EQ(player->PKLevel, 3);
  EXPECT_EQ(player->ClassData().Id, 2);
  EXPECT_NE(player->GetEquipmentData(0), nullptr);
  EXPECT_NE(player->GetEquipmentData(3), nullptr) << "a null entry is skipped, the others applied";
  ASSERT_NE(player->IdleAnimation(), nullptr);
  EXPECT_EQ(player->IdleAnimation()->AnimationHash, engine::StateNameHash("Idle01"));

  // Slot 1 alone replaces slots 0 and 3. The same player must be kept, otherwise the pointer from
  // the first selection would be the wrong one for the checks below.
  Select(Selection({Equipment(1, 5)}, glm::vec3(1.0f, 2.0f, 3.0f)));
  EXPECT_EQ(scene->Player(), player) << "reused";
  EXPECT_EQ(player->GetTransform()->Position(), glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(player->GetEquipmentData(0), nullptr) << "the first selection's equipment is gone";
  EXPECT_EQ(player->GetEquipmentData(3), nullptr);
  EXPECT_NE(player->GetEquipmentData(1), nullptr);
}

TEST_F(CharacterSceneTest, UnreadableSelectionIsReportedAndChangesNothing) {
  auto* scene = MakeScene<CharacterSelectScene>(4, "CharacterSelect");
  // The good selection fills slot 0, while the bad ones that parse as JSON carry slot 1. Slot 0
  // present and slot 1 absent therefore shows that nothing of a bad one was applied, not even the
  // fields that read well.
  Select(Selection({Equipment(0, 1)}));
  // Numbers outside their fields do not read either (300 would be class 44).
  auto classId = Selection({Equipment(1, 5)});
  classId["ClassData"]["id"] = 300;
  auto pkLevel = Selection({Equipment(1, 5)});
  pkLevel["PKLevel"] = -1;
  auto equipmentByte = Selection({nlohmann::json::array({1, 256, 0, 0})});
  auto characterId = Selection({Equipment(1, 5)});
  // This is 2^32, one more than 32 bits hold; cut to 32 bits it would be 0. Likewise the 256 in
  // the equipment record would become 0 as a byte.
  characterId["Id"] = 4294967296;
  for (const std::string text : {std::string("{not json"), classId.dump(), pkLevel.dump(), equipmentByte.dump(),
                                 characterId.dump()}) {
    SCOPED_TRACE(text);
    // Emptied on each round so that the one expected report belongs to this text.
    NetworkManagerCSS::CleanQueue();
    ASSERT_TRUE(page->Raise("client:gs.character_select.request", text));
    EXPECT_NE(scene->Player()->GetEquipmentData(0), nullptr);
    EXPECT_EQ(scene->Player()->GetEquipmentData(1), nullptr);
    EXPECT_EQ(scene->Player()->ClassData().Id, 2);
    EXPECT_EQ(scene->Player()->PKLevel, 3);
    EXPECT_EQ(Reports().size(), 1u);
  }
}

TEST_F(CharacterSceneTest, ConfirmedCharacterReadsItsWorldAndOpensTheGameplayScene) {
  MakeScene<CharacterSelectScene>(4, "CharacterSelect");
  loopback::PacketBuilder body;
  // World, three floats and a 64-bit number, in this order; the checks cover the world and the
  // first float.
  body.AddUInt16(12).AddFloat(100.5f).AddFloat(80.0f).AddFloat(90.0f).AddInt64(77);
  InPacket packet(5, std::span<const std::uint8_t>(body.Body().data(), body.Body().size()));
  PacketReceiver::ReceivePacket(packet);
  env.engine.pump.Frame();
  ASSERT_NE(UserManager::Instance(), nullptr);
  EXPECT_EQ(UserManager::Instance()->World(), 12);
  EXPECT_FLOAT_EQ(UserManager::Instance()->X(), 100.5f);
  EXPECT_EQ(loads, std::vector<int>{SceneID::Gameplay});
}

TEST_F(CharacterSceneTest, DropFocusAndPauseInBothScenes) {
  std::vector<std::pair<std::uint16_t, std::uint8_t>> sent;
  auto sink = OutPacket::SetGameServerSink([&](OutPacket&& p) {
    sent.emplace_back(p.Code(), utilities_test::BodyOf(p).GetUInt8());
  });
  for (int id : {SceneID::CharacterSelect, SceneID::CharacterCreate}) {
    SCOPED_TRACE(id);
    loads.clear();
    sent.clear();
    // The two branches yield different pointer types, so one is cast to the base to give the
    // conditional a common type.
    CommonScene* scene = id == SceneID::CharacterSelect
                             ? static_cast<CommonScene*>(MakeScene<CharacterSelectScene>(id, "CharacterSelect"))
                             : MakeScene<CharacterCreateScene>(id, "CharacterCreate");
    ASSERT_NE(scene, nullptr);
    NetworkManager::OnDisconnect().Raise();
    env.engine.pump.Frame();
    EXPECT_EQ(loads, std::vector<int>{SceneID::Login});

    env.app.SetFocused(false);
    env.app.SetPaused(true);
    env.app.SetFocused(true);
    // Focus goes out as 50 and pause as 51, with 1 for focus gained or paused. The order of the
    // packets must follow the order of the changes.
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{50, 0}, {51, 1}, {50, 1}}));

    sent.clear();
    scene->HandleApplicationQuitting();
    env.app.SetFocused(false);
    EXPECT_TRUE(sent.empty()) << "nothing while quitting";
    engine::Destroy(scene->GetGameObject());
    // The frame lets the destruction take effect. Focus and pause are set back after it, so the
    // next scene starts focused and not paused.
    env.engine.pump.Frame();
    env.app.SetFocused(true);
    env.app.SetPaused(false);
  }
}

TEST_F(CharacterSceneTest, ClassChangePreviewKeepsItsPositionWithoutOne) {
  MakeScene<CharacterCreateScene>(5, "CharacterCreate");
  engine::GameObject* holder = engine::GameObject::Create("ClassPreview");
  auto* preview = holder->AddComponent<ChangeClassPreview>();
  ASSERT_NE(preview->Player(), nullptr);
  ASSERT_NE(preview->TargetPlayer(), nullptr);
  EXPECT_TRUE(preview->Player()->IsPreview);

  auto data = [](std::uint8_t classId) {
    // The first byte is the class id, and the animation follows after five bytes.
    std::vector<std::uint8_t> bytes{classId, 0, 1, 1, 0};
    auto animation = Animation("Idle01");
    bytes.insert(bytes.end(), animation.begin(), animation.end());
    return bytes;
  };
  nlohmann::json first = {{"Data", data(2)}, {"Position", {{"X", 1.0}, {"Y", 0.0}, {"Z", 2.0}}}};
  ASSERT_TRUE(page->Raise("client:gs.change_class.preview", first.dump()));
  EXPECT_EQ(preview->Player()->ClassData().Id, 2);
  EXPECT_EQ(preview->Player()->GetTransform()->LocalPosition(), glm::vec3(1.0f, 0.0f, 2.0f));

  // A null position means keep: this payload changes the class and leaves the preview at 1, 0, 2.
  nlohmann::json second = {{"Data", data(3)}, {"Position", nullptr}};
  ASSERT_TRUE(page->Raise("client:gs.change_class.preview", second.dump()));
  EXPECT_EQ(preview->Player()->ClassData().Id, 3);
  EXPECT_EQ(preview->Player()->GetTransform()->LocalPosition(), glm::vec3(1.0f, 0.0f, 2.0f));

  ASSERT_TRUE(page->Raise("client:gs.change_class.preview_target", second.dump()));
  EXPECT_EQ(preview->TargetPlayer()->ClassData().Id, 3);

  nlohmann::json wide = {{"Data", data(3)}, {"Position", nullptr}};
  // 300 cut to a byte would be 44; the target has to keep class 3 from the payload before.
  wide["Data"][0] = 300;
  ASSERT_TRUE(page->Raise("client:gs.change_class.preview_target", wide.dump()));
  EXPECT_EQ(preview->TargetPlayer()->ClassData().Id, 3) << "a byte of 300 does not read";
}

TEST_F(CharacterSceneTest, ClassChangePreviewBindingsGoWithThePreview) {
  // The character-create scene as the program builds it, its page not yet
  // ready for bindings: the preview's registrations wait in its queue.
  auto* scene = LoadProgramScene<CharacterCreateScene>(SceneID::CharacterCreate);
  ASSERT_NE(scene, nullptr);
  engine::HtmlNativeView* native = scene->View()->NativeView();
  const std::size_t queued = scene->QueuedRegistrationCount();
  engine::GameObject* early = engine::GameObject::Create("EarlyPreview");
  early->AddComponent<ChangeClassPreview>();
  // One preview adds two registrations, one for each of its events. They have to leave the queue
  // with it, or the page would later be bound to a destroyed object.
  EXPECT_EQ(scene->QueuedRegistrationCount(), queued + 2);
  engine::DestroyImmediate(early);
  EXPECT_EQ(scene->QueuedRegistrationCount(), queued);
  Up();
  const std::size_t own = native->BindingCount();
  EXPECT_EQ(native->BindingCount("client:gs.change_class.preview"), 0u);

  // Bound while it lives, gone with it, and not bound again by a reload.
  engine::GameObject* holder = engine::GameObject::Create("ClassPreview");
  holder->AddComponent<ChangeClassPreview>();
  EXPECT_EQ(native->BindingCount(), own + 2);
  engine::DestroyImmediate(holder);
  ASSERT_EQ(native->BindingCount(), own);
  // The scene's own list is checked as well as the page's, because an entry left in it could be
  // bound again by the reload.
  EXPECT_EQ(scene->RegisteredEventCount(), own);
  CommonScene::Reload();
  Bindings();
  Loaded();
  ASSERT_EQ(native->BindingCount(), own);
  nlohmann::json preview = {{"Data", std::vector<std::uint8_t>{2, 0, 1, 1, 0}}, {"Position", nullptr}};
  // No preview lives here, so the events must pass without raising an error.
  EXPECT_TRUE(page->Raise("client:gs.change_class.preview", preview.dump()));
  EXPECT_TRUE(page->Raise("client:gs.change_class.preview_target", preview.dump()));
  EXPECT_TRUE(env.engine.errors.Empty());
}

}  // namespace
