// The headless presentation state the utilities drive: animator playback,
// textures and PNG, camera renders, particle playback and widget templates.

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/presentation/animator.h"
#include "engine/presentation/camera.h"
#include "engine/objects/game_object.h"
#include "engine/io/hash.h"
#include "engine/presentation/particle_system.h"
#include "engine/scenes/template.h"
#include "engine/assets/texture.h"
#include "engine/presentation/widgets.h"
#include "testing/frame_pump.h"

namespace {

using engine::GameObject;

// Gives each test an animator with two layers, so that layer lookup and independent playback can
// be told apart. Layer 0 has the looping Idle (1 s), Bite (0.5 s) and the zero-length Blink;
// "Upper" has the looping Wave (2 s).
class AnimatorTest : public ::testing::Test {
 protected:
  AnimatorTest() {
    controller = engine.context.Assets().Create<engine::AnimatorController>("Wolf");
    controller->AddState("Idle", 1.0f, true).AddState("Bite", 0.5f).AddState("Blink", 0.0f);
    // The returned index is what AddState needs to reach this layer; states added without one go
    // to layer 0.
    const int upper = controller->AddLayer("Upper");
    controller->AddState("Wave", 2.0f, true, upper);
    controller->AddParameter("Run", engine::AnimatorParameterType::Bool)
        .AddParameter("Hit", engine::AnimatorParameterType::Trigger);
    animator = GameObject::Create("wolf")->AddComponent<engine::Animator>();
    animator->SetController(controller);
  }
  // Returns a snapshot by value, so it has to be called again after each frame or Play.
  engine::AnimatorStateInfo Layer0() const { return animator->GetCurrentAnimatorStateInfo(0); }
  testkit::TestEngine engine;
  engine::AnimatorController* controller = nullptr;
  engine::Animator* animator = nullptr;
};

// The first state added to a layer is the one it starts in. Normalized time is elapsed seconds
// times speed over the state's length.
TEST_F(AnimatorTest, LayersStartInTheirDefaultStateAndAdvanceByLengthAndSpeed) {
  EXPECT_TRUE(Layer0().IsName("Idle"));
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(1).IsName("Wave"));
  engine.pump.Frame(0.25);
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 0.25f);
  // The same 0.25 s is an eighth of the 2 s Wave but a quarter of the 1 s Idle.
  EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo(1).normalizedTime, 0.125f);
  animator->SetSpeed(2.0f);
  engine.pump.Frames(3, 0.25);
  // 0.25 so far plus 3 × 0.25 s at double speed gives 1.75 cycles of a 1 s state.
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 1.75f) << "a looping state counts its cycles";
  EXPECT_TRUE(Layer0().loop);
}

TEST_F(AnimatorTest, PlayRules) {
  EXPECT_FALSE(animator->Play("Howl")) << "a state that is not in the controller is ignored";
  EXPECT_TRUE(Layer0().IsName("Idle"));

  EXPECT_TRUE(animator->Play("Bite"));
  engine.pump.Frame(0.25);
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 0.5f);
  animator->Play("Bite");
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 0.5f) << "the current state plays on";
  // An explicit start of 0 is not the same as leaving it out: the call above lets a running state
  // go on, this one rewinds it.
  animator->Play("Bite", 0, 0.0f);
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 0.0f) << "a start time restarts it";
  // 0.25 s into a state of 0.5 s is a normalized time of 0.5.
  animator->PlayInFixedTime(engine::StateNameHash("Bite"), 0, 0.25f);
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 0.5f) << "seconds over the state's length";
  engine.pump.Frames(4, 0.25);
  // One second more is two lengths of Bite: 0.5 + 2 = 2.5. Time is not clamped at 1 even though
  // the state does not loop.
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 2.5f) << "a finished state stays, its time past 1";

  EXPECT_TRUE(animator->Play(engine::StateNameHash("Wave")));
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(1).IsName("Wave")) << "layer -1 finds the state's layer";
  EXPECT_TRUE(Layer0().IsName("Bite"));
  EXPECT_FALSE(animator->Play("Wave", 0)) << "not on layer 0";

  animator->Play("Blink");
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 0.0f);
  // With length 0 there is nothing to divide by, so the time goes straight to 1 whatever the frame
  // length.
  engine.pump.Frame();
  EXPECT_FLOAT_EQ(Layer0().normalizedTime, 1.0f) << "a state without length is over after one update";
}

TEST_F(AnimatorTest, ParametersByHash) {
  const auto run = engine::StateNameHash("Run");
  const auto hit = engine::StateNameHash("Hit");
  animator->SetBool(run, true);
  EXPECT_TRUE(animator->GetBool(run));
  // "Run" was declared as a Bool, so the write is dropped without an error and the float reads as
  // 0.
  animator->SetFloat(run, 3.0f);
  EXPECT_FLOAT_EQ(animator->GetFloat(run), 0.0f) << "the wrong type is ignored";
  animator->SetTrigger(hit);
  EXPECT_TRUE(animator->IsTriggerSet(hit));
  animator->ResetTrigger(hit);
  EXPECT_FALSE(animator->IsTriggerSet(hit));
  EXPECT_FALSE(animator->HasParameter(engine::StateNameHash("Fly")));
}

TEST_F(AnimatorTest, StatesAddedLaterAndAReplacedController) {
  auto* other = engine.context.Assets().Create<engine::AnimatorController>("Empty");
  animator->SetController(other);
  EXPECT_EQ(Layer0().shortNameHash, 0) << "a layer without states plays nothing";
  other->AddState("Sit", 1.0f);
  // The animator follows its controller live: the first state added becomes current without
  // another SetController or a frame.
  EXPECT_TRUE(Layer0().IsName("Sit"));
  animator->SetController(nullptr);
  EXPECT_FALSE(animator->HasController());
  EXPECT_FALSE(animator->Play("Sit"));
  // Replacing the controller leaves the old one usable, and it still refuses a second "Idle" on
  // layer 0.
  EXPECT_THROW(controller->AddState("Idle", 1.0f), engine::Error) << "names are unique per layer";
  // This controller has layers 0 and 1 only, so layer 5 is an error and is not created on the way.
  EXPECT_THROW(controller->AddState("X", 1.0f, false, 5), engine::Error);
}

TEST_F(AnimatorTest, AnimatorsComeFromTemplatesWithTheirController) {
  // The controller is found by its asset name, so "Wolf" must already be in the registry, where
  // the fixture put it, before the template is instantiated.
  const engine::Template t = engine::Template::Parse(
      "wolf", R"({"components": [{"type": "Animator", "fields": {"_controller": "Wolf", "_speed": 0.5}}]})");
  GameObject* made = t.Instantiate();
  auto* a = made->GetComponent<engine::Animator>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Controller(), controller);
  EXPECT_FLOAT_EQ(a->Speed(), 0.5f);
  EXPECT_TRUE(a->GetCurrentAnimatorStateInfo(0).IsName("Idle"));
}

// Decodes a PNG into RGBA rows, top row first.
std::vector<std::uint8_t> DecodePng(const std::vector<std::uint8_t>& png, int& width, int& height) {
  // libpng's simplified read interface wants the struct zeroed and its version set before the
  // first call. If either read step fails, the result is empty and width and height keep their old
  // values.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Set after the header is read and before the size is computed, since PNG_IMAGE_SIZE depends on
  // the format. Asking for RGBA makes libpng fill in alpha 255 for images without an alpha
  // channel.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

TEST(TextureTest, PixelsAndPngKeepTheirOrientation) {
  engine::Texture2D texture(3, 2);
  texture.Fill({0, 0, 1, 1});
  texture.SetPixel(0, 0, {1, 0, 0, 1});    // bottom left
  texture.SetPixel(2, 1, {0, 1, 0, 0.5f});  // top right
  texture.SetPixel(9, 9, {1, 1, 1, 1});    // outside: ignored
  EXPECT_EQ(texture.GetPixel(0, 0), engine::Color(1, 0, 0, 1));
  EXPECT_EQ(texture.GetPixel(-4, -4), engine::Color(1, 0, 0, 1)) << "reads clamp to the edge";

  int w = 0, h = 0;
  const auto rgba = DecodePng(texture.EncodeToPNG(), w, h);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  // Four bytes a pixel and three pixels a row: at(2, 0) reads bytes 8 to 11 and at(0, 1) reads 12
  // to 15. The row width is fixed at 3, so it fits the first texture only.
  const auto at = [&](int x, int row) { return std::vector<int>(rgba.begin() + (row * 3 + x) * 4, rgba.begin() + (row * 3 + x) * 4 + 4); };
  EXPECT_EQ(at(0, 1), (std::vector<int>{255, 0, 0, 255})) << "the bottom row is PNG's last";
  // Alpha 0.5 is 127.5 on a scale of 255 and is rounded up to 128.
  EXPECT_EQ(at(2, 0), (std::vector<int>{0, 255, 0, 128}));
  EXPECT_EQ(at(1, 0), (std::vector<int>{0, 0, 255, 255}));

  engine::Texture2D rgb(2, 1, engine::TextureFormat::RGB24);
  rgb.SetPixel(1, 0, {1, 1, 1, 0.2f});
  EXPECT_EQ(rgb.GetPixel(1, 0), engine::Color::White()) << "no alpha channel";
  const auto rgbPixels = DecodePng(rgb.EncodeToPNG(), w, h);
  // Pixel 0 was never set and reads as black; its 255 comes from decoding an image without alpha.
  EXPECT_EQ(std::vector<int>(rgbPixels.begin(), rgbPixels.begin() + 4), (std::vector<int>{0, 0, 0, 255}));

  EXPECT_THROW(engine::Texture2D(0, 5), engine::Error);
  EXPECT_THROW(engine::Texture2D(engine::Texture2D::MAX_SIZE + 1, 1), engine::Error);
  // A 3 × 2 texture needs six colours; five are refused rather than partly written.
  EXPECT_THROW(texture.SetPixels(std::vector<engine::Color>(5)), engine::Error);
  // Two colours do match the 2 × 1 block, but starting at x = 2 it would cover columns 2 and 3,
  // and the last column is 2.
  EXPECT_THROW(texture.SetPixels(2, 0, 2, 1, std::vector<engine::Color>(2)), engine::Error);
}

TEST(CameraTest, RendersRecordTheLayerSetAndClearToTheBackground) {
  testkit::TestEngine engine;
  auto* camera = GameObject::Create("cam")->AddComponent<engine::Camera>();
  camera->SetBackgroundColor({0, 0, 0, 1});
  camera->SetCullingMask(1u << 5);
  auto picture = camera->RenderToTexture(16, 8, 24);
  EXPECT_EQ(picture->Width(), 16);
  EXPECT_EQ(picture->Format(), engine::TextureFormat::RGB24);
  // The headless render draws no objects, so a pixel simply shows the background colour.
  EXPECT_EQ(picture->GetPixel(3, 3), engine::Color(0, 0, 0, 1));
  EXPECT_EQ(camera->RenderCount(), 1);
  EXPECT_EQ(camera->LastRender().cullingMask, 1u << 5);
  EXPECT_EQ(camera->LastRender().depthBits, 24);
}

TEST(ParticleSystemTest, PlaysOnEnableAndStopsAfterOneCycleWithoutLoop) {
  testkit::TestEngine engine;
  auto* fx = GameObject::Create("fx")->AddComponent<engine::ParticleSystem>();
  EXPECT_TRUE(fx->IsPlaying()) << "plays on awake";
  fx->SetLoop(false);
  fx->SetDuration(0.5f);
  engine.pump.Frame(0.25);
  EXPECT_TRUE(fx->IsPlaying());
  // Brings the time to 0.25 + 0.25 = 0.5 s, the full duration, which ends a system that does not
  // loop.
  engine.pump.Frame(0.25);
  EXPECT_FALSE(fx->IsPlaying());
  fx->Play();
  EXPECT_FLOAT_EQ(fx->PlaybackTime(), 0.0f);
  fx->SetLoop(true);
  engine.pump.Frames(3, 0.25);
  EXPECT_TRUE(fx->IsPlaying());
  // 0.75 s of play wraps around the 0.5 s duration and leaves 0.25 s.
  EXPECT_FLOAT_EQ(fx->PlaybackTime(), 0.25f);
  fx->Stop(true);
  EXPECT_FALSE(fx->IsEmitting());
}

TEST(WidgetsTest, TemplatesSetWidgetFieldsAndCopiesKeepThem) {
  testkit::TestEngine engine;
  const engine::Template t = engine::Template::Parse("panel", R"({
    "name": "Panel",
    "components": [
      {"type": "CanvasGroup", "fields": {"_alpha": 0.5, "_interactable": false}},
      {"type": "TextLabel", "fields": {"_text": "Hello", "_color": "#FF0000", "_fontSize": 20}},
      {"type": "SpriteDisplay", "fields": {"_color": [0, 1, 0, 0.5]}},
      {"type": "ParticleSystem", "fields": {"_startColor": "#0000FF", "_loop": false}}
    ]})");
  GameObject* panel = t.Instantiate();
  auto* group = panel->GetComponent<engine::CanvasGroup>();
  EXPECT_FLOAT_EQ(group->Alpha(), 0.5f);
  EXPECT_FALSE(group->Interactable());
  // The template does not mention this field, so the widget's default of true stands.
  EXPECT_TRUE(group->BlocksRaycasts());
  auto* label = panel->GetComponent<engine::TextLabel>();
  EXPECT_EQ(label->Text(), "Hello");
  EXPECT_EQ(label->GetColor(), engine::Color(1, 0, 0, 1));
  EXPECT_EQ(panel->GetComponent<engine::SpriteDisplay>()->GetColor(), engine::Color(0, 1, 0, 0.5f));
  EXPECT_EQ(panel->GetComponent<engine::ParticleSystem>()->StartColor(),
            engine::ParticleStartColor::Constant({0, 0, 1, 1}));

  label->SetText("Changed");
  // Copied from the live panel and not from the template, so it carries the changed text instead
  // of "Hello".
  GameObject* copy = engine::Instantiate(panel);
  EXPECT_EQ(copy->GetComponent<engine::TextLabel>()->Text(), "Changed");
  group->SetAlpha(7.0f);
  EXPECT_FLOAT_EQ(group->Alpha(), 1.0f) << "alpha is clamped";
}

}  // namespace
