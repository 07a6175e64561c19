/*
 * Takes the client from its options to its exit code. Run first loads the script, configuration
 * and application inside one try block, where a failure ends the run early, then registers the
 * scenes and subscribes its observers, and last hands the thread to the engine's frame loop.
 * Nearly all reasons to stop meet in one handler at the end of each frame: it reads the signal
 * number, the frame and time budgets and the deadline set by the world-load handler. The
 * --until-scene option quits from the scene-loaded handler instead.
 */
#include "app/client_program.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/scenes/scene.h"
#include "app/client_scenes.h"
#include "app/page_script.h"
#include "app/unit_transcript.h"
#include "content/asset_manager.h"
#include "content/database_manager.h"
#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/html/html_view.h"
#include "shell/game_components.h"
#include "shell/update_manager.h"
#include "core/config/client_config.h"
#include "core/config/client_limits.h"
#include "core/report/local_log.h"
#include "core/report/logger.h"
#include "core/util/singleton.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code_css.h"
#include "core/config/tenant_database.h"
#include "engine/objects/data_asset.h"
#include "network/frame_keys.h"
#include "units/user_manager.h"
#include "world/map_editor.h"
#include "world/world_manager.h"

#ifndef CLIENT_DEFAULT_CONFIG
#define CLIENT_DEFAULT_CONFIG "config/client.json"
#endif

namespace {

// Zero means no signal yet, as real signal numbers are positive. The handler does nothing but
// store here, because little else is allowed inside a signal handler; the end-of-frame check does
// the actual quitting.
std::atomic<int> g_signal{0};

void OnSignal(int signal) { g_signal.store(signal); }

// Catches SIGINT and SIGTERM while it lives and puts the previous actions back when destroyed. Run
// creates it after start-up, so until then a Ctrl-C still has its earlier effect.
class SignalScope {
 public:
  SignalScope() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &_oldInt);
    sigaction(SIGTERM, &action, &_oldTerm);
    // Drops a number left by an earlier run in the same process, which would otherwise end this
    // one at its first frame.
    g_signal.store(0);
  }
  ~SignalScope() {
    sigaction(SIGINT, &_oldInt, nullptr);
    sigaction(SIGTERM, &_oldTerm, nullptr);
  }

 private:
  struct sigaction _oldInt {};
  struct sigaction _oldTerm {};
};


}  // namespace

// The streams are kept by reference and must outlive the program object.
ClientProgram::ClientProgram(ClientOptions options, std::ostream& out, std::ostream& err)
    : _options(std::move(options)), _out(out), _err(err) {}

// Without a build definition both candidates are the same relative path, so the result is not
// guaranteed to exist.
std::filesystem::path ClientProgram::DefaultConfigPath() {
  std::filesystem::path local = "config/client.json";
  if (std::filesystem::exists(local)) return local;
  return CLIENT_DEFAULT_CONFIG;
}

int ClientProgram::Run() {
  const std::filesystem::path configPath =
      _options.configPath.empty() ? DefaultConfigPath() : std::filesystem::path(_options.configPath);
  const std::string configName = configPath.string();

  RegisterGameComponents();  // before any scene or template is built
  // Declared ahead of the tenant reference and the subscription sets, so it is destroyed after
  // them.
  engine::Context context;
  engine::Ref<TenantMasterDatabase> tenantMaster;
  std::optional<PageScript> pages;
  try {
    if (!_options.pagesPath.empty()) pages = PageScript::FromFile(_options.pagesPath);
    ClientConfig config = ClientConfig::Load(configPath);
    // Refuses to start on bad key tables: every frame would be garbage.
    auto keys = std::make_shared<const FrameKeys>(FrameKeys::FromClientConfig(config));
    // Both links share one immutable table, so they cannot drift apart.
    NetworkManager::SetFrameKeys(keys);
    NetworkManagerCSS::SetFrameKeys(keys);
    engine::DeviceInfo device = config.LoadDevice();
    tenantMaster = engine::Ref<TenantMasterDatabase>(config.LoadTenants(context.Assets()));
    config.LoadGameLogos(context.Assets());
    ClientLimits::Install(config.LoadLimits());
    const LogSettings logSettings = config.LoadLog();
    // An explicit --data-dir wins; otherwise the engine works the folder out from the raw
    // arguments.
    auto dataFolder = _options.dataDir.empty()
                          ? engine::Application::ResolveDataFolder(_options.arguments)
                          : std::filesystem::path(_options.dataDir);
    auto app = std::make_unique<engine::Application>(dataFolder, device, true);
    app->SetArguments(_options.arguments);
    context.InstallApplication(std::move(app));
    // Comes last because the log needs the data folder of the installed application. Failures
    // before this point are therefore reported on the error stream only.
    LocalLog::Install(logSettings, context.App().PersistentDataFolder());
  } catch (const std::exception& e) {
    _err << "client: " << e.what() << "\n";
    return 1;
  }

  engine::Application& app = context.App();
  LocalLog::Write(LogLevel::Info, "client started: configuration " + configName);
  Singletons::WatchApplication(app);  // no manager is made once quitting
  context.SetErrorSink(Logger::ReportEngineError);
  if (_options.framesPerSecond > 0) context.SetTargetFrameRate(_options.framesPerSecond);

  auto& scenes = context.Scenes();
  RegisterClientScenes(scenes, tenantMaster);

  engine::SubscriptionSet subscriptions;
  const double begun = context.GetClock().Now();
  // Seconds since `begun`, with three decimals, such as 12.345. It is copied into the handlers but
  // refers to the context.
  auto stamp = [&context, begun] {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << (context.GetClock().Now() - begun);
    return text.str();
  };
  subscriptions += scenes.OnSceneLoaded.Add([this, &scenes, &app, stamp](int id, engine::LoadSceneMode) {
    if (_options.verbose)
      _out << "client: " << stamp() << " scene " << id << " loaded (" << scenes.SceneName(id) << ")\n" << std::flush;
    if (_options.untilScene && id == *_options.untilScene) app.Quit();
  });
  // The road's milestones, for --verbose runs and the demo. Packet bodies
  // are not printed: the login reply carries the account's token.
  if (_options.verbose) {
    // Copied into each handler below, because the handlers outlive this block. The flush shows
    // each line at once even when the output is piped.
    auto say = [this, stamp](const std::string& line) { _out << "client: " << stamp() << " " << line << "\n" << std::flush; };
    subscriptions += NetworkManagerCSS::OnConnect().Add([say] { say("connect server: connected"); });
    subscriptions += NetworkManagerCSS::RegisterCallback(PacketCodeCSS::CONNECT_SUCCESS, [say](InPacket&) { say("connect server: handshake, client information sent"); });
    subscriptions += NetworkManagerCSS::RegisterCallback(PacketCodeCSS::UPDATE_DATA, [say](InPacket& p) {
      say("connect server: update data (" + std::to_string(p.BodySize()) + " bytes)");
    });
    subscriptions += NetworkManagerCSS::RegisterCallback(PacketCodeCSS::LOGIN, [say](InPacket&) { say("connect server: login reply"); });
    subscriptions += NetworkManager::OnDisconnect().Add([say] { say("game server: disconnected"); });
    subscriptions += WorldManager::OnSceneSafeLoad().Add([say] { say("world: ready, packet 6 sent"); });
    subscriptions += WorldManager::OnLoadMapFinished().Add([say](std::uint16_t map) {
      // Either pointer may be null: without a map scene the tile state is left out, without a user
      // the position is.
      const UserManager* user = UserManager::Instance();
      const MapEditor* scene = WorldManager::MapScene();
      std::ostringstream line;
      line << "world: map " << map << " loaded";
      if (scene) {
        line << " (scene " << WorldManager::MapSceneName() << ", tiles " << (scene->AttributesLoaded() ? "read" : "missing") << ")";
      } else {
        line << " (no map scene)";
      }
      if (user) {
        line << ", own position (" << user->X() << ", " << user->Y() << ")"
             << (WorldManager::IsSafe() ? ", safe zone" : ", outside the safe zone");
      }
      say(line.str());
    });
    // The units in view, looked at as each frame ends.
    auto units = std::make_shared<UnitTranscript>();
    // The handler's copy of the shared pointer keeps the transcript, and what it remembers between
    // frames, alive after this block.
    subscriptions += context.OnEndFrame.Add([units, say] {
      for (const std::string& line : units->Update()) say(line);
    });
    subscriptions += SceneLoader::OnLoadScene().Add([say](int id) {
      // Both scenes are accepted, so the boot summary appears whichever is loaded, and again on a
      // later load of either.
      if (id == SceneID::Login || id == SceneID::ServerSelect) {
        if (UpdateManager* manager = UpdateManager::Instance()) {
          const engine::HtmlUISystem* ui = manager->UISystem();
          say("boot: branch \"" + UpdateManager::Branch() + "\" version " + std::to_string(UpdateManager::Version()) +
              ", " + std::to_string(ui ? ui->Fonts().size() : 0) + " fonts, " +
              std::to_string(AssetManager::StoredIds().size()) + " bundles kept, " +
              std::to_string(DatabaseManager::ItemEffectCount()) + " item effects, " +
              std::to_string(DatabaseManager::NpcDialogLinkCount()) + " dialogue links");
        }
      }
    });
  }
  // The world's last load also sent packets (6, 40): the run goes on for a
  // moment (--linger) so that they leave before the links close, and what
  // the server sends after them arrives.
  int worldLoads = 0;
  std::optional<double> quitAt;
  subscriptions += WorldManager::OnLoadMapFinished().Add([this, &context, &quitAt, &worldLoads](std::uint16_t) {
    // The deadline is set once. With --until-world-loads 2 --linger 1, a second load at 40.0 sets
    // it to 41.0, and a third load at 40.5 does not move it.
    if (_options.untilWorldLoads && ++worldLoads >= *_options.untilWorldLoads && !quitAt)
      quitAt = context.GetClock().Now() + _options.lingerSeconds;
  });
  engine::SubscriptionSet pageTokens;
  if (pages) {
    // Installed before scene 0 is requested, so the script is in place for the first page load.
    pageTokens = pages->Install([this, stamp](const std::string& line) {
      if (_options.verbose) _out << "client: " << stamp() << " " << line << "\n" << std::flush;
    });
  }

  SignalScope signals;
  // The --seconds budget and the final frame rate count from here, whereas the stamps count from
  // the earlier `begun`.
  const double started = context.GetClock().Now();
  double lastReport = started;
  // Checked as each frame ends, so --frames N runs exactly N frames.
  subscriptions += context.OnEndFrame.Add([&] {
    const auto frame = engine::Time::FrameCount();
    const double now = context.GetClock().Now();
    // One branch runs per frame, and a signal comes first. A frame that quits prints no progress
    // line.
    if (int signal = g_signal.load()) {
      _out << "client: signal " << signal << ", quitting\n" << std::flush;
      app.Quit();
    } else if (_options.frames && frame >= *_options.frames) {
      app.Quit();
    } else if (quitAt && now >= *quitAt) {
      app.Quit();
    } else if (_options.seconds && now - started >= *_options.seconds) {
      app.Quit();
    } else if (_options.verbose && now - lastReport >= 1.0) {
      // Restarts from now instead of adding one second, so a stall gives one line and not a burst:
      // after a report at 3.0 and a stall until 7.5, the next line comes at 8.5 or later.
      lastReport = now;
      _out << "client: frame " << frame << ", " << std::fixed << std::setprecision(1) << (now - started) << " s\n" << std::flush;
    }
  });

  _out << "client: data folder " << app.PersistentDataFolder().string() << ", configuration " << configName
       << ", " << context.TargetFrameRate() << " fps\n" << std::flush;
  // Requested only now, when the handlers above are in place to see its load.
  scenes.LoadSceneAsync(0);
  context.Run();

  const double elapsed = context.GetClock().Now() - started;
  const auto frames = engine::Time::FrameCount();
  LocalLog::Write(LogLevel::Info, "client quit after " + std::to_string(frames) + " frames, exit code " +
                                      std::to_string(app.ExitCode()));
  // A run with no measurable time reports 0.0 fps instead of dividing by zero; 300 frames in 10
  // seconds give 30.0.
  _out << "client: quit after " << frames << " frames in " << std::fixed << std::setprecision(2) << elapsed
       << " s (" << std::setprecision(1) << (elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0)
       << " fps)\n";
  return app.ExitCode();
}
