// Content bundles: what opens, what is refused, each asset kind, unloading.

#include "engine/assets/bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle_writer.h"
#include "engine/time/cancellation.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"

namespace {

using engine::AssetBundle;
using engine::AssetKind;
using engine::BundleError;
using engine::BundleErrorKind;
using json = nlohmann::json;
using testkit::BundleBuilder;

// Opens the bytes and returns the kind of the error that refused them, with its text in `message`
// if the caller wants it. Errors of other types are not caught and fail the test by themselves.
BundleErrorKind RefusalOf(const std::vector<std::uint8_t>& bytes, engine::BundleLimits limits = {},
                          std::string* message = nullptr) {
  try {
    AssetBundle::LoadFromMemory(bytes, limits);
  } catch (const BundleError& e) {
    if (message) *message = e.what();
    return e.BundleKind();
  }
  ADD_FAILURE() << "the bundle opened";
  // Reached when nothing was thrown. The callers expect InvalidBundle, so this value makes their
  // comparison fail as well.
  return BundleErrorKind::Cancelled;
}

// Frames with the clock standing still until the predicate holds or a
// wall-time bound passes: worker results arrive on their own time.
bool PumpUntil(testkit::FramePump& pump, const std::function<bool()>& predicate) {
  // Returns false when the ten seconds run out, so callers assert on the result before they touch
  // a task that may be unfinished.
  return pump.RunUntilReal(predicate, std::chrono::seconds(10));
}

// Wraps asset records in an otherwise valid index of format 1, for archives written without the
// builder.
std::string IndexWith(const json& assets) { return json{{"format", 1}, {"assets", assets}}.dump(); }

// Each case has one defect, and the expected piece of the message shows that the archive was
// refused for that defect and not for some other reason.
TEST(BundleFormat, RefusesMaliciousAndBrokenArchives) {
  // A sound index with one text asset. In the entry name cases both the index and a.txt are valid,
  // so the extra entry alone can cause the refusal.
  const std::string text = R"({"format":1,"assets":[{"kind":"text","name":"A","entry":"a.txt"}]})";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* inMessage;
  };
  // Cases about the archive or the index itself are written as raw zips, while those about a
  // single record mostly go through the builder. The "too deep" index has 100 opening and 100
  // closing brackets, so it is balanced and nothing but its depth is wrong.
  std::vector<Case> cases = {
      {"entry ../x", testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "x"}, {"../x", "evil"}}), "unsafe"},
      {"entry a/../../x", testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "x"}, {"a/../../x", "e"}}), "unsafe"},
      {"absolute entry", testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "x"}, {"/etc/x", "e"}}), "unsafe"},
      {"backslash entry", testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "x"}, {"..\\x", "e"}}), "unsafe"},
      {"drive letter", testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "x"}, {"C:x", "e"}}), "unsafe"},
      {"control character", testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "x"}, {"a\nb", "e"}}), "unsafe"},
      {"empty segment", testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "x"}, {"a//b", "e"}}), "unsafe"},
      {"index names a missing entry", testkit::WriteRawZip({{"bundle.json", text}}), "missing entry"},
      {"no index", testkit::WriteRawZip({{"a.txt", "x"}}), "no bundle.json"},
      {"index does not parse", testkit::WriteRawZip({{"bundle.json", "{\"assets\": ["}}), "does not parse"},
      {"index too deep", testkit::WriteRawZip({{"bundle.json", std::string(100, '[') + std::string(100, ']')}}),
       "deep"},
      {"index not an object", testkit::WriteRawZip({{"bundle.json", "[]"}}), "not an object"},
      {"unknown format", testkit::WriteRawZip({{"bundle.json", R"({"format":2})"}}), "format"},
      {"unknown kind", BundleBuilder().RawRecord({{"kind", "mesh"}, {"name", "M"}}).Bytes(), "unknown kind"},
      {"duplicate asset", BundleBuilder().Text("A", "1").RawRecord({{"kind", "text"}, {"name", "A"}, {"entry", "Text/A.txt"}}).Bytes(),
       "twice"},
      {"index names itself",
       testkit::WriteRawZip({{"bundle.json", IndexWith({{{"kind", "text"}, {"name", "I"}, {"entry", "bundle.json"}}})}}),
       "index itself"},
      {"sprite of a missing texture", BundleBuilder().Sprite("S", "Nope").Bytes(), "missing texture"},
      {"material of a missing texture", BundleBuilder().Material("M", "Unlit", "Nope").Bytes(), "missing texture"},
      {"bad rect", BundleBuilder().Texture("T", 2, 2).RawRecord({{"kind", "sprite"}, {"name", "S"}, {"texture", "T"}, {"rect", {1, 2}}}).Bytes(),
       "rect"},
      {"not a zip", std::vector<std::uint8_t>{'P', 'K', 3, 4, 0, 0}, "not a zip"},
      {"empty input", {}, "bundle.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(RefusalOf(c.bytes, {}, &message), BundleErrorKind::InvalidBundle);
    // The kind is the same for every case, so this text is what tells the cases apart.
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
  }
}

TEST(BundleFormat, RefusesDuplicateEntriesAndOversizeContent) {
  const std::string text = R"({"format":1,"assets":[{"kind":"text","name":"A","entry":"a.txt"}]})";
  // Zip writers refuse a repeated name, so rename "b.txt" to "a.txt" in the bytes.
  auto twice = testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", "1"}, {"b.txt", "2"}});
  // Writing the bound as i + 5 <= size avoids the unsigned wrap that size - 5 would give on a
  // short buffer. A zip stores an entry's name in its local header and again in the central
  // directory, so the loop goes on after the first match. The new name is as long as the old one,
  // which keeps the stored offsets right.
  for (std::size_t i = 0; i + 5 <= twice.size(); ++i) {
    if (std::memcmp(twice.data() + i, "b.txt", 5) == 0) twice[i] = 'a';
  }
  std::string message;
  EXPECT_EQ(RefusalOf(twice, {}, &message), BundleErrorKind::InvalidBundle);
  // libzip itself refuses the repeated name ("already exists"); our own scan is the second guard.
  EXPECT_TRUE(message.find("twice") != std::string::npos || message.find("exists") != std::string::npos) << message;

  // A huge entry is refused from the directory, before anything is inflated.
  const std::string big(1 << 20, 'z');
  // A megabyte of one repeated letter deflates to very little, so the limits below have to act on
  // the unpacked size and not on the size of the archive.
  auto bytes = testkit::WriteRawZip({{"bundle.json", text}, {"a.txt", big}});
  engine::BundleLimits limits;
  // Half of the 1,048,576 bytes that a.txt unpacks to, so this one entry is over the limit.
  limits.maxEntryBytes = 1 << 19;
  EXPECT_EQ(RefusalOf(bytes, limits, &message), BundleErrorKind::InvalidBundle);
  EXPECT_NE(message.find("more than"), std::string::npos);
  // Back to the defaults before each new limit, so that every refusal below can come from one
  // limit only.
  limits = {};
  // One byte less than a.txt alone. The entry passes the default limit for a single entry, as the
  // last check here shows, but the total does not.
  limits.maxTotalBytes = (1 << 20) - 1;
  EXPECT_EQ(RefusalOf(bytes, limits), BundleErrorKind::InvalidBundle);
  limits = {};
  // The archive has two entries, bundle.json and a.txt.
  limits.maxEntries = 1;
  EXPECT_EQ(RefusalOf(bytes, limits), BundleErrorKind::InvalidBundle);
  limits = {};
  // The index text is far longer than eight bytes.
  limits.maxIndexBytes = 8;
  EXPECT_EQ(RefusalOf(bytes, limits), BundleErrorKind::InvalidBundle);
  // The same bytes open under the default limits, which proves that the refusals above came from
  // the limits and not from the archive.
  EXPECT_NO_THROW(AssetBundle::LoadFromMemory(bytes));
}

TEST(BundleFormat, EntryNameRules) {
  // Dots are harmless inside a longer segment, as in "x..y" or ".hidden", and a trailing slash is
  // accepted as a folder entry.
  for (const char* safe : {"a", "a/b.txt", "Database/Item.txt", "x..y", ".hidden/ok", "Folder/"}) {
    EXPECT_TRUE(engine::IsSafeEntryName(safe)) << safe;
  }
  // Refused are segments that are empty, "." or "..", as well as a leading slash, backslashes, a
  // drive prefix and control characters, including DEL (0x7f).
  for (const char* unsafe : {"", "/a", "a/../b", "..", ".", "./a", "a//b", "a\\b", "C:a", "a\tb", "a\x7f"}) {
    EXPECT_FALSE(engine::IsSafeEntryName(unsafe)) << unsafe;
  }
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and test "a", which is a valid name.
  EXPECT_FALSE(engine::IsSafeEntryName(std::string("a\0b", 3)));
}

TEST(BundleFormat, MissingFileIsFileNotFound) {
  try {
    AssetBundle::LoadFromFile("/nonexistent/bundle");
    // FAIL also returns from the test, so a bundle that opened unexpectedly is reported here.
    FAIL();
  } catch (const BundleError& e) {
    EXPECT_EQ(e.BundleKind(), BundleErrorKind::FileNotFound);
    // The bundle's own kind is mirrored in the general one, so code that handles engine errors
    // without knowing about bundles can still tell a missing file.
    EXPECT_EQ(e.Kind(), engine::ErrorKind::FileNotFound);
  }
}

// Gives the asset tests a running engine: asynchronous loads finish in its frames, templates and
// scenes create their objects in it, and its error list shows whether something was reported on
// the side.
class BundleAssets : public ::testing::Test {
 protected:
  testkit::TestEngine engine;
};

TEST_F(BundleAssets, LoadsEveryKind) {
  // Opposite corners get different colours on a clear ground, so a texture flipped along either
  // axis would fail the pixel checks below.
  engine::Texture2D tex(4, 2);
  tex.Fill(engine::Color::Clear());
  tex.SetPixel(0, 0, engine::Color(1, 0, 0, 1));  // bottom left
  tex.SetPixel(3, 1, engine::Color(0, 0, 1, 1));  // top right
  // The sprite and the material name "Tex" as their texture, so loading them must lead to the same
  // object as loading the texture directly.
  auto bundle = BundleBuilder("kinds")
                    .Text("Item", "1\tSword\r\n2\tShield\n")
                    .Template("Player", R"({"name": "Player", "tag": "Player", "children": [{"name": "Model"}]})")
                    .Texture("Tex", tex)
                    .Sprite("Half", "Tex", engine::Rect{0, 0, 2, 2})
                    .Atlas("Atlas_7", "Icons7", {"Item_7_0", "Item_7_1"})
                    .Material("Glow", "Unlit/Color", "Tex")
                    .Audio("Hit01", 22050, 2, 44100)
                    .Video("Intro", {1, 2, 3}, 3.5, 640, 360, 30)
                    .Open();
  EXPECT_EQ(bundle->Name(), "kinds");

  auto text = bundle->LoadAsset<engine::TextAsset>("Item");
  ASSERT_TRUE(text);
  // The text comes back byte for byte, with the mixed line endings left as they were.
  EXPECT_EQ(text->Text(), "1\tSword\r\n2\tShield\n");
  EXPECT_EQ(bundle->LoadText("Item"), text->Text());
  // A missing name gives an empty result and not an exception; the typed loads further down do the
  // same.
  EXPECT_FALSE(bundle->LoadText("Missing"));

  auto tmpl = bundle->LoadAsset<engine::Template>("Player");
  ASSERT_TRUE(tmpl);
  // The root and its child "Model" both count.
  EXPECT_EQ(tmpl->ObjectCount(), 2u);
  engine::GameObject* player = tmpl->Instantiate();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->Name(), "Player");

  auto texture = bundle->LoadAsset<engine::Texture2D>("Tex");
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->Width(), 4);
  EXPECT_EQ(texture->Height(), 2);
  // Rows survive the PNG round trip the right way up.
  EXPECT_EQ(texture->GetPixel(0, 0), engine::Color(1, 0, 0, 1));
  EXPECT_EQ(texture->GetPixel(3, 1), engine::Color(0, 0, 1, 1));

  auto sprite = bundle->LoadAsset<engine::Sprite>("Half");
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->Texture(), texture);  // one texture object, shared
  EXPECT_EQ(sprite->TextureRect(), (engine::Rect{0, 0, 2, 2}));

  auto atlas = bundle->LoadAsset<engine::SpriteAtlas>("Atlas_7");
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->SpriteCount(), 2u);
  ASSERT_TRUE(atlas->GetSprite("Item_7_1"));
  // The builder lays the atlas sprites out in a row of 8 by 8 cells, so the second one starts at x
  // = 8.
  EXPECT_EQ(atlas->GetSprite("Item_7_1")->TextureRect(), (engine::Rect{8, 0, 8, 8}));
  EXPECT_FALSE(atlas->GetSprite("Item_7_9"));

  auto material = bundle->LoadAsset<engine::Material>("Glow");
  ASSERT_TRUE(material);
  EXPECT_EQ(material->Shader(), "Unlit/Color");
  EXPECT_EQ(material->GetTexture("_MainTex"), texture);

  auto clip = bundle->LoadAsset<engine::AudioClip>("Hit01");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->Channels(), 2);
  // 22050 samples at 44100 per second last 0.5 s. The count is per channel: were it shared between
  // the two channels, the length would be 0.25 s.
  EXPECT_FLOAT_EQ(clip->Length(), 0.5f);

  auto video = bundle->LoadAsset<engine::VideoClip>("Intro");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->Data(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(video->Width(), 640);
  EXPECT_DOUBLE_EQ(video->Length(), 3.5);

  // Names are per kind; the same name of another kind is not found.
  EXPECT_FALSE(bundle->LoadAsset<engine::Texture2D>("Item"));
  EXPECT_FALSE(bundle->LoadAsset<engine::Sprite>("Missing"));
  EXPECT_EQ(bundle->LoadAsset<engine::Texture2D>("Tex"), texture);  // loaded once
  EXPECT_EQ(bundle->GetAllAssetNames(AssetKind::Text), std::vector<std::string>{"Item"});
  // The lookups that found nothing must not have reported an error either.
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(BundleAssets, AsyncLoadsResumeOnTheMainThread) {
  auto bundle = BundleBuilder().Texture("Tex", 8, 8).Template("Box", R"({"name": "Box"})").Open();
  // Three loads are in flight at once, and their results are read only after the pump has seen all
  // of them finish.
  auto texture = bundle->LoadAssetAsync<engine::Texture2D>("Tex");
  auto tmpl = bundle->LoadAssetAsync<engine::Template>("Box");
  auto missing = bundle->LoadAssetAsync<engine::Template>("None");
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return texture.IsDone() && tmpl.IsDone() && missing.IsDone(); }));
  ASSERT_TRUE(texture.Result());
  EXPECT_EQ(texture.Result()->Width(), 8);
  ASSERT_TRUE(tmpl.Result());
  EXPECT_EQ(tmpl.Result()->Name(), "Box");
  // A direct load after the asynchronous one returns the same object, so both ways share one set
  // of loaded assets.
  EXPECT_EQ(bundle->LoadAsset<engine::Template>("Box"), tmpl.Result());
  // A missing name completes with null, like the direct load, and does not fault the task.
  EXPECT_EQ(missing.Result(), nullptr);

  engine::CancellationSource source;
  // The token is cancelled before the load is asked for. "Tex" is already loaded by then, so this
  // also shows that cancellation wins over a result that is at hand.
  source.Cancel();
  auto cancelled = bundle->LoadAssetAsync<engine::Texture2D>("Tex", source.Token());
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return cancelled.IsDone(); }));
  EXPECT_TRUE(cancelled.IsCancelled());
}

TEST_F(BundleAssets, CorruptContentFailsOnlyThatAsset) {
  // The bundle opens in spite of four bad assets, because these defects lie in the content or in
  // values checked when the asset is loaded. Structural mistakes, such as a rect with two numbers,
  // are refused when the bundle is opened.
  auto bundle = BundleBuilder()
                    .Text("Fine", "ok")
                    .Raw("bad.png", "not a png")
                    .RawRecord({{"kind", "texture"}, {"name", "Bad"}, {"entry", "bad.png"}})
                    .Template("Broken", R"({"name": "X", "components": [{"type": "NoSuchComponent"}]})")
                    .Texture("Small", 2, 2)
                    .RawRecord({{"kind", "sprite"}, {"name", "Outside"}, {"texture", "Small"}, {"rect", {1, 1, 4, 4}}})
                    .RawRecord({{"kind", "audio"}, {"name", "Loud"}, {"samples", 1}, {"channels", 99}})
                    .Open();
  // Each load is wrapped in a function so that one loop can check that it throws, and with the
  // same kind, whatever the asset type.
  for (auto load : std::vector<std::function<void()>>{
           [&] { bundle->LoadAsset<engine::Texture2D>("Bad"); },
           [&] { bundle->LoadAsset<engine::Template>("Broken"); },
           [&] { bundle->LoadAsset<engine::Sprite>("Outside"); },
           [&] { bundle->LoadAsset<engine::AudioClip>("Loud"); },
       }) {
    try {
      load();
      ADD_FAILURE() << "loaded";
    } catch (const BundleError& e) {
      EXPECT_EQ(e.BundleKind(), BundleErrorKind::CorruptAsset) << e.what();
    }
  }
  // A sound asset still loads after its neighbours have failed.
  EXPECT_EQ(bundle->LoadText("Fine"), "ok");

  auto async = bundle->LoadAssetAsync<engine::Texture2D>("Bad");
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return async.IsDone(); }));
  // The asynchronous load keeps the exception in the task, and asking for the result throws it.
  EXPECT_TRUE(async.IsFaulted());
  EXPECT_THROW(async.Result(), BundleError);
}

TEST_F(BundleAssets, UnloadKeepsOrDestroysTheLoadedObjects) {
  // Unloading is final for a bundle, so every part of the test opens its own.
  auto make = [] { return BundleBuilder().Texture("Tex", 2, 2).Text("T", "x").Open(); };
  auto keep = make();
  auto kept = keep->LoadAsset<engine::Texture2D>("Tex");
  keep->Unload(false);
  EXPECT_TRUE(keep->IsUnloaded());
  EXPECT_FALSE(engine::IsAssetDestroyed(kept));
  EXPECT_EQ(kept->Width(), 2);  // still usable
  // The text was not loaded before the unload, so it would have to be read from the bundle now,
  // and that is refused.
  EXPECT_THROW(keep->LoadAsset<engine::TextAsset>("T"), BundleError);

  auto drop = make();
  auto dropped = drop->LoadAsset<engine::Texture2D>("Tex");
  // Only the texture counts. The text asset is in the bundle too but has not been loaded.
  EXPECT_EQ(drop->LoadedObjectCount(), 1u);
  drop->Unload(true);
  // The test still holds a pointer, so the object's memory remains and it is merely marked as
  // destroyed. Holders have to ask, as the pointer does not turn null.
  EXPECT_TRUE(engine::IsAssetDestroyed(dropped));
  EXPECT_EQ(drop->LoadedObjectCount(), 0u);
  drop->Unload(true);  // a second unload is harmless

  // A fresh texture made elsewhere is never marked, even at a reused address.
  dropped.reset();
  auto fresh = std::make_shared<engine::Texture2D>(2, 2);
  EXPECT_FALSE(engine::IsAssetDestroyed(fresh));

  auto pending = make();
  // No frame runs between the request and the unload, but a worker may already have read the text,
  // so both outcomes are accepted below.
  auto task = pending->LoadAssetAsync<engine::TextAsset>("T");
  pending->Unload(false);
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }));
  // Either the worker read it before the unload or it fails as unloaded; never a crash.
  if (task.IsFaulted()) {
    try {
      task.Result();
    } catch (const BundleError& e) {
      EXPECT_EQ(e.BundleKind(), BundleErrorKind::Unloaded);
    }
  }
}

TEST_F(BundleAssets, ScenesBuildTheirRootObjects) {
  auto bundle = BundleBuilder()
                    .Scene("Assets/Maps/World3.unity", {R"({"name": "Terrain"})", R"({"name": "Props", "children": [{"name": "Tree"}]})"})
                    .Scene("Assets/Maps/World3_Sky.unity", {R"({"name": "Sky"})"})
                    .Open();
  EXPECT_EQ(bundle->GetAllScenePaths(),
            (std::vector<std::string>{"Assets/Maps/World3.unity", "Assets/Maps/World3_Sky.unity"}));
  // The scene goes into the build list under an id chosen here, with the bundle supplying nothing
  // but the builder.
  engine.context.Scenes().AddScene(40, "World3", bundle->SceneBuilder("Assets/Maps/World3.unity"));
  bundle->Unload(false);  // the builder keeps what it needs
  engine.context.Scenes().LoadSceneAsync(40, engine::LoadSceneMode::Additive);
  engine.pump.Frame();
  std::vector<std::string> names;
  for (auto* root : engine.context.Scenes().RootObjects(40)) names.push_back(root->Name());
  // Roots come in the order of the scene's objects. "Tree" is a child of "Props" and so is not
  // among them.
  EXPECT_EQ(names, (std::vector<std::string>{"Terrain", "Props"}));
  EXPECT_THROW(BundleBuilder().Open()->LoadScene("nope"), engine::Error);
}

TEST(BundleWriter, WritesWhatTheReaderOpensAndRefusesBadInput) {
  // The writer is tested through the reader: what it writes must open, and carry the same name,
  // text and scene path.
  engine::BundleWriter writer("db");
  writer.AddEntry("Database/Item.txt", std::string_view("a\tb\n"));
  writer.AddAssetRecord({{"kind", "text"}, {"name", "Item"}, {"entry", "Database/Item.txt"}});
  writer.AddEntry("Scenes/A.json", std::string_view(R"({"objects": []})"));
  writer.AddSceneRecord("A", "Scenes/A.json");
  auto bundle = AssetBundle::LoadFromMemory(writer.ToBytes());
  EXPECT_EQ(bundle->Name(), "db");
  EXPECT_EQ(bundle->LoadText("Item"), "a\tb\n");
  EXPECT_EQ(bundle->GetAllScenePaths(), std::vector<std::string>{"A"});

  EXPECT_THROW(writer.AddEntry("../x", std::string_view("x")), engine::Error);
  // The entry name was already added above, and a second one would make an archive that the reader
  // refuses.
  EXPECT_THROW(writer.AddEntry("Database/Item.txt", std::string_view("x")), engine::Error);
  // The clash is in kind and name. That the entry differs does not help, since assets are looked
  // up by kind and name.
  EXPECT_THROW(writer.AddAssetRecord({{"kind", "text"}, {"name", "Item"}, {"entry", "x"}}), engine::Error);
  // A record naming an entry that was never added fails at write time.
  writer.AddAssetRecord({{"kind", "text"}, {"name", "Other"}, {"entry", "missing.txt"}});
  // AddAssetRecord accepted the record although its entry does not exist, so entries and records
  // can be added in either order. The check falls to ToBytes, which throws a BundleError.
  EXPECT_THROW(writer.ToBytes(), BundleError);
}

}  // namespace
