// The component types templates name: registered by the program's own
// registration function, in every build (the optimised one included).

#include "shell/game_components.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle_cache.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"

namespace {

// The names templates in bundles and scenes use: content depends on them, so
// a type that is renamed or left unregistered breaks it.
const char* const TEMPLATE_TYPE_NAMES[] = {
    // engine
    "Graphic", "TextLabel", "Image", "CanvasGroup", "SpriteDisplay", "Animator", "ParticleSystem", "Camera",
    "HtmlView", "HtmlUISystem", "MeshRenderer", "SkinnedMeshRenderer",
    // core
    "ButtonQuest", "FontMaker", "GameplaySettings", "ScreenshotSimple", "PoolReference", "GlobalSettings",
    "SwitchEvent", "ToggleEvent", "SceneLoader", "PlatformContent",
    // network
    "NetworkDispatcher", "NetworkManager", "ConnectServerService",
    // content
    "AssetLoader",
    // units
    "WorldPlayer", "CharacterPreview", "Equipment", "BoneReference", "BoneRemap", "BoneStorage", "AutoAttackProc",
    "MainCamera", "CameraFollow", "CameraZoom", "CameraBeat", "CameraShake", "ShakeIt", "BeatIt", "LookAtCamera",
    // skills
    "PostProcessing", "Follow", "AudioManager",
    // shell
    "CommonScene", "HtmlViewUpdater", "ExternalURL", "LoginScene", "UpdateManager", "CharacterSelectScene",
    "CharacterCreateScene", "ChangeClassPreview", "ProgressBar", "FirstSceneButton", "WorldScene",
    "PowerSaveCameraController", "InputHandler", "CursorHandler",
};

// Looks up each listed name, makes a component through the record found, and parses a
// one-component template that uses the name. The body registers nothing itself, so the types must
// be known by the time TestEngine has been built.
TEST(GameComponents, EveryNameTemplatesUseParsesAndMakesItsOwnType) {
  testkit::TestEngine engine;
  for (const char* name : TEMPLATE_TYPE_NAMES) {
    SCOPED_TRACE(name);
    const engine::ComponentType* type = engine::ComponentTypes::Find(name);
    ASSERT_NE(type, nullptr);
    // Goes from name to record to C++ type and back. A class registered under two names could lead
    // back to only one of its records, so the other name would fail here.
    EXPECT_EQ(engine::ComponentTypes::Find(type->Type()), type) << "one name per type";
    auto made = type->Create();
    ASSERT_TRUE(made);
    // typeid of the dereferenced pointer gives the class of the object really made, so a factory
    // that builds a different component type is caught.
    EXPECT_EQ(typeid(*made), type->Type());
    // The extra braces make components an array holding one object. For Camera the text is
    // {"components":[{"type":"Camera"}],"name":"T"}.
    const nlohmann::json text = {{"name", "T"}, {"components", {{{"type", name}}}}};
    EXPECT_NO_THROW(engine::Template::Parse("t", text.dump()));
  }
  // Platform masks are read by name.
  EXPECT_NO_THROW(engine::Template::Parse(
      "t", R"({"name": "T", "components": [{"type": "PlatformContent", "fields": {"_platforms": ["Desktop", "Android"]}}]})"));
}

TEST(GameComponents, RegisteringAgainChangesNothing) {
  testkit::TestEngine engine;
  // auto takes a copy, so the list compared below is a snapshot from before the two further
  // registrations.
  const auto before = engine::ComponentTypes::Names();
  // The record's address is kept, not just its name: a second registration that replaced the
  // record would leave earlier pointers to it out of date.
  const engine::ComponentType* player = engine::ComponentTypes::Find("WorldPlayer");
  RegisterGameComponents();
  RegisterGameComponents();
  EXPECT_EQ(engine::ComponentTypes::Names(), before);
  EXPECT_EQ(engine::ComponentTypes::Find("WorldPlayer"), player);
}

TEST(GameComponents, EveryTemplateOfTheBuiltinBundleInstantiatesAndCopies) {
  testkit::TestEngine engine;
  auto bundle = engine::Bundles().BuiltinBundle();
  ASSERT_TRUE(bundle) << engine::Bundles().BuiltinBundlePath();
  // The check that this list is not empty matters, as the loop below would otherwise pass without
  // having tried a single template.
  const auto names = bundle->GetAllAssetNames(engine::AssetKind::Template);
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto objectTemplate = bundle->LoadAsset<engine::Template>(name);
    ASSERT_TRUE(objectTemplate);
    // The instance serves as the source for the copy, so both ways of building components are run
    // for each template.
    engine::GameObject* instance = objectTemplate->Instantiate();
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(engine::Instantiate(instance), nullptr) << "copies need every type registered too";
  }
  // Problems that are reported rather than returned as null show up only here, gathered over the
  // whole loop.
  EXPECT_TRUE(engine.errors.Empty()) << ::testing::PrintToString(engine.errors.Messages());
}

}  // namespace
