// The demo's road from the first scene to the world scene, counted in
// frames: the devserver with the demo's answers, and the client's own scenes
// (RegisterClientScenes, the configuration and page script the devserver
// wrote) in-process on a manual clock at 30 frames per second.
//
// Before each frame the other threads (sockets, HTTP, workers, the scripted
// pages) get up to one frame of real time to hand over what they have, and
// the frame runs as soon as something is handed over. So a frame is one in
// which outside work arrived or was still under way (a patch unpack, the
// branch copy, a bundle download), one inside the boot's own timed wait (the
// second after the fonts), or one the client spends on its own. The last
// kind is what this test bounds: a scene load runs in the frame after it was
// asked for, and nothing else of the road should cost a frame of its own.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/client_scenes.h"
#include "app/page_script.h"
#include "core/config/client_config.h"
#include "core/config/client_limits.h"
#include "core/scenes/scene_loader.h"
#include "core/config/tenant_database.h"
#include "engine/objects/context.h"
#include "engine/platform/application.h"
#include "engine/html/html_view.h"
#include "engine/scenes/scene.h"
#include "network/frame_keys.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code_css.h"
#include "core/packets/in_packet.h"
#include "shell/update_manager.h"
#include "tests/engine/support/scratch_folder.h"
#include "testing/child_process.h"
#include "testing/frame_pump.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path SOURCE = CLIENT_SOURCE_DIR;
const fs::path BINARIES = CLIENT_BINARY_DIR;
constexpr int FPS = 30;
constexpr double DT = 1.0 / FPS;
// Frames of its own the client may spend beyond one per scene load, for
// replies that straddle a frame on a busy machine.
constexpr int SPARE_OWN_FRAMES = 2;
// Frames the data-table bundle's download may take after the pause.
constexpr int PRELOAD_FRAMES_ALLOWED = 5;

// What one frame of the road was.
enum class FrameKind { Outside, TimedWait, Own };

struct RoadCount {
  int firstScene = -1;  // frame in which scene 0 loaded
  int world = -1;       // frame in which scene 6 loaded
  int outside = 0;
  int timedWait = 0;
  int own = 0;
  int sceneLoads = 0;  // after the first scene
  int fontsRegistered = -1;
  int firstPageAskedFor = -1;  // the frame the boot asked for the login scene
  std::vector<std::string> trace;

  int Frames() const { return world - firstScene; }
  std::string Describe() const {
    char line[256];
    std::snprintf(line, sizeof line,
                  "road: %d frames from the first scene to the world scene (%.2f s at %d fps): "
                  "%d with outside work arriving or under way, %d in the boot's timed wait, %d on the "
                  "client's own (%d scene loads)",
                  Frames(), Frames() * DT, FPS, outside, timedWait, own, sceneLoads);
    std::string text = line;
    for (const auto& entry : trace) text += "\n  " + entry;
    return text;
  }
};

class RoadFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver = std::make_unique<testkit::ChildProcess>(
        BINARIES / "devserver",
        std::vector<std::string>{"--connect-port", "0", "--game-port", "0", "--user-data-port", "0",
                                 "--content-port", "0", "--patch-port", "0", "--keys", "config/client.json",
                                 "--config", "demo/answers.json", "--write-config",
                                 (scratch / "client.json").string(), "--write-pages", "demo/pages.json",
                                 (scratch / "pages.json").string()},
        SOURCE);
    ASSERT_TRUE(devserver->WaitForOutput("devserver ready", 30s)) << devserver->Out() << devserver->Err();
  }
  void TearDown() override {
    if (!devserver) return;
    devserver->Signal(SIGTERM);
    (void)devserver->Wait(20s);
  }

  // The program's own start: configuration, keys, tenants, limits, the
  // client's scenes and the page script, then scene 0; frames of DT until
  // the world scene loads.
  RoadCount Drive() {
    RoadCount count;
    engine::Context& context = engine.context;
    const ClientConfig config = ClientConfig::Load(scratch / "client.json");
    auto keys = std::make_shared<const FrameKeys>(FrameKeys::FromClientConfig(config));
    NetworkManager::SetFrameKeys(keys);
    NetworkManagerCSS::SetFrameKeys(keys);
    NetworkManagerCSS::CleanQueue();
    context.InstallApplication(std::make_unique<engine::Application>(scratch / "data", config.LoadDevice(), true));
    engine::Ref<TenantMasterDatabase> tenantMaster(config.LoadTenants(context.Assets()));
    config.LoadGameLogos(context.Assets());
    ClientLimits::Install(config.LoadLimits());
    context.SetTargetFrameRate(FPS);
    RegisterClientScenes(context.Scenes(), tenantMaster);

    int frame = 0;
    auto note = [&](const std::string& what) { count.trace.push_back(std::to_string(frame) + ": " + what); };
    engine::SubscriptionSet tokens;
    tokens += context.Scenes().OnSceneLoaded.Add([&](int id, engine::LoadSceneMode) {
      note("scene " + std::to_string(id) + " loaded");
      if (id == SceneID::Init && count.firstScene < 0) count.firstScene = frame;
      if (id != SceneID::Init) ++count.sceneLoads;
      if (id == SceneID::Gameplay) count.world = frame;
    });
    tokens += SceneLoader::OnLoadSceneRequest().Add([&](int id) {
      note("scene " + std::to_string(id) + " asked for");
      if (count.firstPageAskedFor < 0) count.firstPageAskedFor = frame;
    });
    tokens += NetworkManagerCSS::OnConnect().Add([&] { note("connect server: connected"); });
    for (const auto& [code, what] : {std::pair{PacketCodeCSS::CONNECT_SUCCESS, "handshake"},
                                     std::pair{PacketCodeCSS::UPDATE_DATA, "update data"},
                                     std::pair{PacketCodeCSS::LOGIN, "login reply"}}) {
      const std::string line = std::string("connect server: ") + what;
      tokens += NetworkManagerCSS::RegisterCallback(code, [&note, line](InPacket&) { note(line); });
    }
    const PageScript pages = PageScript::FromFile(scratch / "pages.json");
    engine::SubscriptionSet pageTokens = pages.Install(note);

    // The boot's pause after the fonts, in frames: the frames after the one
    // that registered them, for as long as the pause lasts.
    bool settling = false;
    bool settled = false;
    auto fontsRegistered = [] {
      UpdateManager* manager = UpdateManager::Instance();
      const engine::HtmlUISystem* ui = manager ? manager->UISystem() : nullptr;
      return ui && !ui->Fonts().empty();
    };
    auto boot = [] {
      UpdateManager* manager = UpdateManager::Instance();
      return manager ? manager->InitPasses() : 0;
    };
    const int settleFrames = static_cast<int>(std::ceil(UpdateManager::FONT_SETTLE_SECONDS * FPS - 1e-9));
    int settleLeft = 0;
    int progress = 0;

    auto classify = [&](bool arrived) {
      if (settling) {
        ++count.timedWait;
        if (--settleLeft == 0) {
          settling = false;
          settled = true;
        }
      } else if (arrived) {
        ++count.outside;
        note("outside work arrived");
      } else {
        ++count.own;
        note("own frame");
      }
    };

    (void)context.Scenes().LoadSceneAsync(SceneID::Init);
    // Outside work: what other threads handed over, and a worker step or
    // bundle download of the boot still under way.
    auto pending = [&context] { return context.MainThread().Size() + NetworkDispatcher::PendingCount() > 0; };
    auto busy = [] {
      UpdateManager* manager = UpdateManager::Instance();
      return manager && manager->AwaitsOutsideWork();
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (count.world < 0 && std::chrono::steady_clock::now() < deadline) {
      const bool arrived = testkit::FramePump::WaitUntilReal(pending, std::chrono::milliseconds(1000 / FPS)) || busy();
      ++frame;
      engine.pump.Frame(DT);
      if (count.firstScene >= 0 && frame > count.firstScene) classify(arrived);
      if (UpdateManager* manager = UpdateManager::Instance()) {
        const int done = manager->CurrentGlobalProgress();
        if (done != progress) note("boot: " + std::to_string(done) + " of " +
                                   std::to_string(manager->TotalGlobalProgress()) + " steps");
        progress = done;
      }
      if (!settling && !settled && fontsRegistered() && boot() == 0) {
        settling = true;
        settleLeft = settleFrames;
        count.fontsRegistered = frame;
        note("fonts registered");
      }
    }
    return count;
  }

  testsupport::ScratchFolder scratch;
  std::unique_ptr<testkit::ChildProcess> devserver;
  testkit::TestEngine engine;
};

TEST_F(RoadFramesTest, DemoRoadReachesTheWorldSceneWithoutAFramePerStep) {
  const RoadCount count = Drive();
  std::printf("%s\n", count.Describe().c_str());
  ASSERT_GE(count.world, 0) << "the world scene never loaded\n" << count.Describe() << "\n" << devserver->Out();
  // The second after the fonts stays; the preload of the data-table bundle
  // after it takes its download's frames.
  const int settle = static_cast<int>(std::ceil(UpdateManager::FONT_SETTLE_SECONDS * FPS - 1e-9));
  ASSERT_GE(count.fontsRegistered, 0) << count.Describe();
  EXPECT_GE(count.firstPageAskedFor - count.fontsRegistered, settle) << count.Describe();
  EXPECT_LE(count.firstPageAskedFor - count.fontsRegistered, settle + PRELOAD_FRAMES_ALLOWED) << count.Describe();
  EXPECT_LE(count.own, count.sceneLoads + SPARE_OWN_FRAMES) << count.Describe();
}

}  // namespace
