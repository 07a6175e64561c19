// Mesh renderers, sound sources and texture writes: what a backend would
// draw or play, read back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/bundle.h"
#include "engine/engine.h"
#include "engine/presentation/audio_source.h"
#include "engine/platform/application.h"
#include "engine/presentation/camera.h"
#include "engine/presentation/mesh_renderer.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"

namespace {

using engine::AudioSource;
using engine::Bounds;
using engine::MeshRenderer;

// Wide enough for rounding in the rotations and for expected values typed with four decimals: 3
// times the root of 2 is 4.24264, written below as 4.2426.
constexpr float EPS = 1e-4f;

void ExpectNear(glm::vec3 got, glm::vec3 want) {
  EXPECT_NEAR(got.x, want.x, EPS);
  EXPECT_NEAR(got.y, want.y, EPS);
  EXPECT_NEAR(got.z, want.z, EPS);
}

// Members are destroyed in reverse order, so the bundle is let go while the engine still exists.
class PresentationRecords : public ::testing::Test {
 protected:
  // A prop template with a renderer and a sound source, as map scenes give them.
  std::shared_ptr<engine::Template> Prop(const std::string& sourceFields) {
    // The argument is pasted into the JSON as it stands, so it must be a complete object, "{}" at
    // the least. The new bundle is opened before the assignment releases the one from an earlier
    // call.
    bundle = testkit::BundleBuilder("world4")
                 .Texture("Bark", 2, 2)
                 .Material("Tree", "Nature/Tree", "Bark")
                 .Material("Leaves", "Nature/Leaves")
                 .Audio("Wind", 44100)  // one second
                 .Template("Prop", R"({"name": "Tree", "components": [
                     {"type": "MeshRenderer", "fields": {
                        "_sharedMaterials": [{"bundle_asset": "Tree"}, null, {"bundle_asset": "Leaves"}],
                        "_localBoundsCenter": [0, 1, 0], "_localBoundsSize": [2, 2, 4]}},
                     {"type": "AudioSource", "fields": )" +
                                       sourceFields + "}]}")
                 .Open();
    return bundle->LoadAsset<engine::Template>("Prop");
  }
  // Steps of 0.125 are exact in binary, and the durations used here are multiples of it, so no
  // rounding builds up: 0.5 is 4 steps and 2.25 is 18.
  void Seconds(double seconds) { engine.pump.RunFor(seconds, 0.125); }

  testkit::TestEngine engine;
  std::shared_ptr<engine::AssetBundle> bundle;
};

TEST_F(PresentationRecords, RenderersShareBundleMaterialsUntilOneAsksForItsOwn) {
  auto prop = Prop("{}");
  auto tree = bundle->LoadAsset<engine::Material>("Tree");
  auto leaves = bundle->LoadAsset<engine::Material>("Leaves");
  MeshRenderer* a = prop->Instantiate()->GetComponent<MeshRenderer>();
  MeshRenderer* b = prop->Instantiate()->GetComponent<MeshRenderer>();
  ASSERT_TRUE(a && b);
  // The null in the middle keeps its place, so the slot numbers still match the template's list.
  EXPECT_EQ(a->SharedMaterials(), (std::vector<MeshRenderer::MaterialPtr>{tree, nullptr, leaves}));
  EXPECT_EQ(a->SharedMaterial(), b->SharedMaterial());

  // Asking for the material copies the one in slot 0 and puts the copy in that slot, so
  // SharedMaterial returns the copy from then on. The other slots are left as they were.
  auto own = a->Material();
  ASSERT_TRUE(own);
  EXPECT_NE(own, tree);
  EXPECT_EQ(own->Name(), "Tree (Instance)");
  EXPECT_EQ(own->Shader(), "Nature/Tree");
  // The copy points to the same texture; only the material itself is duplicated.
  EXPECT_EQ(own->GetTexture("_MainTex"), tree->GetTexture("_MainTex"));
  EXPECT_EQ(a->Material(), own) << "one copy per renderer";
  EXPECT_EQ(a->SharedMaterial(), own);
  EXPECT_TRUE(a->HasOwnMaterial(0));
  EXPECT_FALSE(a->HasOwnMaterial(2));
  // Written to the copy only: if the asset showed the property, every renderer sharing it would
  // change too.
  own->SetFloat("_Cutoff", 0.25f);
  EXPECT_FALSE(tree->HasProperty("_Cutoff"));
  EXPECT_EQ(b->SharedMaterial(), tree) << "the other renderer still shares the asset";

  // The plural form copies all filled slots at once and leaves the empty one null. A second call
  // must return the same copies, or changes made through the first list would be lost.
  std::vector<MeshRenderer::MaterialPtr> all = b->Materials();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->Name(), "Tree (Instance)");
  EXPECT_EQ(all[1], nullptr);
  EXPECT_EQ(all[2]->Name(), "Leaves (Instance)");
  EXPECT_EQ(b->Materials(), all);

  // Assigning a shared material drops the renderer's own copy in slot 0, so the slot no longer
  // counts as owned.
  b->SetSharedMaterial(leaves);
  EXPECT_FALSE(b->HasOwnMaterial(0));
  EXPECT_EQ(b->SharedMaterial(), leaves);

  // A renderer without slots answers with null and an empty list and does not throw.
  MeshRenderer* empty = engine::GameObject::Create("bare")->AddComponent<MeshRenderer>();
  EXPECT_EQ(empty->Material(), nullptr);
  EXPECT_TRUE(empty->Materials().empty());
}

TEST_F(PresentationRecords, RendererBoundsFollowTheTransform) {
  auto prop = Prop("{}");
  MeshRenderer* renderer = prop->Instantiate()->GetComponent<MeshRenderer>();
  EXPECT_EQ(renderer->LocalBounds(), (Bounds{{0, 1, 0}, {2, 2, 4}}));
  struct Case {
    const char* what;
    glm::vec3 position;
    glm::vec3 euler;
    glm::vec3 scale;
    Bounds want;
  };
  // Bounds are a center and a full size. World bounds stay aligned to the axes, so a quarter turn
  // about y swaps the sizes 2 and 4, and an eighth turn needs (2 + 4) * cos 45° = 4.2426 on both.
  // Scaling works on the center as well: y goes from 1 to 3 while the size becomes 2*2, 2*3 and
  // 4*0.5.
  const Case cases[] = {
      {"in place", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {{0, 1, 0}, {2, 2, 4}}},
      {"moved", {10, 0, 20}, {0, 0, 0}, {1, 1, 1}, {{10, 1, 20}, {2, 2, 4}}},
      {"turned a quarter", {10, 0, 20}, {0, 90, 0}, {1, 1, 1}, {{10, 1, 20}, {4, 2, 2}}},
      {"scaled", {0, 0, 0}, {0, 0, 0}, {2, 3, 0.5f}, {{0, 3, 0}, {4, 6, 2}}},
      {"turned an eighth", {0, 0, 0}, {0, 45, 0}, {1, 1, 1}, {{0, 1, 0}, {4.2426f, 2, 4.2426f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Transform* t = renderer->GetTransform();
    // One renderer serves all cases, so each sets position, rotation and scale, and nothing
    // carries over from the case before.
    t->SetPosition(c.position);
    t->SetRotation(glm::quat(glm::radians(c.euler)));
    t->SetLocalScale(c.scale);
    const Bounds got = renderer->WorldBounds();
    ExpectNear(got.center, c.want.center);
    ExpectNear(got.size, c.want.size);
  }
  // A size of 2 reaches 1 to either side of the center, and points exactly on a face count as
  // inside.
  EXPECT_TRUE((Bounds{{0, 0, 0}, {2, 2, 2}}).Contains({1, -1, 0.5f}));
  EXPECT_FALSE((Bounds{{0, 0, 0}, {2, 2, 2}}).Contains({1.01f, 0, 0}));
}

TEST_F(PresentationRecords, SoundSourcesPlayAgainstTheUnscaledClock) {
  auto prop = Prop(R"({"_clip": {"bundle_asset": "Wind"}, "_volume": 0.5, "_outputAudioMixerGroup": "Ambient"})");
  AudioSource* source = prop->Instantiate()->GetComponent<AudioSource>();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Clip(), bundle->LoadAsset<engine::AudioClip>("Wind"));
  EXPECT_FLOAT_EQ(source->Volume(), 0.5f);
  EXPECT_EQ(source->OutputAudioMixerGroup(), "Ambient");
  EXPECT_FALSE(source->Loop());
  EXPECT_FALSE(source->IsPlaying());

  source->Play();
  EXPECT_TRUE(source->IsPlaying());
  // The scale stays at 0 for the rest of the test, so the looping part below also runs on unscaled
  // time alone.
  engine::Time::SetTimeScale(0);  // a paused game still sounds
  Seconds(0.5);
  EXPECT_TRUE(source->IsPlaying());
  EXPECT_NEAR(source->PlaybackTime(), 0.5, 1e-6);
  // Half a second plus 0.625 makes 1.125, past the end of the one-second clip.
  Seconds(0.625);
  EXPECT_FALSE(source->IsPlaying()) << "a one-shot clip ends after its length";

  source->SetLoop(true);
  source->Play();
  Seconds(2.25);
  EXPECT_TRUE(source->IsPlaying());
  // Two full rounds of the one-second clip are taken off: 2.25 leaves 0.25.
  EXPECT_NEAR(source->PlaybackTime(), 0.25, 1e-6);
  source->Play();  // starts again from the beginning
  EXPECT_NEAR(source->PlaybackTime(), 0.0, 1e-6);
  // Counts the one-shot start, the looping start and the restart, which shows that starting a
  // source already playing counts as well.
  EXPECT_EQ(source->PlayCount(), 3);

  source->GetGameObject()->SetActive(false);
  EXPECT_FALSE(source->IsPlaying()) << "deactivating stops it";
  source->Play();
  EXPECT_FALSE(source->IsPlaying()) << "an inactive source does not play";
  source->GetGameObject()->SetActive(true);
  source->Play();
  source->Stop();
  EXPECT_FALSE(source->IsPlaying());
  source->Play();
  // Taking the clip away stops a playing source at once, without waiting for a frame.
  source->SetClip(nullptr);
  EXPECT_FALSE(source->IsPlaying());
  source->Play();
  EXPECT_FALSE(source->IsPlaying()) << "nothing to play";
  source->SetClip(std::make_shared<engine::AudioClip>("Silence", 0, 1, 44100));
  source->Play();
  EXPECT_FALSE(source->IsPlaying()) << "a clip of no length";
}

TEST_F(PresentationRecords, SoundSourceVolumesStayInRange) {
  struct Case {
    const char* fields;
    float want;
  };
  // Volumes are clamped to the range 0 to 1, so 3 becomes 1 and -1 becomes 0. A missing field
  // gives full volume.
  const Case cases[] = {{"{}", 1.0f}, {R"({"_volume": 3})", 1.0f}, {R"({"_volume": -1})", 0.0f}, {R"({"_volume": 0.25})", 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_FLOAT_EQ(Prop(c.fields)->Instantiate()->GetComponent<AudioSource>()->Volume(), c.want);
  }
  AudioSource* source = engine::GameObject::Create("s")->AddComponent<AudioSource>();
  // The setter clamps as well, not only the loading of fields.
  source->SetVolume(7);
  EXPECT_FLOAT_EQ(source->Volume(), 1.0f);
}

TEST(TextureWrites, PixelsAndBlocksStartAtTheLowerLeft) {
  const engine::Color R{1, 0, 0, 1}, G{0, 1, 0, 1}, B{0, 0, 1, 1}, W{1, 1, 1, 1}, K{0, 0, 0, 0};
  engine::Texture2D texture(3, 3);
  // A 2 x 2 block at (1, 0): its first row is the bottom one.
  texture.SetPixels(1, 0, 2, 2, std::vector<engine::Color>{R, G, B, W});
  EXPECT_EQ(texture.GetPixels(), (std::vector<engine::Color>{K, R, G,  //
                                                             K, B, W,  //
                                                             K, K, K}));
  EXPECT_EQ(texture.GetPixel(1, 0), R);
  EXPECT_EQ(texture.GetPixel(2, 1), W);
  // The raw bytes start with pixel (0, 0) too.
  texture.SetPixel(0, 0, {1, 1, 0, 1});
  // Four bytes per pixel in the order red, green, blue, alpha, with 1.0 stored as 255.
  EXPECT_EQ(std::vector<int>(texture.RawData().begin(), texture.RawData().begin() + 4),
            (std::vector<int>{255, 255, 0, 255}));

  std::vector<engine::Color> all(9, K);
  // The index is y * width + x, so the pixel at (0, 2) is 2 * 3 + 0 = 6.
  all[6] = G;  // the first pixel of the top row
  texture.SetPixels(all);
  EXPECT_EQ(texture.GetPixel(0, 2), G);
  EXPECT_EQ(texture.GetPixel(0, 0), K);

  // Column 2 plus a width of 2 needs 4 columns where the texture has 3. Such a block is refused,
  // not clipped.
  EXPECT_THROW(texture.SetPixels(2, 2, 2, 1, std::vector<engine::Color>{R, R}), engine::Error) << "past the edge";
  EXPECT_THROW(texture.SetPixels(-1, 0, 1, 1, std::vector<engine::Color>{R}), engine::Error);
  EXPECT_THROW(texture.SetPixels(0, 0, 2, 2, std::vector<engine::Color>{R}), engine::Error) << "too few colours";
}

}  // namespace

TEST(MainCamera, TheFirstEnabledCameraOnAnActiveObjectTaggedAsMain) {
  testkit::TestEngine engine;
  EXPECT_EQ(engine::Camera::Main(), nullptr);
  // The tag is set before the camera is added, so a tagged camera already carries it when it
  // becomes enabled.
  auto camera = [](const char* name, bool tagged) {
    engine::GameObject* object = engine::GameObject::Create(name);
    if (tagged) object->SetTag(engine::Camera::MAIN_CAMERA_TAG);
    return object->AddComponent<engine::Camera>();
  };
  engine::Camera* untagged = camera("plain", false);
  engine::Camera* first = camera("first", true);
  engine::Camera* second = camera("second", true);
  EXPECT_EQ(engine::Camera::Main(), first);
  first->SetEnabled(false);
  EXPECT_EQ(engine::Camera::Main(), second);
  second->GetGameObject()->SetActive(false);
  EXPECT_EQ(engine::Camera::Main(), nullptr);
  // Neither of the other two qualifies at this point, so the result depends only on the new tag
  // being noticed without re-adding or re-enabling the camera.
  untagged->GetGameObject()->SetTag(engine::Camera::MAIN_CAMERA_TAG);
  EXPECT_EQ(engine::Camera::Main(), untagged) << "the tag is read when asked";
  // Enabling again moves this camera behind those enabled in the meantime; it does not get its old
  // place back.
  first->SetEnabled(true);
  EXPECT_EQ(engine::Camera::Main(), untagged) << "enabled earlier";
  // Takes effect without a frame being run. The second camera's object is still inactive, so the
  // first is the only one left.
  engine::DestroyImmediate(untagged->GetGameObject());
  EXPECT_EQ(engine::Camera::Main(), first);
}

namespace {

// Distance from a point to the line of a ray.
float DistanceToRay(const engine::Ray& ray, glm::vec3 point) {
  // Normalized here so that a direction of any length but zero works.
  const glm::vec3 d = glm::normalize(ray.direction);
  const glm::vec3 v = point - ray.origin;
  // Removes the part of v along the ray and measures the rest. With origin 0, direction (0, 0, 2)
  // and point (3, 0, 5) the dot product is 5, the rest is (3, 0, 0) and the distance is 3. The
  // line runs both ways, so a point behind the origin can also give 0.
  return glm::length(v - d * glm::dot(v, d));
}

}  // namespace

TEST(CameraProjection, ScreenPointsAndWorldPointsMeetOnOneRay) {
  testkit::TestEngine engine;
  engine::Context::Current().App().SetScreenSize(1600, 900);
  engine::GameObject* object = engine::GameObject::Create("Camera");
  object->GetTransform()->SetLocalPosition({10.0f, 14.0f, -10.0f});
  object->GetTransform()->SetLocalEulerAngles({45.0f, -45.0f, 0.0f});
  auto* camera = object->AddComponent<engine::Camera>();
  camera->SetFieldOfView(25.0f);
  camera->SetNearClipPlane(0.01f);
  camera->SetFarClipPlane(250.0f);
  EXPECT_FLOAT_EQ(camera->Aspect(), 1600.0f / 900.0f);

  // Half of 1600 by 900 is the middle of the screen, where the ray must run along the camera's
  // forward axis.
  const engine::Ray centre = camera->ScreenPointToRay({800.0f, 450.0f});
  ExpectNear(centre.direction, object->GetTransform()->Forward());
  EXPECT_NEAR(glm::length(centre.direction), 1.0f, EPS);

  // The top edge's ray is half the field of view above the forward axis.
  const engine::Ray top = camera->ScreenPointToRay({800.0f, 900.0f});
  // The field of view of 25 degrees is vertical, hence 12.5 to the top edge. The arc cosine of the
  // dot product is the angle only because both directions have length 1.
  EXPECT_NEAR(glm::degrees(std::acos(glm::dot(top.direction, centre.direction))), 12.5f, 1e-3f);
  EXPECT_GT(glm::dot(top.direction, object->GetTransform()->Up()), 0.0f) << "screen y grows upwards";
  const engine::Ray right = camera->ScreenPointToRay({1600.0f, 450.0f});
  EXPECT_GT(glm::dot(right.direction, object->GetTransform()->Right()), 0.0f) << "screen x grows rightwards";

  for (bool orthographic : {false, true}) {
    camera->SetOrthographic(orthographic);
    for (glm::vec3 world : {glm::vec3(0.0f), glm::vec3(3.5f, 0.2f, 1.0f), glm::vec3(-4.0f, 2.0f, 7.0f)}) {
      SCOPED_TRACE(testing::Message() << "orthographic " << orthographic << " point " << world.x << "," << world.y
                                      << "," << world.z);
      const std::optional<glm::vec3> screen = camera->WorldToScreenPoint(world);
      // Must stop here when empty, because the optional is dereferenced next.
      ASSERT_TRUE(screen.has_value());
      const engine::Ray ray = camera->ScreenPointToRay({screen->x, screen->y});
      // Looser than EPS because the points lie up to some 20 units from the camera and pass
      // through the projection and back.
      EXPECT_LT(DistanceToRay(ray, world), 1e-3f);
      // The distance alone would accept a ray pointing the wrong way, since it measures to the
      // whole line.
      EXPECT_GT(glm::dot(world - ray.origin, ray.direction), 0.0f) << "in front";
    }
  }
  camera->SetOrthographic(false);
  // One unit behind the camera there is no screen position, and the empty optional says so instead
  // of giving mirrored coordinates.
  EXPECT_FALSE(camera->WorldToScreenPoint(object->GetTransform()->Position() - object->GetTransform()->Forward()))
      << "behind the camera";

  engine::Context::Current().App().SetScreenSize(900, 1600);
  // The aspect follows the new screen size at once, with no call on the camera.
  EXPECT_FLOAT_EQ(camera->Aspect(), 900.0f / 1600.0f);
  EXPECT_THROW(engine::Context::Current().App().SetScreenSize(0, 10), std::out_of_range);
}
