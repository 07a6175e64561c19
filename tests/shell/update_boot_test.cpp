// The boot driver without patch servers: display settings, the start signal,
// the update data (status 0 and 1, with 0, 1 and 2 branches), the fonts, the
// manager initialisation and the first interactive scene.

#include <gtest/gtest.h>

#include "core/config/settings_manager.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/html/html_view.h"
#include "engine/platform/preferences.h"
#include "engine/time/time.h"
#include "network/login_data.h"
#include "testing/loopback/packet_fields.h"
#include "testing/loopback/packet_io.h"
#include "tests/shell/support/update_fixture.h"
#include "units/user_manager.h"

namespace update_test {
namespace {

using loopback::UpdateDataFields;

// Update data whose pages come from a UI address: no patching, the boot
// goes straight to the fonts.
UpdateDataFields AddressData(std::vector<std::string> branches = {"main"}) {
  // The default single branch is taken without a press, so a caller that passes nothing gets a
  // boot that runs through to its scene request. An empty list, or two names with the buttons
  // present, holds the boot before that point.
  UpdateDataFields data;
  data.uiAddress = "https://ui.example.test/pages";
  data.branches = std::move(branches);
  return data;
}

class UpdateBootTest : public UpdateFixture {};

TEST_F(UpdateBootTest, FrameRateFollowsUserSettingNine) {
  struct Case {
    std::optional<std::uint32_t> setting;
    int frameRate;
  };
  // An absent setting leaves the rate the application already had, here 77. That case has to stay
  // first: settings are kept outside the manager and nothing in the loop removes setting 9 again.
  // Values 0 and 6 lie on either side of the working values tried here and give -1.
  const Case cases[] = {{std::nullopt, 77}, {3, 45}, {1, 25}, {5, 144}, {0, -1}, {6, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? std::to_string(*c.setting) : "absent");
    engine::Application& app = env.engine.context.App();
    // These starting values differ from what the checks expect, so a 0 for vertical sync and
    // quality proves that the manager wrote it, and 77 can only survive if the frame rate was left
    // alone.
    app.SetTargetFrameRate(77);
    app.SetVSyncCount(2);
    app.SetQualityLevel(2);
    if (c.setting) {
      loopback::PacketBuilder defaults;
      defaults.AddInt32(1).AddUInt32(9).AddUInt32(*c.setting).AddString("fps");
      InPacket packet(1, defaults.Take());
      SettingsManager::LoadDefaultValues(packet);  // makes setting 9 known
      SettingsManager::Update(9, *c.setting, false);
      ASSERT_EQ(SettingsManager::GetInt(9, -1), static_cast<int>(*c.setting));
    }
    engine::GameObject* object = engine::GameObject::Create("Manager");
    // No frame runs between this line and the checks, so the display settings must be applied
    // while the component is being added.
    object->AddComponent<UpdateManager>();
    EXPECT_EQ(app.TargetFrameRate(), c.frameRate);
    EXPECT_EQ(app.VSyncCount(), 0);
    EXPECT_EQ(app.QualityLevel(), 0);
    EXPECT_EQ(app.SleepTimeout(), engine::Application::NEVER_SLEEP);
    // Removed at once, not at the end of a frame, so that the next case starts without this
    // manager.
    engine::DestroyImmediate(object);
  }
}

TEST_F(UpdateBootTest, StartSignalIsRaisedOnceOnTheFirstFrame) {
  int signals = 0;
  Make();
  // The listener joins after the manager has woken but before any frame. A signal raised during
  // waking would be missed and the count would stay 0.
  engine::Subscription s = startChannel->OnEventRaised.Add([&] { ++signals; });
  EXPECT_TRUE(widgets.SpinnerShown());
  EXPECT_FALSE(widgets.DownloadShown());
  Frames(5);
  EXPECT_EQ(signals, 1);
}

TEST_F(UpdateBootTest, UpdateDataFieldsReachTheirOwners) {
  Make();
  // Two branches with the buttons present make the boot wait for a press, so it does not move on
  // past the values under test.
  UpdateDataFields data = AddressData({"main", "beta"});
  data.appleTest = true;
  data.serverSelect = true;
  data.serverSelectTenant = "eu";
  data.patchServers = {"http://a.test", "http://b.test"};
  data.fonts = {{"a.ttf", "A", 2, 7}};
  data.liveUpdate = true;
  data.updateBranchText = "copy";
  data.downloadingText = "dl {0} {1}";
  data.installingText = "in {0} {1}";
  data.loadingText = "loading";
  data.panelText = "hello";
  // No frame is pumped after this, so the checks below require every field to be handed over while
  // the packet is being read.
  Receive(data.Body());

  EXPECT_TRUE(LoginData::IsAppleTest());
  EXPECT_TRUE(LoginData::ServerSelectEnabled());
  EXPECT_EQ(LoginData::ServerSelectTenant(), "eu");
  EXPECT_TRUE(UpdateManager::IsURL());
  EXPECT_EQ(UpdateManager::InterfacePath(), "https://ui.example.test/pages");
  EXPECT_EQ(UpdateManager::PatchServers(), (std::vector<std::string>{"http://a.test", "http://b.test"}));
  EXPECT_EQ(UpdateManager::BranchList(), (std::vector<std::string>{"main", "beta"}));
  EXPECT_EQ(UpdateManager::Fonts(), (std::vector<UpdateManager::FontData>{{"a.ttf", "A", 2, 7}}));
  EXPECT_TRUE(UpdateManager::IsLiveUpdate());
  EXPECT_EQ(manager->UpdateBranchText(), "copy");
  EXPECT_EQ(manager->DownloadingBranchUpdateText(), "dl {0} {1}");
  EXPECT_EQ(manager->InstallingBranchUpdateText(), "in {0} {1}");
  EXPECT_EQ(manager->LoadingResourcesText(), "loading");
  EXPECT_EQ(widgets.DownloadText->Text(), "hello");
}

TEST_F(UpdateBootTest, BranchCountDecidesWhatHappens) {
  // No branch: the boot stays on the spinner.
  Make();
  Receive(AddressData({}).Body());
  // 120 frames are about two seconds, longer than the wait after the fonts, so a boot that had
  // wrongly started would show up as an initialisation pass or a scene request.
  Frames(120);
  EXPECT_TRUE(widgets.SpinnerShown());
  EXPECT_FALSE(widgets.ButtonsShown());
  EXPECT_EQ(UpdateManager::Branch(), "");
  EXPECT_EQ(manager->InitPasses(), 0);
  EXPECT_TRUE(requested.empty());

  // One branch: taken at once.
  Receive(AddressData({"main"}).Body());
  EXPECT_EQ(UpdateManager::Branch(), "main");
  EXPECT_FALSE(widgets.ButtonsShown());
}

TEST_F(UpdateBootTest, TwoBranchesShowButtonsAndWaitForThePress) {
  Make();
  Receive(AddressData({"main", "beta"}).Body());
  Frames(120);
  EXPECT_FALSE(widgets.SpinnerShown());
  EXPECT_TRUE(widgets.ButtonsShown());
  EXPECT_EQ(widgets.BranchCaptions(), (std::vector<std::string>{"main", "beta"}));
  EXPECT_EQ(UpdateManager::Branch(), "");
  EXPECT_EQ(manager->InitPasses(), 0);

  // The second button is pressed on purpose: a manager that fell back to the first branch would
  // give "main" here.
  ASSERT_TRUE(widgets.BranchButtons().at(1)->Press());
  EXPECT_EQ(UpdateManager::Branch(), "beta");
  EXPECT_TRUE(widgets.SpinnerShown());
  EXPECT_FALSE(widgets.ButtonsShown());
  Frames(120);
  EXPECT_EQ(manager->InitPasses(), 1);
  EXPECT_EQ(requested, (std::vector<int>{3}));

  // The same data again rebuilds the buttons instead of adding to them.
  Receive(AddressData({"main", "beta"}).Body());
  // Checked without a frame in between: the old buttons must already be gone when the new ones are
  // counted, or there would be four.
  EXPECT_EQ(widgets.BranchButtons().size(), 2u);
}

TEST_F(UpdateBootTest, TwoBranchesWithoutButtonContainerTakeTheFirst) {
  // Without widgets there is nothing to press, so waiting for a choice would stall the boot for
  // good.
  Make(false);
  Receive(AddressData({"main", "beta"}).Body());
  EXPECT_EQ(UpdateManager::Branch(), "main");
}

TEST_F(UpdateBootTest, ServerSelectDecidesTheFirstScene) {
  for (const bool serverSelect : {false, true}) {
    SCOPED_TRACE(serverSelect);
    requested.clear();
    Make();
    UpdateDataFields data = AddressData();
    data.serverSelect = serverSelect;
    Receive(data.Body());
    Frames(120);
    EXPECT_EQ(requested, (std::vector<int>{serverSelect ? 2 : 3}));
    engine::DestroyImmediate(manager->GetGameObject());
    // The branch is static and outlives the destroyed manager. Left set, the choice of the first
    // round would still stand when the second begins.
    UpdateManager::SetBranch("");
  }
}

TEST_F(UpdateBootTest, FontsWaitForTheUISystemThenRegisterOnce) {
  // The hold has to come before the update data, because the UI system is created while that data
  // is read.
  engine::HtmlRuntime::Current().HoldUISystemReadiness(true);
  Make();
  UpdateDataFields data = AddressData();
  data.alternativeBackend = true;
  // Style 1..3 and weight 1..12 are kept; anything else becomes 0.
  data.fonts = {{"a.ttf", "Alpha", 3, 12}, {"b.ttf", "Beta", 4, 13}, {"c.ttf", "Gamma", 0, 1}};
  Receive(data.Body());
  engine::HtmlUISystem* system = manager->UISystem();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->GetGameObject(), widgets.UISystemHost.Get());
  EXPECT_TRUE(system->Parameters().AlternativeRenderingBackend);

  // Five seconds are far more than the wait after the fonts, which shows that readiness holds the
  // boot back and not elapsed time.
  Frames(300);
  EXPECT_TRUE(system->Fonts().empty());
  EXPECT_TRUE(requested.empty());

  system->SetReady(true);
  Frames(2);
  const std::string base = "https://ui.example.test/pages/assets/fonts/";
  // Style and weight are judged separately: Beta loses both (4 and 13 are out of range), while
  // Gamma has style 0 and still keeps weight 1.
  EXPECT_EQ(system->Fonts(), (std::vector<engine::HtmlFont>{{base + "a.ttf", "Alpha", 3, 12},
                                                             {base + "b.ttf", "Beta", 0, 0},
                                                             {base + "c.ttf", "Gamma", 0, 1}}));
  // One second later the preload starts (nothing to preload here) and the boot ends.
  EXPECT_TRUE(requested.empty());
  env.engine.pump.RunFor(1.1);
  EXPECT_EQ(widgets.DownloadText->Text(), "Loading resources");
  EXPECT_EQ(requested, (std::vector<int>{3}));

  // A second update data keeps the UI system and does not register the fonts twice.
  Receive(data.Body());
  EXPECT_EQ(manager->UISystem(), system);
  env.engine.pump.RunFor(1.5);
  // Three and not six: fonts already registered are skipped when the same list arrives again.
  EXPECT_EQ(system->Fonts().size(), 3u);
  EXPECT_EQ(widgets.UISystemHost->GetComponents<engine::HtmlUISystem>().size(), 1u);
}

// A UI system that is ready already takes the fonts of a later update data
// while that data is read; the second after the fonts is still waited.
TEST_F(UpdateBootTest, AReadyUISystemTakesTheFontsAtOnceAndOnlyTheSecondAfterThemWaits) {
  Make();
  UpdateDataFields data = AddressData();
  data.fonts = {{"a.ttf", "Alpha", 1, 4}};
  Receive(data.Body());
  engine::HtmlUISystem* system = manager->UISystem();
  ASSERT_NE(system, nullptr);
  env.engine.pump.RunFor(1.5);
  ASSERT_TRUE(system->IsReady());
  ASSERT_EQ(requested, (std::vector<int>{3}));

  data.fonts.push_back({"b.ttf", "Beta", 2, 5});
  // The list now holds both fonts, but the first was registered in the earlier pass, so the total
  // must be two and not three.
  Receive(data.Body());
  EXPECT_EQ(system->Fonts().size(), 2u) << "registered without a frame";
  // The pump runs 60 frames a second, so a wait of one second is 60 frames. The checks at 58 and
  // 62 frames bracket its end with two frames to spare on each side.
  const int settle = static_cast<int>(UpdateManager::FONT_SETTLE_SECONDS * 60);
  Frames(settle - 2);
  EXPECT_EQ(requested.size(), 1u) << "the second after the fonts is kept";
  Frames(4);
  EXPECT_EQ(requested, (std::vector<int>{3, 3}));
}

TEST_F(UpdateBootTest, ManagersAreInitialisedOnceOverTwoBootPasses) {
  Make();
  Receive(AddressData().Body());
  env.engine.pump.RunFor(1.5);
  ASSERT_EQ(manager->InitPasses(), 1);
  ASSERT_TRUE(UserManager::Instance()->IsInitialized());
  // Counted after the first pass, so the listeners added by the initialisation are included and a
  // second subscription would raise the number.
  const std::size_t listeners = SceneLoader::OnLoadScene().Count();

  // A repeated update data runs the whole boot again.
  Receive(AddressData().Body());
  env.engine.pump.RunFor(1.5);
  // The pass counter rises with every boot, even though the managers themselves are set up once;
  // the listener count is what proves the latter.
  EXPECT_EQ(manager->InitPasses(), 2);
  EXPECT_EQ(SceneLoader::OnLoadScene().Count(), listeners);
  EXPECT_EQ(requested, (std::vector<int>{3, 3}));
}

TEST_F(UpdateBootTest, NewVersionPanelOpensTheAddressAndQuitsThreeSecondsLater) {
  engine::Application& app = env.engine.context.App();
  Make();
  Receive(loopback::bodies::UpdateDataNewVersion("Please update", "Update", "https://store.example.test/app"));
  EXPECT_TRUE(widgets.NewVersionShown());
  EXPECT_FALSE(widgets.SpinnerShown());
  EXPECT_EQ(widgets.NewVersionText->Text(), "Please update");
  EXPECT_EQ(widgets.NewVersionButtonText->Text(), "Update");

  ASSERT_TRUE(widgets.NewVersionButton->Press());
  // The press disables the button, so a second press is rejected and cannot open the address again
  // or start another quit wait.
  EXPECT_FALSE(widgets.NewVersionButton->Interactable());
  EXPECT_FALSE(widgets.NewVersionButton->Press());
  Frames(1);
  ASSERT_EQ(app.OpenedUrls().size(), 1u);
  EXPECT_EQ(app.OpenedUrls().front().Url, "https://store.example.test/app");
  // With the frame already run this is just over 2.8 seconds, short of three; the next 0.3 seconds
  // carry it past.
  env.engine.pump.RunFor(2.8);
  EXPECT_FALSE(app.IsQuitting());
  env.engine.pump.RunFor(0.3);
  EXPECT_TRUE(app.IsQuitting());
  EXPECT_EQ(manager->InitPasses(), 0);
  EXPECT_TRUE(requested.empty());
}

TEST_F(UpdateBootTest, TheQuitWaitIsEngineTime) {
  engine::Application& app = env.engine.context.App();
  Make();
  Receive(loopback::bodies::UpdateDataNewVersion("Please update", "Update", "https://store.example.test/app"));
  engine::Time::SetTimeScale(0.5);
  ASSERT_TRUE(widgets.NewVersionButton->Press());
  // At half speed 5.8 seconds of pumping give 2.9 of engine time. Another 0.4 bring it to 3.1,
  // past the three-second wait.
  env.engine.pump.RunFor(5.8);
  EXPECT_FALSE(app.IsQuitting()) << "2.9 s of engine time";
  env.engine.pump.RunFor(0.4);
  EXPECT_TRUE(app.IsQuitting());
}

TEST_F(UpdateBootTest, NewVersionPanelWithoutAddressQuitsAtOnce) {
  engine::Application& app = env.engine.context.App();
  Make();
  Receive(loopback::bodies::UpdateDataNewVersion("Please update", "Update", ""));
  ASSERT_TRUE(widgets.NewVersionButton->Press());
  // One frame is enough here: with no address to open, the three-second wait is skipped as well.
  Frames(1);
  EXPECT_TRUE(app.IsQuitting());
  EXPECT_TRUE(app.OpenedUrls().empty());
}

TEST_F(UpdateBootTest, NewVersionAddressOtherThanWebIsRefused) {
  Make();
  Receive(loopback::bodies::UpdateDataNewVersion("m", "c", "file:///etc/passwd"));
  ASSERT_TRUE(widgets.NewVersionButton->Press());
  env.engine.pump.RunFor(3.2);
  engine::Application& app = env.engine.context.App();
  // A refused address is still recorded as an attempt, so the count is one and the result tells
  // the outcome. The refusal does not stop the quit.
  ASSERT_EQ(app.OpenedUrls().size(), 1u);
  EXPECT_EQ(app.OpenedUrls().front().Result, engine::UrlOpenResult::Refused);
  EXPECT_TRUE(app.IsQuitting());
}

TEST_F(UpdateBootTest, OtherStatusesAndShortPacketsAreHarmless) {
  Make();
  // Status 2 is neither of the two the boot acts on, so it must show no panel and start nothing.
  Receive(loopback::Bytes{2, 0, 0});
  Receive(loopback::Bytes{});
  // A list count far larger than the packet.
  Receive(loopback::Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  // A few frames give a boot wrongly started by one of these packets the chance to show itself.
  Frames(10);
  EXPECT_FALSE(widgets.NewVersionShown());
  EXPECT_TRUE(UpdateManager::BranchList().empty());
  EXPECT_EQ(manager->InitPasses(), 0);
}

TEST(UpdateOverallBar, ShowsWholePercentsOfThePlannedSteps) {
  struct Case {
    int done, planned;
    float fill;
  };
  // Percents are cut, not rounded: 2 of 3 is 66.7 percent and gives 0.66. 3 of 5 guards the exact
  // case, which must not slip to 0.59. With zero or fewer planned steps the bar is full and no
  // division takes place.
  for (const Case& c : {Case{1, 3, 0.33f}, Case{2, 3, 0.66f}, Case{3, 5, 0.6f}, Case{0, 0, 1.0f}, Case{4, -1, 1.0f}}) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.planned));
    EXPECT_FLOAT_EQ(UpdateManager::OverallFill(c.done, c.planned), c.fill);
  }
}

}  // namespace
}  // namespace update_test
