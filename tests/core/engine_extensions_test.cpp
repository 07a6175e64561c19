/*
 * Checks helper functions that act on engine objects and text, from component lookup, copying and
 * child search to icons, animation playback and string cleaning. Tests of engine objects share a
 * fixture with a live TestEngine: each builds small named objects through Make, calls a helper and
 * reads the result back from the object. Time passes only when a test pumps frames, which the
 * animation tests use to stop at exact moments. A derived fixture adds an animator and a
 * controller with two states. The text tests need no engine and work on plain strings.
 */
#include "core/util/engine_extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "engine/objects/game_object.h"
#include "engine/io/hash.h"
#include "testing/frame_pump.h"

namespace {

using engine::GameObject;
using engine::Transform;

class Marker : public engine::Component {};

class ExtensionsTest : public ::testing::Test {
 protected:
  GameObject* Make(const std::string& name, GameObject* parent = nullptr) {
    GameObject* go = GameObject::Create(name);
    // False means the child's local values are taken as they are and its world position is not
    // preserved.
    if (parent) go->GetTransform()->SetParent(parent->GetTransform(), false);
    return go;
  }
  testkit::TestEngine engine;
};

// Asking for Graphic finds the TextLabel, since a match on the base type is enough, and the search
// can start from the object or from one of its components. The cast gives the null a type, which
// selects the GameObject form.
TEST_F(ExtensionsTest, GetOrAddComponentAddsOnlyOnce) {
  GameObject* go = Make("thing");
  auto* first = EngineExtensions::GetOrAddComponent<engine::TextLabel>(go);
  EXPECT_EQ(EngineExtensions::GetOrAddComponent<engine::TextLabel>(go), first);
  EXPECT_EQ(EngineExtensions::GetOrAddComponent<engine::Graphic>(first), first) << "a derived component counts";
  EXPECT_EQ(go->GetComponents<engine::TextLabel>().size(), 1u);
  EXPECT_THROW(EngineExtensions::GetOrAddComponent<engine::TextLabel>(static_cast<GameObject*>(nullptr)), engine::Error);
}

// The 5 is kept as a local offset, so below a parent at 100 the copy stands at world x 105. A
// source without the wanted component and a null source both give null.
TEST_F(ExtensionsTest, CreateInstanceCopiesUnderTheParentOrGivesNull) {
  GameObject* original = Make("Label");
  original->GetTransform()->SetPosition({5, 0, 0});
  original->AddComponent<engine::TextLabel>()->SetText("copied");
  GameObject* parent = Make("Parent");
  parent->GetTransform()->SetPosition({100, 0, 0});

  auto* copy = EngineExtensions::CreateInstance<engine::TextLabel>(original, parent->GetTransform());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetGameObject(), original);
  EXPECT_EQ(copy->Text(), "copied");
  EXPECT_EQ(copy->GetTransform()->Parent(), parent->GetTransform());
  EXPECT_EQ(copy->GetTransform()->LocalPosition(), glm::vec3(5, 0, 0)) << "local placement, world position not kept";

  // Counted beforehand because a null result alone would not show whether a stray copy was left in
  // the scene.
  const std::size_t before = GameObject::All().size();
  EXPECT_EQ(EngineExtensions::CreateInstance<engine::CanvasGroup>(original, parent->GetTransform()), nullptr);
  EXPECT_EQ(GameObject::All().size(), before) << "the copy without the component is destroyed";
  EXPECT_EQ(EngineExtensions::CreateInstance<engine::TextLabel>(static_cast<const GameObject*>(nullptr), nullptr),
            nullptr);

  const engine::Template label = engine::Template::Parse(
      "label", R"({"name": "FromTemplate", "components": [{"type": "TextLabel", "fields": {"_text": "hi"}}]})");
  auto* made = EngineExtensions::CreateInstance<engine::TextLabel>(&label, parent->GetTransform());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Text(), "hi");
}

TEST_F(ExtensionsTest, SetStateFollowsEnabledAndDimsOnlyWhenAsked) {
  auto* group = Make("panel")->AddComponent<engine::CanvasGroup>();
  struct Case {
    bool enabled;
    bool alpha;
    float expectedAlpha;
  };
  // One group goes through all rows, so their order matters: the second leaves alpha at 0.3 and
  // the third expects 1.0, which shows that with dimming off the alpha is written back to full,
  // not left as it was.
  for (const Case& c : {Case{true, true, 1.0f}, Case{false, true, 0.3f}, Case{false, false, 1.0f}, Case{true, false, 1.0f}}) {
    EngineExtensions::SetState(group, c.enabled, c.alpha, 1.0f, 0.3f);
    EXPECT_EQ(group->Interactable(), c.enabled);
    EXPECT_EQ(group->BlocksRaycasts(), c.enabled);
    EXPECT_FLOAT_EQ(group->Alpha(), c.expectedAlpha) << c.enabled << c.alpha;
  }
}

TEST_F(ExtensionsTest, LabelTextIsWrittenOnlyWhenItDiffers) {
  auto* label = Make("label")->AddComponent<engine::TextLabel>();
  EngineExtensions::SetTextAndClear(label, "Downloading");
  EngineExtensions::SetTextAndClear(label, "Downloading");
  EXPECT_EQ(label->TextChanges(), 1);
  EngineExtensions::SetTextAndClear(label, "downloading");
  EXPECT_EQ(label->TextChanges(), 2) << "ordinal: case matters";
  EngineExtensions::Reset(label);
  EXPECT_EQ(label->Text(), "");
  EngineExtensions::SetTextAndClear(nullptr, "x");
}

TEST_F(ExtensionsTest, SetAlphaKeepsTheColourAndSetColorIsConstant) {
  auto* display = Make("sprite")->AddComponent<engine::SpriteDisplay>();
  display->SetColor({0.2f, 0.4f, 0.6f, 1.0f});
  EngineExtensions::SetAlpha(display, 0.5f);
  EXPECT_EQ(display->GetColor(), engine::Color(0.2f, 0.4f, 0.6f, 0.5f));

  auto* image = Make("image")->AddComponent<engine::Image>();
  image->SetColor({1, 0, 0, 1});
  EngineExtensions::SetAlpha(image, 0.0f);
  EXPECT_EQ(image->GetColor(), engine::Color(1, 0, 0, 0));

  auto* particles = Make("fx")->AddComponent<engine::ParticleSystem>();
  // Starts in two-colour mode so that the check covers the mode as well: SetColor has to replace
  // the whole start colour, not just one of its values.
  particles->SetStartColor({engine::ParticleColorMode::TwoColors, engine::Color::Black(), engine::Color::White()});
  EngineExtensions::SetColor(particles, {0, 1, 0, 1});
  EXPECT_EQ(particles->StartColor(), engine::ParticleStartColor::Constant({0, 1, 0, 1}));
}

TEST_F(ExtensionsTest, SetItemIconHidesTheDisplayUntilTheLoaderDeliversItOpaque) {
  std::vector<EngineExtensions::ItemIconRequest> requests;
  // This loader only records requests, which lets the test look at the display before the sprite
  // arrives and then play the loader's part itself.
  EngineExtensions::SetItemIconLoader([&](const EngineExtensions::ItemIconRequest& r) { requests.push_back(r); });
  auto* display = Make("icon")->AddComponent<engine::SpriteDisplay>();
  display->SetColor({1, 1, 1, 1});

  EngineExtensions::SetItemIcon(display, 7, 42, 2);
  EXPECT_FLOAT_EQ(display->GetColor().a, 0.0f) << "transparent while loading";
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].IconType, 7);
  EXPECT_EQ(requests[0].IconIndex, 42);
  EXPECT_EQ(requests[0].Version, 2u);
  EXPECT_TRUE(requests[0].IsAlpha);
  EXPECT_EQ(requests[0].SpriteRenderer.Get(), display);

  // What the loader does when the sprite arrives (frames later).
  engine.pump.Frames(3);
  auto texture = std::make_shared<engine::Texture2D>(4, 4);
  auto sprite = std::make_shared<engine::Sprite>("Item_7_42", texture);
  // The request holds a reference, not a plain pointer, so a display destroyed while loading can
  // be seen as null here and skipped.
  if (engine::SpriteDisplay* target = requests[0].SpriteRenderer.Get()) {
    target->SetSprite(sprite);
    // SetItemIcon left the alpha at 0 and does not come back to it; IsAlpha tells the loader that
    // restoring it is its job.
    if (requests[0].IsAlpha) EngineExtensions::SetAlpha(target, 1.0f);
  }
  EXPECT_EQ(display->GetSprite(), sprite);
  EXPECT_FLOAT_EQ(display->GetColor().a, 1.0f);
}

TEST_F(ExtensionsTest, SetItemIconWithoutLoaderStaysTransparent) {
  auto* display = Make("icon")->AddComponent<engine::SpriteDisplay>();
  EngineExtensions::SetItemIcon(display, 1, 1, 1);
  EXPECT_FLOAT_EQ(display->GetColor().a, 0.0f);
  EngineExtensions::SetItemIcon(nullptr, 1, 1, 1);
}

// Direct children are tried before anything deeper, so the root's own Target wins although A,
// created earlier, holds one too. Starting at A finds the deep one. Names are case-sensitive.
TEST_F(ExtensionsTest, ChildSearchPrefersDirectChildrenOverEarlierDeeperNamesakes) {
  GameObject* root = Make("Root");
  GameObject* a = Make("A", root);
  GameObject* deep = Make("Target", a);
  GameObject* b = Make("B", root);
  GameObject* direct = Make("Target", root);
  GameObject* deeper = Make("Only", Make("C", b));

  EXPECT_EQ(EngineExtensions::GetChild(root->GetTransform(), "Target"), direct->GetTransform());
  EXPECT_EQ(EngineExtensions::GetChild(a->GetTransform(), "Target"), deep->GetTransform());
  EXPECT_EQ(EngineExtensions::GetChild(root->GetTransform(), "Only"), deeper->GetTransform());
  EXPECT_EQ(EngineExtensions::GetChild(root->GetTransform(), "Root"), nullptr) << "the start is not tested";
  EXPECT_EQ(EngineExtensions::GetChild(root->GetTransform(), "target"), nullptr);

  // Only direct children are listed, in the order they were attached: A, B, Target. The three
  // deeper nodes are left out.
  const auto childs = EngineExtensions::GetChilds(root->GetTransform());
  ASSERT_EQ(childs.size(), 3u);
  EXPECT_EQ(childs[0], a->GetTransform());
  EXPECT_EQ(childs[2], direct->GetTransform());
  EXPECT_EQ(EngineExtensions::GetHierarchyPath(deeper->GetTransform()), "Root/B/C/Only");

  EngineExtensions::SetChildsActive(root->GetTransform(), false);
  EXPECT_FALSE(a->ActiveSelf());
  EXPECT_FALSE(direct->ActiveSelf());
  EXPECT_TRUE(root->ActiveSelf());

  // DestroyChilds makes this reference read as null at once, while the child count is checked
  // after a frame. From then on the plain pointers to the children must not be used.
  engine::Ref<GameObject> keep(a);
  EngineExtensions::DestroyChilds(root->GetTransform());
  EXPECT_FALSE(keep);
  engine.pump.Frame();
  EXPECT_EQ(root->GetTransform()->ChildCount(), 0u);
}

struct NamedClip {
  std::string Name() const { return "Footsteps"; }
};

TEST_F(ExtensionsTest, ClipNamesAndFloors) {
  NamedClip clip;
  EXPECT_EQ(EngineExtensions::GetClipName(&clip), "Footsteps");
  EXPECT_EQ(EngineExtensions::GetClipName(static_cast<const NamedClip*>(nullptr)), std::nullopt);
  // Flooring goes towards minus infinity: -0.2 becomes -1, where a cast to int would give 0.
  EXPECT_EQ(EngineExtensions::ToFloor({1.7f, -0.2f}), glm::vec2(1.0f, -1.0f));
}

// ---- animation -------------------------------------------------------------------

class AnimationTest : public ExtensionsTest {
 protected:
  // The base fixture is built first, so the engine already exists here. The tests calculate with
  // the state lengths, above all the 0.5 s of Attack01.
  AnimationTest() {
    controller = engine.context.Assets().Create<engine::AnimatorController>("Knight");
    controller->AddState("Idle01", 2.0f, true).AddState("Attack01", 0.5f).AddParameter("Speed",
                                                                                      engine::AnimatorParameterType::Float);
    animator = Make("knight")->AddComponent<engine::Animator>();
    animator->SetController(controller);
  }
  // Records name a state by hash, so the text has to match a state added to the controller. The
  // flag makes playback ignore a normalized start.
  AnimationData Record(const std::string& state, float speed, bool fixedTime = false) {
    AnimationData d;
    d.AnimationHash = engine::StateNameHash(state);
    d.Speed = speed;
    if (fixedTime) d.Flags.Add(AnimationData::FLAG_FIXED_TIME);
    return d;
  }
  engine::AnimatorController* controller = nullptr;
  engine::Animator* animator = nullptr;
};

TEST_F(AnimationTest, PlayAnimationDataSetsSpeedAndPlaysUntilFinished) {
  const AnimationData attack = Record("Attack01", 2.0f);
  EngineExtensions::PlayAnimationData(animator, &attack);
  EXPECT_FLOAT_EQ(animator->Speed(), 2.0f);
  EXPECT_TRUE(EngineExtensions::IsCurrentAnimation(animator, attack.AnimationHash));
  EXPECT_FALSE(EngineExtensions::IsAnimationFinished(animator, attack.AnimationHash));
  engine.pump.Frame(0.125);  // 0.25 s of animation at speed 2: half way
  EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo(0).normalizedTime, 0.5f);
  EXPECT_FALSE(EngineExtensions::IsAnimationFinished(animator, attack.AnimationHash));
  engine.pump.Frame(0.125);
  EXPECT_TRUE(EngineExtensions::IsAnimationFinished(animator, attack.AnimationHash));
  EXPECT_FALSE(EngineExtensions::IsCurrentAnimation(animator, engine::StateNameHash("Idle01")));

  EngineExtensions::PlayAnimationData(animator, nullptr);
  EXPECT_FLOAT_EQ(animator->Speed(), 2.0f) << "no record: nothing happens";
}

TEST_F(AnimationTest, NormalizedStartAndFixedTimeRecords) {
  const AnimationData idle = Record("Idle01", 1.0f);
  EngineExtensions::PlayAnimationData(animator, &idle, 0.75f);
  EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo(0).normalizedTime, 0.75f);

  const AnimationData fixed = Record("Attack01", 1.0f, true);
  EngineExtensions::PlayAnimationData(animator, &fixed, 0.9f);
  EXPECT_TRUE(EngineExtensions::IsCurrentAnimation(animator, fixed.AnimationHash));
  EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo(0).normalizedTime, 0.0f) << "fixed time ignores the start";

  // Playing the current state again without a start lets it play on.
  engine.pump.Frame(0.25);
  // The frame played 0.25 s of a 0.5 s state. A restart would put the time back to 0, so 0.5 shows
  // that it kept running.
  EngineExtensions::PlayAnimationData(animator, &fixed);
  EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo(0).normalizedTime, 0.5f);
}

// Playing on an animator without a controller has to pass quietly, and each query then answers
// false rather than failing; IsCurrentAnimation treats a null animator the same way.
TEST_F(AnimationTest, WithoutAControllerNothingIsCurrent) {
  auto* bare = Make("bare")->AddComponent<engine::Animator>();
  const AnimationData idle = Record("Idle01", 1.0f);
  EngineExtensions::PlayAnimationData(bare, &idle);
  EXPECT_FALSE(EngineExtensions::IsCurrentAnimation(bare, idle.AnimationHash));
  EXPECT_FALSE(EngineExtensions::IsAnimationFinished(bare, idle.AnimationHash));
  EXPECT_FALSE(EngineExtensions::IsCurrentAnimation(nullptr, idle.AnimationHash));

  EXPECT_TRUE(EngineExtensions::HasParam(animator, engine::StateNameHash("Speed")));
  EXPECT_FALSE(EngineExtensions::HasParam(animator, engine::StateNameHash("Jump")));
  EXPECT_FALSE(EngineExtensions::HasParam(bare, engine::StateNameHash("Speed")));

  // A destroyed controller reads as none.
  engine.context.Assets().Destroy(controller);
  EXPECT_FALSE(EngineExtensions::IsCurrentAnimation(animator, engine::StateNameHash("Idle01")));
}

// ---- text -----------------------------------------------------------------------

TEST(ExtensionsText, SanitizeKeepsUnicodeLettersAndDigitsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // One expected text is split into two literals because a hex escape takes in all hex digits that
  // follow it; joined, the 13 would become part of the last escape.
  const Case cases[] = {
      {"Pixel 7 Pro", "Pixel7Pro"},
      {"Galaxy S23+ (Ultra)", "GalaxyS23Ultra"},
      {"J\xC3\xBCrgen's \xC3\xA9t\xC3\xA9", "J\xC3\xBCrgens\xC3\xA9t\xC3\xA9"},       // Jürgen's été
      {"\xE5\xB0\x8F\xE7\xB1\xB3 13", "\xE5\xB0\x8F\xE7\xB1\xB3" "13"},                // 小米 13
      {"\xD9\xA3\xD9\xA4-x", "\xD9\xA3\xD9\xA4x"},                                     // Arabic-Indic digits
      {"ok\xF0\x9F\x98\x80!", "ok"},                                                   // emoji
      {"bad\xFF\xC3(", "bad"},                                                         // malformed bytes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineExtensions::SanitizeIsLetterOrDigit(c.in), c.out) << c.in;
}

// The CRLF endings must not end up in the values. The AssetFileHash: line also ends in the text
// Hash: with nothing after it, yet the digest from the line below has to be returned.
TEST(ExtensionsText, ManifestValues) {
  const std::string manifest =
      "ManifestFileVersion: 0\r\n"
      "CRC: 3405691582\r\n"
      "Hashes:\r\n"
      "  AssetFileHash:\r\n"
      "    Hash: 0123456789abcdef0123456789abcdef\r\n"
      "Empty:\n";
  EXPECT_EQ(EngineExtensions::GetManifestCRC(manifest), "3405691582");
  EXPECT_EQ(EngineExtensions::GetManifestHash(manifest), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(EngineExtensions::GetManifestValue(manifest, "Missing:"), "");
  EXPECT_EQ(EngineExtensions::GetManifestValue(manifest, "Empty:"), "") << "a label without value";
  EXPECT_EQ(EngineExtensions::GetManifestValue("", "Hash:"), "");
}

}  // namespace
