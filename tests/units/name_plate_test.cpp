/*
 * Pools reusable UI objects, fills in and lays out the plate carried over a unit, and turns
 * objects with the main camera, checking each result from outside. A plate reaches a test through
 * the pool: an idle copy or a fresh copy of the template is handed out, parented, and then given a
 * name, guild, team, health or dialog. Setters take effect at once, while following, dialog
 * timing, destruction and camera turning need pumped frames, so the order of calls and pumps
 * matters. The plate tests share a fixture that first gives the named pool its template; the pool
 * and camera tests each build their own engine.
 */
#include "units/name3d.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/assets/bundle.h"
#include "engine/assets/bundle_cache.h"
#include "engine/base/math.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/presentation/camera.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"
#include "tests/core/support/report_capture.h"
#include "tests/units/support/world_units.h"
#include "units/ui_camera_look.h"
#include "units/ui_pool.h"
#include "units/world_object_collider.h"
#include "world/guild_manager.h"
#include "world/vzn_character_world.h"

namespace {

using unittest::Near;

// A marker component that the plain test template lacks.
std::shared_ptr<const engine::Template> PlainTemplate() {
  return std::make_shared<engine::Template>(engine::Template::Parse("Plain", R"({"name": "Plain"})"));
}

// The default template holds nothing but a name, so a typed Get for Name3D on such a pool finds no
// component. Passing another template replaces that default.
UIPool* MakePool(const std::string& name, std::shared_ptr<const engine::Template> source = PlainTemplate()) {
  UIPool* pool = engine::Assets().Create<UIPool>(name);
  pool->SetTemplate(std::move(source));
  return pool;
}

// ---- UIPool -------------------------------------------------------------------

TEST(UIPoolQueue, IdleCopiesComeBackFirstInFirstOutAndDestroyedOnesAreSkipped) {
  testkit::TestEngine engine;
  UIPool* pool = MakePool("Plates");
  engine::GameObject* holder = engine::GameObject::Create("Holder");
  engine::GameObject* a = engine::GameObject::Create("A");
  engine::GameObject* b = engine::GameObject::Create("B");
  engine::GameObject* c = engine::GameObject::Create("C");
  // Give A a parent and a position of its own first, so the checks can tell that Add detaches an
  // object and that pooling leaves its local values alone.
  a->GetTransform()->SetParent(holder->GetTransform());
  a->GetTransform()->SetLocalPosition({1, 2, 3});
  for (engine::GameObject* go : {a, b, c}) pool->Add(go);
  EXPECT_EQ(a->GetTransform()->Parent(), nullptr);
  EXPECT_FALSE(a->ActiveSelf());
  EXPECT_EQ(pool->QueuedCount(), 3u);

  engine::GameObject* parent = engine::GameObject::Create("Parent");
  // The parent stands away from the origin so the two ways of parenting differ. Keeping local
  // values leaves A at local (1, 2, 3), which is world (11, 2, 3); keeping the world position
  // would give local (-9, 2, 3) instead.
  parent->GetTransform()->SetPosition({10, 0, 0});
  EXPECT_EQ(pool->Get(parent->GetTransform()), a);
  EXPECT_TRUE(a->ActiveSelf());
  EXPECT_EQ(a->GetTransform()->Parent(), parent->GetTransform());
  // Local values kept, not the world position.
  EXPECT_TRUE(Near(a->GetTransform()->LocalPosition(), {1, 2, 3}));

  // B now heads the queue with C behind it. The frame lets the destruction finish before the next
  // Get, which has to drop the dead entry and go on to C in the same call, leaving the queue
  // empty.
  engine::Destroy(b);
  engine.pump.Frame();
  EXPECT_EQ(pool->Get(nullptr), c);  // b was destroyed at the front
  EXPECT_EQ(c->GetTransform()->Parent(), nullptr);
  EXPECT_EQ(pool->QueuedCount(), 0u);

  // Empty: a new copy of the template, under the parent.
  engine::GameObject* fresh = pool->Get(parent->GetTransform());
  // Assert rather than expect, because the lines below go through the pointer.
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, a);
  EXPECT_EQ(fresh->GetTransform()->Parent(), parent->GetTransform());
}

// A typed Get on an empty queue still makes a copy before it can look for the component. When the
// component is not there the caller gets null, and the copy goes into the queue instead of being
// left loose in the scene.
TEST(UIPoolQueue, GetOfAMissingComponentQueuesTheCopyDeactivated) {
  testkit::TestEngine engine;
  UIPool* pool = MakePool("Plates");
  EXPECT_EQ(pool->Get<Name3D>(nullptr), nullptr);
  ASSERT_EQ(pool->QueuedCount(), 1u);
  // This takes the one queued copy, not a new one. Its name is the template's own, with nothing
  // added to mark it as a copy.
  engine::GameObject* copy = pool->Get(nullptr);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Name(), "Plain");

  // With no template and nothing queued there is nothing to hand out: both forms of Get return
  // null and leave the queue empty.
  UIPool* empty = engine::Assets().Create<UIPool>("NoTemplate");
  EXPECT_EQ(empty->Get(nullptr), nullptr);
  EXPECT_EQ(empty->Get<Name3D>(nullptr), nullptr);
  EXPECT_EQ(empty->QueuedCount(), 0u);
}

TEST(UIPoolQueue, AddAllQueuesEveryChildInOrderAndLeavesTheParentEmpty) {
  testkit::TestEngine engine;
  UIPool* pool = MakePool("Rows");
  engine::GameObject* list = engine::GameObject::Create("List");
  std::vector<engine::GameObject*> rows;
  for (const char* name : {"R0", "R1", "R2"}) {
    rows.push_back(engine::GameObject::Create(name));
    rows.back()->GetTransform()->SetParent(list->GetTransform());
  }
  // Adding a child detaches it, so the parent's child list shrinks while AddAll works through it.
  // Every row still has to be queued, and in child order. A null parent is accepted and adds
  // nothing.
  pool->AddAll(list->GetTransform());
  pool->AddAll(nullptr);
  EXPECT_EQ(list->GetTransform()->ChildCount(), 0u);
  // Getting the rows back in the order R0, R1, R2 proves both the child order and the first-in,
  // first-out rule.
  for (engine::GameObject* row : rows) EXPECT_EQ(pool->Get(nullptr), row);
}

// The program's plate pool: the built-in bundle declares it and names the
// plate template, which a template field reaches by the pool's name.
TEST(UIPoolBuiltin, TheNamePlatePoolMakesWiredPlatesFromTheBuiltInBundle) {
  testkit::TestEngine engine;
  ASSERT_TRUE(engine::Bundles().BuiltinBundle());
  // FindOrCreate would also answer with a blank pool if the bundle declared none under this name.
  // The plate check below tells the two apart, since a pool without a template returns null.
  auto* pool = engine::Assets().FindOrCreate<UIPool>(UIPool::NAME_PLATE_POOL);
  Name3D* plate = pool->Get<Name3D>(nullptr);
  ASSERT_TRUE(plate);
  // Other code reads these fields directly, so each must already point at its part when the plate
  // leaves the pool.
  EXPECT_TRUE(plate->NameText && plate->GuildText && plate->DialogText);
  EXPECT_TRUE(plate->GuildEmblem && plate->HPFill && plate->ElementalAttribute);
  EXPECT_TRUE(plate->DialogBox && plate->DialogSprite && plate->_questMarkerRenderer && plate->CameraLook);
  // The name still leads to the same pool object after a plate has been made from it.
  EXPECT_EQ(engine::Assets().Find<UIPool>(UIPool::NAME_PLATE_POOL), pool);
}

// ---- Name3D ---------------------------------------------------------------------

TEST(Name3DTitle, FormatsOnlyArgumentZeroAndTakesEverythingElseLiterally) {
  struct Case {
    const char* title;
    bool valid;
    const char* text;
  };
  // Doubled braces stand for one literal brace, so "{{{0}}}" reads as a literal "{", the argument,
  // and a literal "}". A width pads to the left and a negative one to the right: "{0,5}" turns Bob
  // into two spaces and Bob. A format part such as ":x" has no effect on text. Refused are other
  // or missing indexes, unpaired braces, a space before the index, an empty or huge width, and a
  // brace inside the format part.
  const Case cases[] = {
      {"{0}", true, "Bob"},
      {"[{0}]", true, "[Bob]"},
      {"<{0}> the Brave", true, "<Bob> the Brave"},
      {"{{0}}", true, "{0}"},
      {"{{{0}}}", true, "{Bob}"},
      {"%s %d %n {0}", true, "%s %d %n Bob"},
      {"{0,5}", true, "  Bob"},
      {"{0,-5}|", true, "Bob  |"},
      {"{0:x}", true, "Bob"},
      {"{00}{0}", true, "BobBob"},
      {"no name", true, "no name"},
      {"{1}", false, ""},
      {"{0", false, ""},
      {"0}", false, ""},
      {"{", false, ""},
      {"{}", false, ""},
      {"{-1}", false, ""},
      {"{ 0}", false, ""},
      {"{0,}", false, ""},
      {"{0,99999999}", false, ""},
      {"{0:{}", false, ""},
  };
  for (const Case& c : cases) {
    // The output starts with a known text so that a refused title can be seen to leave it exactly
    // as it was, with no half-built result.
    std::string out = "untouched";
    EXPECT_EQ(Name3D::FormatTitle(c.title, "Bob", out), c.valid) << c.title;
    EXPECT_EQ(out, c.valid ? c.text : "untouched") << c.title;
  }
  // The name is an argument, never a format.
  std::string out;
  // This name holds an item and a stray brace that would be refused in a title. It comes out
  // unchanged because inserted text is not scanned again.
  ASSERT_TRUE(Name3D::FormatTitle("[{0}]", "{1}%s}", out));
  EXPECT_EQ(out, "[{1}%s}]");
}

// A plate from the program's pool, parented under an object.
class Plates : public ::testing::Test, public unittest::WorldUnits {
 protected:
  // The unit content set replaces the built-in bundle; the plate is the program's.
  Plates() {
    // The base classes are constructed before this body runs, so the engine and the unit content
    // are in place when the pool is looked up. The pool keeps making plates from this template
    // after the local bundle handle has gone.
    auto builtin = engine::AssetBundle::LoadFromFile(CLIENT_BINARY_DIR "/builtin.bundle");
    engine::Assets().FindOrCreate<UIPool>(UIPool::NAME_PLATE_POOL)->SetTemplate(
        builtin->LoadAsset<engine::Template>("NamePlate"));
  }
  // EXPECT is used because the ASSERT macros return from the function without a value and so
  // cannot stand in one that returns a pointer.
  Name3D* Plate(engine::Transform* parent = nullptr) {
    auto* pool = engine::Assets().FindOrCreate<UIPool>(UIPool::NAME_PLATE_POOL);
    Name3D* plate = pool->Get<Name3D>(parent);
    EXPECT_TRUE(plate);
    return plate;
  }
  // This reads the part's own active flag, so an inactive parent would not change the answer.
  static bool Shown(const engine::Component* part) { return part->GetGameObject()->ActiveSelf(); }
  static float LocalY(const engine::Component* part) { return part->GetTransform()->LocalPosition().y; }
};

TEST_F(Plates, AHostileTitleIsReportedWithoutItsTextAndThePlainNameShows) {
  Name3D* plate = Plate();
  plate->SetName("Bob");
  // The title is applied to the name already set, so the text changes without another SetName.
  plate->SetTitle("[{0}]");
  EXPECT_EQ(plate->NameText->Text(), "[Bob]");
  // Clearing here makes the count below belong to the refused title alone.
  reports.Clear();
  plate->SetTitle("{1} secret");
  EXPECT_EQ(plate->NameText->Text(), "Bob");
  ASSERT_EQ(reports.Count(), 1u);
  // The report may say that a title was refused, but neither its text nor its attached data may
  // repeat the title.
  for (const auto& report : reports.Reports()) {
    EXPECT_EQ(report.text.find("secret"), std::string::npos);
    EXPECT_EQ(report.data.find("secret"), std::string::npos);
  }
  // An empty name gives an empty text even while the refused title is the last one set.
  plate->SetName("");
  EXPECT_EQ(plate->NameText->Text(), "");
}

TEST_F(Plates, DisplayFlagsStackHealthNameAndGuildFromTheBottom) {
  Name3D* plate = Plate();
  engine::Transform* hp = plate->HPTransform();
  // The expected heights are taken from the plate's own parts, so the template's sizes can change
  // without breaking the test. The bar's top has to be above zero, or the layouts with and without
  // health could not be told apart.
  const float hpTop = hp->LocalScale().y + hp->LocalPosition().y;
  const float nameHeight = plate->NameText->RectSize().y;
  const float guildHeight = plate->GuildText->RectSize().y;
  ASSERT_GT(hpTop, 0.0f);

  // Without a name the name stays hidden whatever the flag says.
  plate->SetDisplayName(true);
  EXPECT_FALSE(Shown(plate->NameText.Get()));
  plate->SetName("Bob");
  // The flag is given again because the earlier call was made while the name was still empty.
  plate->SetDisplayName(true);
  plate->SetDisplayHP(true);
  GuildInfo guild(4);
  guild.Name = "Wolves";
  // No call has set the guild flag yet, so this also shows that a guild line appears by default
  // once there is a guild.
  plate->SetGuild(&guild, "");
  ASSERT_TRUE(Shown(plate->NameText.Get()) && Shown(plate->GuildText.Get()) && Shown(plate->HPFill.Get()));
  // Each part stands on the sum of the visible parts below it. With a bar top of 0.2 and two lines
  // each 0.5 high, the name would sit at 0.2, the guild at 0.7 and the dialog box at 1.2.
  EXPECT_FLOAT_EQ(LocalY(plate->NameText.Get()), hpTop);
  EXPECT_FLOAT_EQ(LocalY(plate->GuildText.Get()), hpTop + nameHeight);
  EXPECT_FLOAT_EQ(plate->DialogBox->LocalPosition().y, hpTop + nameHeight + guildHeight);

  // A hidden part takes no room: the name drops to 0 and the guild to one name height.
  plate->SetDisplayHP(false);
  EXPECT_FLOAT_EQ(LocalY(plate->NameText.Get()), 0.0f);
  EXPECT_FLOAT_EQ(LocalY(plate->GuildText.Get()), nameHeight);
  plate->SetDisplayName(false);
  plate->SetDisplayGuild(false);
  // The emblem goes with the guild line, and with nothing left below it the dialog box comes down
  // to 0.
  EXPECT_FALSE(Shown(plate->GuildEmblem.Get()));
  EXPECT_FLOAT_EQ(plate->DialogBox->LocalPosition().y, 0.0f);

  // Colours, health and element.
  plate->SetNameColor({engine::Color(1, 0, 0), engine::Color(0, 0, 1)});
  const auto gradient = plate->NameText->VertexGradient();
  EXPECT_TRUE(plate->NameText->VertexGradientEnabled());
  EXPECT_EQ(gradient.topLeft, engine::Color(1, 0, 0));
  EXPECT_EQ(gradient.topRight, engine::Color(1, 0, 0));
  EXPECT_EQ(gradient.bottomLeft, engine::Color(0, 0, 1));
  EXPECT_EQ(gradient.bottomRight, engine::Color(0, 0, 1));
  // Health is given in percent and the material takes a fraction, so 45 becomes 0.45.
  plate->SetHP(45);
  EXPECT_FLOAT_EQ(plate->HPFill->Material()->GetFloat(Name3D::FILL_RATE), 0.45f);
  // The icons of the scene's element table: attribute 3 shows icon 2.
  engine::GameObject* icons = engine::GameObject::Create("Icons");
  // The object stays inactive while its icons are filled in, so the component first becomes active
  // with a complete table.
  icons->SetActive(false);
  auto* table = icons->AddComponent<VZN_CharacterWorld>();
  for (int i = 0; i < 5; ++i) table->ElementalAttributeTexture.push_back(std::make_shared<engine::Texture2D>(1, 1));
  icons->SetActive(true);
  plate->SetElementalAttribute(3);
  EXPECT_TRUE(Shown(plate->ElementalAttribute.Get()));
  EXPECT_EQ(plate->ElementalAttribute->Material()->GetTexture(Name3D::BASE_MAP), table->ElementalAttributeTexture[2]);
  // Elements count from 1 and the table from 0, so five icons serve 1 to 5. Zero is no element, 6
  // is one past the table and 255 is the largest value the byte can hold; each must hide the icon
  // without reading the table. The cast makes the failure message print a number instead of a
  // character.
  for (std::uint8_t notElement : {0, 6, 255}) {
    plate->SetElementalAttribute(notElement);
    EXPECT_FALSE(Shown(plate->ElementalAttribute.Get())) << int(notElement);
  }
  plate->SetQuestMarkerState(true, 12);
  EXPECT_TRUE(plate->_questMarkerRenderer->Enabled());
  plate->SetQuestMarkerState(false, 12);
  EXPECT_FALSE(plate->_questMarkerRenderer->Enabled());
}

TEST_F(Plates, ATeamLabelOverridesTheGuildUntilItEnds) {
  Name3D* plate = Plate();
  GuildInfo guild(4);
  guild.Name = "Wolves";
  guild.EmblemTexture = std::make_shared<engine::Texture2D>(2, 2);
  // The second argument is joined to the guild name with a dash. When it is empty the dash goes
  // too, leaving just "<Wolves>".
  plate->SetGuild(&guild, "North");
  EXPECT_EQ(plate->GuildText->Text(), "<Wolves - North>");
  EXPECT_EQ(plate->GuildEmblem->Material()->GetTexture(Name3D::BASE_MAP), guild.EmblemTexture);
  plate->SetGuild(&guild, "");
  EXPECT_EQ(plate->GuildText->Text(), "<Wolves>");

  // An empty team name on a plate that never had a team changes nothing.
  plate->SetTeam(engine::Color(0, 1, 0), "", nullptr);
  EXPECT_EQ(plate->GuildText->Text(), "<Wolves>");
  EXPECT_TRUE(Shown(plate->GuildText.Get()));

  GuildEmblem emblem;
  emblem.Width = 2;
  emblem.Height = 2;
  // The braces in the team name must come out as they are: unlike a title, a team name is not a
  // format.
  plate->SetTeam(engine::Color(0, 1, 0), "Red {0}", &emblem);
  EXPECT_TRUE(plate->IsTeam());
  EXPECT_EQ(plate->GuildText->Text(), "<Red {0}>");
  EXPECT_EQ(plate->GuildText->GetColor(), engine::Color(0, 1, 0));
  // The team's emblem arrives as a size and data, not as a texture, so the plate has to make a
  // texture of its own, different from the guild's.
  const auto teamTexture = plate->GuildEmblem->Material()->GetTexture(Name3D::BASE_MAP);
  ASSERT_TRUE(teamTexture);
  EXPECT_NE(teamTexture, guild.EmblemTexture);
  // While the team lasts, neither a guild, nor the loss of one, nor a guild colour may change what
  // is shown.
  plate->SetGuild(&guild, "");
  plate->SetGuild(nullptr, "");
  plate->SetGuildColor(engine::Color(1, 1, 0));
  EXPECT_EQ(plate->GuildText->Text(), "<Red {0}>");
  EXPECT_EQ(plate->GuildText->GetColor(), engine::Color(0, 1, 0));

  // The last guild call gave none, so ending the team does not bring "<Wolves>" back: the line is
  // empty and hidden.
  plate->SetTeam(engine::Color(0, 1, 0), "", nullptr);
  EXPECT_FALSE(plate->IsTeam());
  EXPECT_EQ(plate->GuildText->Text(), "");
  EXPECT_FALSE(Shown(plate->GuildText.Get()));
}

TEST_F(Plates, ABubbleClosesOnTheFirstFrameItsGameTimeIsUpAndANewOneRestartsIt) {
  engine::GameObject* carrier = engine::GameObject::Create("Carrier");
  Name3D* plate = Plate(carrier->GetTransform());
  // The plate needs a living object to follow here, because frames are pumped and a plate goes
  // away with the object it follows.
  plate->ToFollow = engine::Ref<ObjectBase>(Creature(7, 10, 10));
  plate->SetDialog("Hello there", 3, engine::Color(1, 1, 0));
  ASSERT_TRUE(plate->IsDialogShown());
  EXPECT_EQ(plate->DialogText->Text(), "Hello there");
  EXPECT_EQ(plate->DialogText->GetColor(), engine::Color(1, 1, 0));
  // This frame already counts toward the three seconds. It is also needed before the size can be
  // checked, since the box is fitted at the end of a frame and not in SetDialog.
  engine.pump.Frame(0.1);
  // Sized to the text at the end of the frame.
  const glm::vec2 size = plate->DialogText->RenderedSize() + plate->DialogPadding;
  // Wider than the padding alone means that the text itself was measured.
  EXPECT_GT(size.x, plate->DialogPadding.x);
  EXPECT_EQ(plate->DialogSprite->Size(), size);

  engine.pump.RunFor(2.4, 0.1);  // 2.5 s
  EXPECT_TRUE(plate->IsDialogShown());
  plate->SetDialog("Again", 3, engine::Color::White());  // restarts the 3 s
  // By now 5.4 s have passed since the first bubble and 2.9 s since the second, so it is open only
  // if the time was restarted. The next 0.2 s bring it to 3.1 s. The 0.1 s margin on both sides
  // keeps rounding of the frame times out of the result.
  engine.pump.RunFor(2.9, 0.1);
  EXPECT_TRUE(plate->IsDialogShown());
  engine.pump.RunFor(0.2, 0.1);
  EXPECT_FALSE(plate->IsDialogShown());
  EXPECT_EQ(plate->DialogText->Text(), "");

  plate->SetDialog("Hi", 10, engine::Color::White());
  // An empty text closes the bubble at once, whatever duration comes with it.
  plate->SetDialog("", 10, engine::Color::White());
  EXPECT_FALSE(plate->IsDialogShown());
}

TEST_F(Plates, APlateRisesOverItsObjectAndGoesWithIt) {
  LoadMap();
  WorldCreature* creature = Creature(7, 10, 10);
  const float ground = creature->GetTransform()->Position().y;
  auto* shape = creature->GetGameObject()->AddComponent<engine::BoxCollider>();
  // A centre at 1 and a height of 2 make the box reach from 0 to 2 above the unit's origin, so its
  // top is 2 above the ground.
  shape->SetCenter({0, 1, 0});
  shape->SetSize({1, 2, 1});
  auto* collider = creature->GetGameObject()->AddComponent<WorldObjectCollider>();
  collider->BoxCollider = engine::Ref<engine::BoxCollider>(shape);
  collider->Collider = engine::Ref<engine::Collider>(shape);
  collider->ColliderType = WorldObjectCollider::BOX;
  creature->Collider = engine::Ref<WorldObjectCollider>(collider);  // as the unit templates name it

  Name3D* plate = Plate(creature->GetTransform());
  plate->ToFollow = engine::Ref<ObjectBase>(creature);
  engine.pump.Frame();
  // A creature's plate sits exactly at the collider's top; the extra offsets below are for
  // players.
  EXPECT_NEAR(plate->GetTransform()->Position().y, ground + 2.0f, 1e-4f);

  // Players: 2.3 over their top, 0.3 more on a mount that raises it, else 0.2 with wings.
  WorldPlayer* rider = Player(8, 20, 20);
  Name3D* riderPlate = Plate(rider->GetTransform());
  riderPlate->ToFollow = engine::Ref<ObjectBase>(rider);
  // The source is static and shared by all plates, so it has to be set back to null below, or
  // later tests would still see a mounted rider. The rider's top adds nothing here, so the local
  // heights are the bare offsets: 2.3 + 0.3 = 2.6 mounted, 2.3 on foot and 2.3 + 0.2 = 2.5 with
  // wings.
  Name3D::SetMountTypeSource([](const WorldUnit&) { return 2; });
  engine.pump.Frame();
  EXPECT_NEAR(riderPlate->GetTransform()->LocalPosition().y, 2.6f, 1e-5f);
  Name3D::SetMountTypeSource(nullptr);
  engine.pump.Frame();
  EXPECT_NEAR(riderPlate->GetTransform()->LocalPosition().y, 2.3f, 1e-5f);
  unittest::RecordFields wings;
  wings.slot = Name3D::WINGS_SLOT;
  wings.id = 1;
  rider->SetEquipmentData(unittest::MakeRecord(wings));
  engine.pump.Frame();
  EXPECT_NEAR(riderPlate->GetTransform()->LocalPosition().y, 2.5f, 1e-5f);

  // The followed object gone: the plate goes too.
  engine::Ref<engine::GameObject> plateObject(plate->GetGameObject());
  // Detach the plate first. As a child it would be destroyed along with the creature, and the test
  // would say nothing about following.
  plate->GetTransform()->SetParent(nullptr);
  engine::Destroy(creature->GetGameObject());
  // Two frames leave time for the creature to go and for the plate to notice and go after it.
  engine.pump.Frames(2);
  EXPECT_FALSE(plateObject);
}

// ---- UICameraLook ------------------------------------------------------------------

TEST(UICameraLookTurn, TheObjectTakesTheMainCamerasForwardAfterTheUpdates) {
  testkit::TestEngine engine;
  engine::GameObject* plate = engine::GameObject::Create("Plate");
  plate->AddComponent<UICameraLook>();
  engine.pump.Frame();
  EXPECT_TRUE(Near(plate->GetTransform()->Forward(), engine::VECTOR_FORWARD));  // no camera: unchanged

  engine::GameObject* view = engine::GameObject::Create("View");
  // The component finds its camera by this tag, and it has to pick up one that appears after its
  // own first frame.
  view->SetTag(engine::Camera::MAIN_CAMERA_TAG);
  view->AddComponent<engine::Camera>();
  view->GetTransform()->SetEulerAngles({30, 120, 0});
  engine.pump.Frame();
  // The plate takes the camera's direction and does not aim at its position, so equal forwards are
  // right wherever the two stand.
  EXPECT_TRUE(Near(plate->GetTransform()->Forward(), view->GetTransform()->Forward()));
}

}  // namespace
