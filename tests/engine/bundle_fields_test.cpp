// Template and scene fields that name assets of their own bundle.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/assets/bundle.h"
#include "engine/engine.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"

namespace {

using engine::AssetBundle;
using engine::BundleError;
using engine::BundleErrorKind;
using testkit::BundleBuilder;

// A component with a field for each kind of asset reference tested here: text, texture, material,
// a list of materials and audio clip, with const and non-const pointers. Its members are public so
// that the tests can compare them directly.
class Decor : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<Decor>& type) {
    // These strings are the keys used under "fields" in the JSON, so they have to match DECOR and
    // the rows of the failure test exactly.
    type.Field("_attributes", &Decor::_attributes)
        .Field("_mask", &Decor::_mask)
        .Field("_readOnlyMask", &Decor::_readOnlyMask)
        .Field("_material", &Decor::_material)
        .Field("_materials", &Decor::_materials)
        .Field("_clip", &Decor::_clip)
        .Field("_constClip", &Decor::_constClip);
  }
  // Left out of Describe on purpose of the check: it is set by Awake and not from the JSON.
  bool awakeSawMask = false;

  std::shared_ptr<const std::string> _attributes;
  std::shared_ptr<engine::Texture2D> _mask;
  std::shared_ptr<const engine::Texture2D> _readOnlyMask;
  std::shared_ptr<engine::Material> _material;
  std::vector<std::shared_ptr<engine::Material>> _materials;
  std::shared_ptr<engine::AudioClip> _clip;
  std::shared_ptr<const engine::AudioClip> _constClip;

 protected:
  // Records whether the mask was already there when Awake ran, which pins the order: fields are
  // filled first, then Awake is called.
  void Awake() override { awakeSawMask = _mask != nullptr; }
};

// Binary bytes, as a tile attribute file holds them.
const std::string ATTRIBUTES("\x01\x00\xFF\n\r", 5);

// It holds seven references to five different assets, since Holes and Terrain are each named
// twice. The null inside the list and the null clip check that an empty reference is kept as such.
const char* DECOR = R"({"name": "Map", "components": [{"type": "BundleFieldsTest.Decor", "fields": {
  "_attributes": {"bundle_asset": "Attributes"},
  "_mask": {"bundle_asset": "Holes"},
  "_readOnlyMask": {"bundle_asset": "Holes"},
  "_material": {"bundle_asset": "Terrain"},
  "_materials": [{"bundle_asset": "Terrain"}, null, {"bundle_asset": "Basemap"}],
  "_clip": {"bundle_asset": "Wind"},
  "_constClip": null
}}]})";

// The template and the first scene object share the same JSON, so both loading routes can be held
// to the same expectations. The second scene object has no components and so no references. The
// builder is returned unopened so that a test can add more assets first.
BundleBuilder MapBundle() {
  return BundleBuilder("world4")
      .Text("Attributes", ATTRIBUTES)
      .Texture("Holes", 4, 4, engine::Color::White())
      .Material("Terrain", "Nature/Terrain", "Holes")
      .Material("Basemap", "Nature/Basemap")
      .Audio("Wind", 44100)
      .Template("MapObject", DECOR)
      .Scene("Assets/Maps/World4.unity", {DECOR, R"({"name": "Plain"})"});
}

class BundleFields : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body, so the engine is already running when the
  // type is registered. Registration has to come before any parsing, because the JSON finds the
  // component by this name.
  BundleFields() { engine::ComponentTypes::Register<Decor>("BundleFieldsTest.Decor"); }

  // The assets a Decor built from MapBundle must hold, taken while the bundle is open.
  struct Expected {
    std::shared_ptr<engine::Texture2D> holes;
    std::shared_ptr<engine::Material> terrain, basemap;
    std::shared_ptr<engine::AudioClip> wind;
  };
  // The comparisons made with these are by pointer, so they rely on the bundle handing out the
  // same object each time an asset is loaded.
  static Expected ExpectedOf(AssetBundle& bundle) {
    return {bundle.LoadAsset<engine::Texture2D>("Holes"), bundle.LoadAsset<engine::Material>("Terrain"),
            bundle.LoadAsset<engine::Material>("Basemap"), bundle.LoadAsset<engine::AudioClip>("Wind")};
  }
  // ASSERT macros need a function returning void, and a failure leaves only this helper, not the
  // test that called it.
  static void ExpectDecor(const Decor* decor, const Expected& want) {
    ASSERT_NE(decor, nullptr);
    ASSERT_TRUE(decor->_attributes);
    // Comparing whole strings covers all five bytes, including the zero in second place, where a C
    // string comparison would stop.
    EXPECT_EQ(*decor->_attributes, ATTRIBUTES);
    EXPECT_EQ(decor->_mask, want.holes);
    EXPECT_EQ(decor->_readOnlyMask, want.holes);
    EXPECT_EQ(decor->_material, want.terrain);
    EXPECT_EQ(decor->_materials,
              (std::vector<std::shared_ptr<engine::Material>>{want.terrain, nullptr, want.basemap}));
    EXPECT_EQ(decor->_clip, want.wind);
    EXPECT_EQ(decor->_constClip, nullptr);
    EXPECT_TRUE(decor->awakeSawMask);
  }

  testkit::TestEngine engine;
};

TEST_F(BundleFields, SceneAndTemplateFieldsHoldTheBundlesAssetsAfterItIsClosed) {
  auto bundle = MapBundle().Open();
  const Expected want = ExpectedOf(*bundle);
  // If one of these were null, a field left null would compare equal to it and the test would pass
  // for the wrong reason.
  ASSERT_TRUE(want.holes && want.terrain && want.basemap && want.wind);

  // All three routes, scene, direct and asynchronous, are parsed while the bundle is open, and
  // only the instantiation happens after it is closed.
  std::vector<engine::Template> scene = bundle->LoadScene("Assets/Maps/World4.unity");
  auto prefab = bundle->LoadAsset<engine::Template>("MapObject");
  auto asyncPrefab = bundle->LoadAssetAsync<engine::Template>("MapObject");
  ASSERT_TRUE(engine.pump.RunUntilReal([&] { return asyncPrefab.IsDone(); }, std::chrono::seconds(10)));
  ASSERT_FALSE(asyncPrefab.IsFaulted());
  ASSERT_EQ(scene.size(), 2u);
  EXPECT_EQ(scene[0].BundleAssetCount(), 5u);  // each named asset found once
  EXPECT_EQ(scene[1].BundleAssetCount(), 0u);

  // Nothing is read from the bundle once it is parsed.
  bundle->Unload(false);
  ExpectDecor(scene[0].Instantiate()->GetComponent<Decor>(), want);
  ExpectDecor(prefab->Instantiate()->GetComponent<Decor>(), want);
  // Kept in a variable because the copy further down is made from this live object and not from
  // the template.
  engine::GameObject* fromAsync = asyncPrefab.Result()->Instantiate();
  ExpectDecor(fromAsync->GetComponent<Decor>(), want);
  // A copy of a live tree shares the same assets.
  ExpectDecor(engine::Instantiate(fromAsync)->GetComponent<Decor>(), want);
}

// Each row breaks one field, and the error must say where: the scene or template, the field, and
// what is wrong with the value.
TEST_F(BundleFields, MissingOrWrongAssetsAreCorruptAssetsNamingTheSceneAndField) {
  struct Case {
    const char* what;
    const char* field;
    const char* value;
    const char* inMessage;
  };
  const Case cases[] = {
      {"missing texture", "_mask", R"({"bundle_asset": "Nope"})", "no texture 'Nope'"},
      {"material for a texture", "_mask", R"({"bundle_asset": "Terrain"})", "is a material, not a texture"},
      {"texture for a text", "_attributes", R"({"bundle_asset": "Holes"})", "is a texture, not a text"},
      {"sprite for a material", "_material", R"({"bundle_asset": "Coin"})", "is a sprite, not a material"},
      {"missing item of a list", "_materials", R"([{"bundle_asset": "Terrain"}, {"bundle_asset": "Gone"}])",
       "item 1"},
      {"plain name", "_clip", R"("Wind")", "bundle_asset"},
      {"extra key", "_clip", R"({"bundle_asset": "Wind", "x": 1})", "bundle_asset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's value is inserted as raw JSON, and the closing text ends the fields, the
    // component, the list and the object in turn. A row for _clip with "Wind" gives "fields":
    // {"_clip": "Wind"}.
    const std::string object = std::string(R"({"name": "Map", "components": [{"type": "BundleFieldsTest.Decor",)") +
                               R"( "fields": {")" + c.field + R"(": )" + c.value + "}}]}";
    // Opening must succeed even though the object is bad, because the call stands outside the try
    // block: the fault shows only when the scene or template is loaded. Coin is added for the row
    // that puts a sprite in a material field.
    auto bundle = MapBundle().Sprite("Coin", "Holes").Template("Bad", object).Scene("Maps/Bad.unity", {object}).Open();
    // The first pass loads the scene and the second the template, so both routes must report the
    // same fault.
    for (int kind = 0; kind < 2; ++kind) {
      try {
        if (kind == 0) {
          bundle->LoadScene("Maps/Bad.unity");
        } else {
          bundle->LoadAsset<engine::Template>("Bad");
        }
        ADD_FAILURE() << "parsed";
      } catch (const BundleError& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.BundleKind(), BundleErrorKind::CorruptAsset);
        // The quotes around 'Bad' make the search match the template's quoted name and not just
        // any text containing those letters.
        EXPECT_NE(message.find(kind == 0 ? "Maps/Bad.unity" : "'Bad'"), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("field '") + c.field + "'"), std::string::npos) << message;
        // List positions count from zero, so the missing second material is reported as "item 1".
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
      }
    }
  }
}

TEST_F(BundleFields, TemplatesParsedOutsideABundleRefuseBundleAssets) {
  try {
    // DECOR is valid here apart from having no bundle to look in, so this is an Argument error
    // about the call and not a corrupt asset. The message is expected to name _attributes, the
    // first field in the JSON.
    engine::Template::Parse("loose.json", DECOR);
    ADD_FAILURE() << "parsed";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.Kind(), engine::ErrorKind::Argument);
    EXPECT_NE(std::string(e.what()).find("field '_attributes'"), std::string::npos) << e.what();
  }
  // null needs no bundle.
  engine::Template loose = engine::Template::Parse(
      "loose.json",
      R"({"components": [{"type": "BundleFieldsTest.Decor", "fields": {"_mask": null, "_materials": [null]}}]})");
  Decor* decor = loose.Instantiate()->GetComponent<Decor>();
  EXPECT_EQ(decor->_mask, nullptr);
  // A list holding one null becomes a vector with one null entry, not an empty vector.
  EXPECT_EQ(decor->_materials, std::vector<std::shared_ptr<engine::Material>>{nullptr});
}

}  // namespace
