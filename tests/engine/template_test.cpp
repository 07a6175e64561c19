/*
 * Checks object templates from JSON text to live objects. RegisterTestTypes makes the component
 * and enum names known, Template::Parse checks the text against them, and Instantiate builds the
 * tree, resolves references and runs Awake. The PLAYER text is the shared sample: one test
 * instantiates it, another clones the result. Further tests feed in faulty or oversized text and
 * expect an engine::Error. The last test works on the data asset registry that templates draw
 * named assets from, and which belongs to the running engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"

namespace {

// The gap at 1 is deliberate use: the bad-template table sends the number 1 and expects it to be
// refused, so giving 1 a name would break that case.
enum class Mode { Walk = 0, Ride = 2 };
// Each value is its own bit, so a list of names can be combined into one field: Android and IOS
// give 2 | 4 = 6.
enum class Platforms : unsigned { Desktop = 1, Android = 2, IOS = 4 };

class Channel : public engine::DataAsset {
 public:
  int raised = 0;
};

// The component that references in the other types point at. Its hp field shows whether the
// referenced component was already filled in when the reference was followed.
class Target : public engine::Component {
 public:
  int hp = 0;
  static void Describe(engine::TypeBuilder<Target>& type) { type.Field("hp", &Target::hp); }
};

// A base with its own fields, described for any derived type.
class Unit : public engine::Component {
 public:
  // Templated on the derived type because the builder belongs to that type. Everything passes its
  // own TypeBuilder, and the inherited field is then listed among the fields of Everything; Unit
  // itself is not registered.
  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("_name", &Unit::_name);
  }
  std::string _name;
};

// Holds one field for each kind of value a template can set: numbers, vectors, colour, enums,
// references to a component, transform, object or asset, and lists. A new kind needs a member, a
// line in Describe, an entry in PLAYER and a check in the first test.
class Everything : public Unit {
 public:
  static void Describe(engine::TypeBuilder<Everything>& type) {
    Unit::Describe(type);
    type.Field("_count", &Everything::_count)
        .Field("_small", &Everything::_small)
        .Field("_speed", &Everything::_speed)
        .Field("_flag", &Everything::_flag)
        .Field("_offset", &Everything::_offset)
        .Field("_uv", &Everything::_uv)
        .Field("_turn", &Everything::_turn)
        .Field("_tint", &Everything::_tint)
        .Field("_mode", &Everything::_mode)
        .Field("_platforms", &Everything::_platforms)
        .Field("_target", &Everything::_target)
        .Field("_head", &Everything::_head)
        .Field("_self", &Everything::_self)
        .Field("_channel", &Everything::_channel)
        .Field("_ids", &Everything::_ids)
        .Field("_points", &Everything::_points);
  }
  // What Awake saw: fields and references are in place before it runs.
  bool awakeSawFields = false;
  // Counted rather than flagged, so that a second Awake on the same instance would show.
  int awakeCount = 0;

  int _count = 0;
  std::uint8_t _small = 0;
  float _speed = 0;
  bool _flag = false;
  glm::vec3 _offset{0};
  glm::vec2 _uv{0};
  // The glm constructor takes w first, so this is the identity rotation.
  glm::quat _turn{1, 0, 0, 0};
  engine::Color _tint;
  Mode _mode = Mode::Walk;
  Platforms _platforms = Platforms::Desktop;
  engine::Ref<Target> _target;
  engine::Ref<engine::Transform> _head;
  engine::Ref<engine::GameObject> _self;
  engine::Ref<Channel> _channel;
  std::vector<int> _ids;
  std::vector<engine::Ref<engine::GameObject>> _points;

 protected:
  void Awake() override {
    ++awakeCount;
    // The order matters: _target is tested before it is followed. The hp of 50 is set on Head, two
    // levels below, so a true result means that the fields of the whole tree were written before
    // this Awake ran, not just those of its own object.
    awakeSawFields = _count == 3 && _target && _target->hp == 50;
  }
};

// Left out of RegisterTestTypes, so the engine has no description of it; the clone test relies on
// that to make a copy fail.
class Unregistered : public engine::Component {};

// Runs from the fixture's constructor, thus once per test. In one process the same names are
// registered again and again, so registration has to accept repeats.
void RegisterTestTypes() {
  engine::ComponentTypes::Register<Target>("TemplateTest.Target");
  engine::ComponentTypes::Register<Everything>("TemplateTest.Everything");
  engine::RegisterEnum<Mode>({{"Walk", Mode::Walk}, {"Ride", Mode::Ride}});
  // Platforms alone is registered with the extra true, and it is the enum that PLAYER gives as a
  // list of names.
  engine::RegisterEnum<Platforms>(
      {{"Desktop", Platforms::Desktop}, {"Android", Platforms::Android}, {"IOS", Platforms::IOS}}, true);
}
// Four objects: Player, Body, Head and Extra. Reference paths such as Body/Head start below the
// template's root, not at the object that holds the field. Head is inactive and the Target on
// Extra is disabled, so both switches differ from their usual state. Many checks below repeat
// these values, so change them together.
const char* PLAYER = R"({
  "name": "Player",
  "tag": "Player",
  "layer": 10,
  "transform": {"position": [1, 2, 3], "rotation": [0, 90, 0], "scale": 2},
  "components": [{
    "type": "TemplateTest.Everything",
    "fields": {
      "_name": "hero", "_count": 3, "_small": 255, "_speed": 2.5, "_flag": true,
      "_offset": {"x": 1, "y": 2, "z": 3}, "_uv": [0.5, 0.25], "_turn": [0, 0, 0, 1],
      "_tint": "#FF000080", "_mode": "Ride", "_platforms": ["Android", "IOS"],
      "_target": {"ref": "Body/Head"}, "_head": {"ref": "Body/Head"}, "_self": {"ref": ""},
      "_channel": {"asset": "OnHit"}, "_ids": [1, 2, 3],
      "_points": [{"ref": "Body"}, null, {"ref": "Body/Head"}]
    }
  }],
  "children": [
    {"name": "Body", "children": [
      {"name": "Head", "active": false, "components": [{"type": "TemplateTest.Target", "fields": {"hp": 50}}]}
    ]},
    {"name": "Extra", "components": [{"type": "TemplateTest.Target", "enabled": false}]}
  ]
})";

class Templates : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the test engine already exists when the
  // types are registered.
  Templates() { RegisterTestTypes(); }
  testkit::TestEngine engine;
};

TEST_F(Templates, InstantiateSetsEveryKindOfFieldBeforeAwake) {
  engine::Template tmpl = engine::Template::Parse("player.json", PLAYER);
  EXPECT_EQ(tmpl.ObjectCount(), 4u);
  engine::GameObject* player = tmpl.Instantiate();
  auto* e = player->GetComponent<Everything>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->awakeSawFields);
  EXPECT_EQ(e->awakeCount, 1);
  EXPECT_EQ(player->Name(), "Player");
  EXPECT_EQ(player->Tag(), "Player");
  EXPECT_EQ(player->Layer(), 10);
  EXPECT_EQ(player->GetTransform()->LocalScale(), glm::vec3(2));
  // The angle has passed through a quaternion, so it is compared with a tolerance, unlike the
  // scale above.
  EXPECT_NEAR(player->GetTransform()->EulerAngles().y, 90.0f, 1e-3f);
  EXPECT_EQ(e->_name, "hero");
  // 255 is the largest value the byte can hold; the table of bad templates covers 256, the first
  // one past it.
  EXPECT_EQ(e->_small, 255);
  EXPECT_FLOAT_EQ(e->_speed, 2.5f);
  EXPECT_TRUE(e->_flag);
  EXPECT_EQ(e->_offset, glm::vec3(1, 2, 3));
  EXPECT_EQ(e->_uv, glm::vec2(0.5f, 0.25f));
  // The last two hex digits are alpha: 0x80 is 128, giving 128 / 255.
  EXPECT_EQ(e->_tint, engine::Color(1, 0, 0, 128 / 255.0f));
  EXPECT_EQ(e->_mode, Mode::Ride);
  EXPECT_EQ(static_cast<unsigned>(e->_platforms), 6u);
  engine::GameObject* head = player->GetTransform()->Find("Body/Head")->GetGameObject();
  EXPECT_EQ(e->_target.Get(), head->GetComponent<Target>());
  EXPECT_EQ(e->_head.Get(), head->GetTransform());
  EXPECT_EQ(e->_self.Get(), player);
  EXPECT_EQ(e->_channel.Get(), engine::Assets().Find<Channel>("OnHit"));
  EXPECT_EQ(e->_ids, (std::vector<int>{1, 2, 3}));
  // ASSERT rather than EXPECT, since the lines below index into the list.
  ASSERT_EQ(e->_points.size(), 3u);
  // A null entry becomes an empty reference and keeps its place, so the item after it is still
  // found at index 2.
  EXPECT_FALSE(e->_points[1]);
  EXPECT_EQ(e->_points[2].Get(), head);
  EXPECT_FALSE(head->ActiveSelf());
  EXPECT_FALSE(player->GetTransform()->Find("Extra")->GetGameObject()->GetComponent<Target>()->Enabled());

  // A second instance is independent and shares the data asset.
  engine::GameObject* again = tmpl.Instantiate(glm::vec3(5, 0, 0), engine::QUAT_IDENTITY);
  auto* e2 = again->GetComponent<Everything>();
  // References inside the tree are resolved anew for each instance, so the two must point at
  // different Head objects.
  EXPECT_NE(e2->_target.Get(), e->_target.Get());
  EXPECT_EQ(e2->_channel.Get(), e->_channel.Get());
  // The position passed in replaces the template's own (1, 2, 3) and is not added to it.
  EXPECT_EQ(again->GetTransform()->Position(), glm::vec3(5, 0, 0));
  // The test never creates OnHit itself: using the template brought it into being, and the second
  // instance found the same one by name.
  EXPECT_EQ(engine::Assets().FindAll<Channel>().size(), 1u);
}

TEST_F(Templates, InstantiateUnderAParentUsesLocalValuesAndItsScene) {
  engine::Template tmpl = engine::Template::Parse("t", R"({"name": "Item", "transform": {"position": [0, 1, 0]}})");
  auto* holder = engine::GameObject::Create("holder");
  holder->GetTransform()->SetPosition({10, 0, 0});
  // Puts the holder in the persistent scene before the item is made, so the scene check below can
  // tell the parent's scene from the default one.
  holder->DontDestroyOnLoad();
  engine::GameObject* item = tmpl.Instantiate(holder->GetTransform());
  EXPECT_EQ(item->GetTransform()->Parent(), holder->GetTransform());
  // The template's (0, 1, 0) is taken as local, so under a parent at (10, 0, 0) the world position
  // is (10, 1, 0).
  EXPECT_EQ(item->GetTransform()->Position(), glm::vec3(10, 1, 0));
  EXPECT_EQ(item->SceneId(), engine::PERSISTENT_SCENE);
}

TEST_F(Templates, BadTemplatesNameTheTemplateTheObjectAndTheField) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each message is a part of the expected text, so a case may leave out the prefix that earlier
  // cases cover. An object without a name appears as 'GameObject', a nested one as a path such as
  // 'A/B', and list items count from zero, so "x" in [1, "x"] is item 1. Two messages contain the
  // enum's qualified name; renaming Mode or moving it out of the unnamed namespace changes them.
  const Case cases[] = {
      {R"({"name": "A", "components": [{"type": "Nope"}]})", "template 'bad': object 'A': unknown component type 'Nope'"},
      {R"({"name": "A", "components": [{"type": "TemplateTest.Target", "fields": {"mana": 1}}]})",
       "template 'bad': object 'A': component 'TemplateTest.Target': no field 'mana'"},
      {R"({"name": "A", "children": [{"name": "B", "components": [{"type": "TemplateTest.Target", "fields": {"hp": "lots"}}]}]})",
       "template 'bad': object 'A/B', component 'TemplateTest.Target', field 'hp': expected a whole number, got string"},
      {R"({"components": [{"type": "TemplateTest.Everything", "fields": {"_small": 256}}]})",
       "template 'bad': object 'GameObject', component 'TemplateTest.Everything', field '_small': 256 is outside 0..255"},
      {R"({"components": [{"type": "TemplateTest.Everything", "fields": {"_mode": "Fly"}}]})",
       "field '_mode': 'Fly' is not a value of (anonymous namespace)::Mode"},
      {R"({"components": [{"type": "TemplateTest.Everything", "fields": {"_mode": 1}}]})",
       "field '_mode': 1 is not a value of (anonymous namespace)::Mode"},
      {R"({"components": [{"type": "TemplateTest.Everything", "fields": {"_target": {"ref": "Missing"}}}]})",
       "field '_target': no object at 'Missing' in this template"},
      {R"({"components": [{"type": "TemplateTest.Everything", "fields": {"_ids": [1, "x"]}}]})",
       "field '_ids': item 1: expected a whole number, got string"},
      {R"({"components": [{"type": "TemplateTest.Everything", "fields": {"_tint": "#12"}}]})",
       "field '_tint': '#12' is not a colour"},
      {R"({"layer": 40})", "object 'GameObject': 40 is outside 0..31"},
      {R"({"nmae": "typo"})", "unknown key 'nmae'"},
      {R"({"transform": {"position": [1, 2]}})", "transform 'position': expected 3 numbers"},
      {R"([1, 2])", "an object must be a JSON object"},
      {R"({"name": )", "template 'bad': invalid JSON"},
  };
  for (const Case& c : cases) {
    try {
      engine::Template::Parse("bad", c.json);
      // Reached when Parse did not throw; without it a wrongly accepted template would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const engine::Error& e) {
      EXPECT_EQ(e.Kind(), engine::ErrorKind::Argument);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(Templates, MissingComponentBehindAReferenceFailsAtInstantiationAndLeavesNothing) {
  // Parsing must succeed here, outside the try block: the object referred to exists, and that it
  // lacks a Target comes out when the reference is bound to a component.
  engine::Template tmpl = engine::Template::Parse(
      "t", R"({"name": "A", "components": [{"type": "TemplateTest.Everything", "fields": {"_target": {"ref": ""}}}]})");
  try {
    tmpl.Instantiate();
    ADD_FAILURE();
  } catch (const engine::Error& e) {
    EXPECT_NE(std::string(e.what()).find("field '_target': object '' has no component of type"), std::string::npos)
        << e.what();
  }
  // The object was already under construction when the reference failed. No frame is pumped before
  // this check, so the failed call has to clear up after itself at once.
  EXPECT_TRUE(engine::GameObject::All().empty());
}

TEST_F(Templates, DeepOrHugeTemplatesAreRefused) {
  std::string deep;
  // Each round opens an object and its children array, and the second loop closes them in reverse,
  // so the text is valid JSON and depth is the reason for the refusal.
  for (int i = 0; i < 100; ++i) deep += R"({"children": [)";
  deep += "{}";
  for (int i = 0; i < 100; ++i) deep += "]}";
  EXPECT_THROW(engine::Template::Parse("deep", deep), engine::Error);
  std::string wide = R"({"children": [)";
  // The loop runs to MAX_OBJECTS inclusive, which makes MAX_OBJECTS + 1 children plus the root.
  // The comma is left out before the first child to keep the JSON valid.
  for (std::size_t i = 0; i <= engine::Template::MAX_OBJECTS; ++i) wide += i ? ",{}" : "{}";
  wide += "]}";
  EXPECT_THROW(engine::Template::Parse("wide", wide), engine::Error);
  // Deeply nested values inside a field are refused without recursing into them.
  std::string nested = R"({"components": [{"type": "TemplateTest.Everything", "fields": {"_ids": )" +
                       std::string(50000, '[') + std::string(50000, ']') + "}}]}";
  EXPECT_THROW(engine::Template::Parse("nested", nested), engine::Error);
}

TEST_F(Templates, CloneCopiesTheTreeAndPointsInnerReferencesAtTheCopy) {
  engine::Template tmpl = engine::Template::Parse("player.json", PLAYER);
  engine::GameObject* original = tmpl.Instantiate();
  auto* outside = engine::GameObject::Create("outside");
  // Becomes item 3, after the three from the template: the one reference that leads out of the
  // tree being cloned.
  original->GetComponent<Everything>()->_points.push_back(engine::Ref<engine::GameObject>(outside));
  // Moves the object away from the template's (1, 2, 3), so the copy's position shows that the
  // live state was copied, not the template.
  original->GetTransform()->SetPosition({7, 0, 0});

  engine::GameObject* copy = engine::Instantiate(original);
  EXPECT_EQ(copy->Name(), "Player(Clone)");
  EXPECT_EQ(copy->GetTransform()->Position(), glm::vec3(7, 0, 0));
  auto* e = copy->GetComponent<Everything>();
  // Describe does not list this flag, so it speaks for the Awake of the copy itself: values and
  // inner references were in place there too.
  EXPECT_TRUE(e->awakeSawFields);
  engine::GameObject* head = copy->GetTransform()->Find("Body/Head")->GetGameObject();
  EXPECT_EQ(e->_target.Get(), head->GetComponent<Target>());
  EXPECT_EQ(e->_self.Get(), copy);
  EXPECT_EQ(e->_points[3].Get(), outside);  // outside the tree: kept
  EXPECT_EQ(e->_name, "hero");
  EXPECT_FALSE(head->ActiveSelf());
  EXPECT_EQ(copy->Layer(), 10);

  // The component form returns the copy's counterpart.
  Target* t = engine::Instantiate(head->GetComponent<Target>());
  EXPECT_EQ(t->hp, 50);
  // Cloning through a component copies the object it sits on, and here that object becomes the
  // root of the copy and takes the suffix.
  EXPECT_EQ(t->GetGameObject()->Name(), "Head(Clone)");

  auto* stranger = engine::GameObject::Create("stranger");
  stranger->AddComponent<Unregistered>();
  EXPECT_THROW(engine::Instantiate(stranger), engine::Error);
  // A refused clone must not leave a partly built object behind under the name it would have had.
  EXPECT_EQ(engine::GameObject::Find("stranger(Clone)"), nullptr);
}

TEST_F(Templates, DataAssetsAreNamedPerTypeAndResetWithTheContext) {
  engine::DataAssetRegistry& assets = engine::Assets();
  // Create insists on a new name and throws on a second use, while FindOrCreate hands back the
  // existing asset.
  Channel* a = assets.Create<Channel>("OnOpen");
  EXPECT_EQ(assets.FindOrCreate<Channel>("OnOpen"), a);
  EXPECT_THROW(assets.Create<Channel>("OnOpen"), engine::Error);
  // A lookup by base type also finds assets of derived types.
  EXPECT_EQ(assets.Find<engine::DataAsset>("OnOpen"), a);
  assets.Create<Channel>("OnClose");
  EXPECT_EQ(assets.FindAll<Channel>().size(), 2u);
  engine::Ref<Channel> ref(a);
  // Takes effect without a frame: the reference reads as empty and the name is gone from the
  // registry on the next lines.
  engine::Destroy(a);
  EXPECT_FALSE(ref);
  EXPECT_EQ(assets.Find<Channel>("OnOpen"), nullptr);
  {
    // A second engine becomes the current one while it lives, so engine::Assets() must be called
    // afresh here; the assets reference above still means the outer registry.
    testkit::TestEngine other;
    EXPECT_EQ(engine::Assets().FindAll<Channel>().size(), 0u);
  }
  // The outer registry is current again, with OnClose left of the two channels.
  EXPECT_EQ(engine::Assets().FindAll<Channel>().size(), 1u);
}

}  // namespace
