/*
 * Turns one connect-server packet into a running client and afterwards keeps polling for new
 * pages. Awake registers the packet handler and Start raises the connection event. The reply ends
 * either at the new-version panel or, through Check, in a patch check or directly in the boot.
 * While a check runs, _updateState holds Update back, and FinishUpdate clears it and decides
 * between continuing the boot and reloading the pages. The boot is one chain of routines, LoadFont
 * to BeginDownloadC to LoadDatabase, restarted as a whole by StartBoot. Branch, version, address
 * and lists sit in a per-context state that the static accessors read, so SetBranch has to precede
 * anything derived from the branch name.
 */
#include "shell/update_manager.h"

#include "network/client_information.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "content/asset_bundle_id.h"
#include "content/asset_bundle_manager.h"
#include "content/asset_loader.h"
#include "content/database_manager.h"
#include "content/monster_manager.h"
#include "content/path_segment.h"
#include "core/config/app_helper.h"
#include "core/util/engine_extensions.h"
#include "core/events/event_channels.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_manager.h"
#include "core/config/tenant_database.h"
#include "engine/platform/application.h"
#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "engine/platform/preferences.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"
#include "network/login_data.h"
#include "network/network_manager_css.h"
#include "shell/common_scene.h"
#include "world/world_manager.h"
#include "core/events/event_types.h"
#include "shell/first_scene_widgets.h"
#include "units/character_manager.h"
#include "units/loot_manager.h"
#include "units/user_manager.h"

namespace {

struct UpdateManagerState {
  int version = 0;
  std::string branchName;
  std::vector<std::string> branchList;
  bool isLiveUpdate = false;
  // Non-empty means the pages come from this address: Check then goes straight to the boot and
  // Update starts no live checks.
  std::string url;
  std::vector<UpdateManager::FontData> fontData;
  std::vector<std::string> ftpUrl;
  engine::Ref<UpdateManager> instance;
};

// Looked up on each call instead of being cached, because the slot belongs to whichever engine
// context is current.
UpdateManagerState& State() { return engine::Context::Current().Slot<UpdateManagerState>(); }

constexpr int STATUS_UPDATE_DATA = 0;
constexpr int STATUS_NEW_VERSION = 1;
constexpr int SCENE_INIT = 0;
constexpr int SCENE_SERVER_SELECT = 2;
constexpr int SCENE_LOGIN = 3;
constexpr int SCENE_WORLD = 6;
constexpr double QUIT_DELAY_SECONDS = 3.0;

// A count read from the packet, bounded: past the end every read gives 0.
std::size_t ReadCount(InPacket& packet) {
  // The sign is tested before the cast, since a count of -5 would become a huge unsigned number. A
  // count of 250000 is cut to MAX_LIST_ENTRIES, 100000.
  const std::int32_t n = packet.GetInt32();
  if (n <= 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(n), UpdateManager::MAX_LIST_ENTRIES);
}

std::vector<std::string> ReadTexts(InPacket& packet) {
  std::vector<std::string> texts;
  const std::size_t n = ReadCount(packet);
  // The announced count is only an upper limit: a packet that claims 5000 texts but runs out after
  // three yields three entries, not thousands of empty ones.
  for (std::size_t i = 0; i < n && !packet.IsEmpty(); ++i) texts.push_back(packet.GetString());
  return texts;
}

void SetShown(engine::GameObject* object, bool on) {
  if (object) object->SetActive(on);
}

void DestroyChildren(engine::GameObject* container) {
  if (!container) return;
  // Held as a separate vector because SetParent below takes each child out of the container while
  // the loop is running.
  const std::vector<engine::Transform*> children = container->GetTransform()->Children();
  for (engine::Transform* child : children) {
    engine::GameObject* object = child->GetGameObject();
    // Detached first: the container reads as empty at once, not at the end of the frame.
    child->SetParent(nullptr, false);
    engine::Destroy(object);
  }
}

// A manager whose Instance() is null is skipped, so its absence does not stop the boot.
template <typename Manager>
void InitManager() {
  if (Manager* manager = Manager::Instance()) manager->Init();
}

}  // namespace

// ---- static state ----

int UpdateManager::Version() { return State().version; }
const std::string& UpdateManager::Branch() { return State().branchName; }
const std::vector<std::string>& UpdateManager::BranchList() { return State().branchList; }
bool UpdateManager::IsURL() { return !State().url.empty(); }
bool UpdateManager::IsLiveUpdate() { return State().isLiveUpdate; }
const std::vector<UpdateManager::FontData>& UpdateManager::Fonts() { return State().fontData; }
const std::vector<std::string>& UpdateManager::PatchServers() { return State().ftpUrl; }
const std::string& UpdateManager::Url() { return State().url; }
// Stored and reported versions are written together here, so code that changes the version should
// come through this method and not write the state directly.
void UpdateManager::SetInstalledVersion(int version) {
  State().version = version;
  // The connect server hears it in the next client information.
  ClientInformation::SetUiVersion(version);
}
UpdateManager* UpdateManager::Instance() { return State().instance.Get(); }

std::string UpdateManager::InterfacePath() {
  const UpdateManagerState& state = State();
  if (!state.url.empty()) return state.url;
  return engine::HtmlRuntime::Current().LocalResourceRootAddress();
}

// Each branch remembers its own version: with branch "main" the key is "ui_last_version_main". The
// key follows the current branch, so it must be built after SetBranch.
std::string UpdateManager::VersionKey() { return std::string(VERSION_KEY_PREFIX) + State().branchName; }

// ---- scene wiring ----

UpdateManager::UpdateManager() = default;
UpdateManager::~UpdateManager() = default;

// The four texts registered here are only starting values; ReadStatus0 overwrites them with those
// from the update data.
void UpdateManager::Describe(engine::TypeBuilder<UpdateManager>& type) {
  type.Field("_database", &UpdateManager::_database)
      .Field("_startConnectionEvent", &UpdateManager::_startConnectionEvent)
      .Field("_updateBranchText", &UpdateManager::_updateBranchText)
      .Field("_downloadingBranchUpdateText", &UpdateManager::_downloadingBranchUpdateText)
      .Field("_installingBranchUpdateText", &UpdateManager::_installingBranchUpdateText)
      .Field("_loadingResourcesText", &UpdateManager::_loadingResourcesText);
}

void UpdateManager::SetDatabase(TenantMasterDatabase* database) { _database = database; }
void UpdateManager::SetStartConnectionEvent(VoidEventChannelSO* channel) { _startConnectionEvent = channel; }
void UpdateManager::SetUISystemHost(engine::GameObject* host) { _uiSystemHost = host; }
void UpdateManager::SetSpinnerObject(engine::GameObject* spinner) { _spinner = spinner; }

void UpdateManager::SetDownloadWidgets(engine::GameObject* content, engine::TextLabel* text, ProgressBar* progress,
                                       ProgressBar* progressGlobal) {
  _downloadContent = content;
  _downloadText = text;
  _downloadProgress = progress;
  _downloadProgressGlobal = progressGlobal;
}

void UpdateManager::SetButtonsContent(engine::GameObject* container, std::optional<engine::Template> buttonTemplate) {
  _buttonsContent = container;
  _buttonPrefab = std::move(buttonTemplate);
  // The container is emptied and hidden at creation; wired later, it is now.
  if (_buttonsContent && GetGameObject() && IsActiveAndEnabled()) {
    DestroyChildren(_buttonsContent.Get());
    _buttonsContent->SetActive(false);
  }
}

void UpdateManager::SetNewVersionWidgets(engine::GameObject* content, engine::TextLabel* text,
                                         FirstSceneButton* button, engine::TextLabel* buttonText) {
  _newVersionContent = content;
  _newVersionText = text;
  _newVersionButton = button;
  _newVersionButtonText = buttonText;
}

engine::HtmlUISystem* UpdateManager::UISystem() const { return _system.Get(); }

// ---- lifecycle ----

void UpdateManager::Awake() {
  State().instance = this;
  SetShown(_newVersionContent.Get(), false);

  engine::Application& app = engine::Context::Current().App();
  if (app.QualityLevel() != 0) app.SetQualityLevel(0, true);
  app.SetSleepTimeout(engine::Application::NEVER_SLEEP);
  if (_buttonsContent) {
    DestroyChildren(_buttonsContent.Get());
    _buttonsContent->SetActive(false);
  }
  ::TenantDatabase* tenant = _database ? _database->CurrentDatabase() : SceneLoader::TenantDatabase();
  // The tenant comes from the wired database if there is one, otherwise from SceneLoader. With no
  // tenant at all, debug logging is off.
  app.SetDebugLogEnabled(tenant != nullptr && tenant->LogEnabled());
  // The default of -1 marks a setting that is not there; the target frame rate is then left as it
  // is.
  const int frameRate = SettingsManager::GetInt(9, -1);
  if (frameRate != -1) app.SetTargetFrameRate(AppHelper::ConvertToFPS(frameRate));
  app.SetVSyncCount(0);
  _previuosBranch = engine::Context::Current().Preferences().GetString(BRANCH_KEY, "");

  // Both handlers capture a bare this, so they must not outlive the component; OnDestroy resets
  // the two subscriptions for that reason.
  _sceneLoaded = SceneLoader::OnLoadScene().Add([this](int sceneId) { HandleSceneLoaded(sceneId); });
  _updateDataHandler =
      NetworkManagerCSS::RegisterCallback(UPDATE_DATA_CODE, [this](InPacket& packet) { HandleUpdateData(packet); });
  SetDownloadContent(false);
  SetSpinner(true);
}

void UpdateManager::Start() {
  // Raises the event at most once per component. Awake has registered the packet handler by now,
  // so an answer to the event finds its receiver.
  if (_startSignalled) return;
  _startSignalled = true;
  if (_startConnectionEvent) _startConnectionEvent->RaiseEvent();
}

void UpdateManager::OnDestroy() {
  _cancel.Cancel();
  _sceneLoaded.Reset();
  _updateDataHandler.Reset();
  _buttonClicks.clear();
  _newVersionClick.Reset();
  // Cleared only if it still points here: a newer manager may have entered itself in its own
  // Awake, and that entry has to survive the old one's destruction.
  if (State().instance.Get() == this) State().instance = nullptr;
}

void UpdateManager::Update() {
  // A branch request or a due live check waits while another check is under way and is picked up
  // in a later frame, once _updateState is false.
  if (SceneLoader::CurrentScene() != SCENE_WORLD || _updateState) return;
  if (_selectedBranchData) {
    // The name is copied out before the reset, which destroys the data it comes from. A request
    // without a branch becomes an empty name.
    const std::string branch = _selectedBranchData->branch.value_or(std::string());
    _selectedBranchData.reset();
    // Makes FinishUpdate reload the pages even when the check counted no progress, because the
    // pages of another branch differ anyway.
    _force = true;
    HandleSelectBranch(branch);
    return;
  }
  const double now = engine::Time::GameTime();
  // Pages from a UI address have no branch folder to patch.
  if (State().isLiveUpdate && !IsURL() && !_modulesPath.empty() && now - _updateTime >= CHECK_UPDATE_TIME) {
    // Stamped at the start here and again in FinishUpdate, so the 30 seconds run from the end of a
    // check. One that finishes at 112 s is followed by the next at 142 s at the earliest.
    _updateTime = now;
    StartCheck(0);
  }
}

// ---- update data ----

void UpdateManager::HandleUpdateData(InPacket& packet) {
  // Any status other than the two below is ignored without a message.
  const int status = packet.GetUInt8();
  if (status == STATUS_UPDATE_DATA) {
    ReadStatus0(packet);
  } else if (status == STATUS_NEW_VERSION) {
    ReadStatus1(packet);
  }
}

void UpdateManager::ReadStatus0(InPacket& packet) {
  UpdateManagerState& state = State();

  // The fields carry no names, so the order of the reads is the packet layout. Moving, adding or
  // dropping a read shifts every field after it.
  const std::string bundleBase = packet.GetString();
  const std::size_t bundles = ReadCount(packet);
  for (std::size_t i = 0; i < bundles && !packet.IsEmpty(); ++i) {
    BundleData record;
    record.Name = packet.GetString();
    record.Size = packet.GetUInt32();
    record.Hash = packet.GetString();
    // A record without a name is dropped only after all three of its fields were read, which keeps
    // the next record aligned.
    if (!record.Name.empty()) AssetBundleManager::AddData(bundleBase, record);
  }
  LoginData::SetIsAppleTest(packet.GetBool());
  LoginData::ReadTenantData(packet);
  LoginData::SetServerSelectEnabled(packet.GetBool());
  LoginData::SetServerSelectTenant(packet.GetString());
  SettingsManager::LoadDefaultValues(packet);
  state.url = packet.GetString();
  state.ftpUrl = ReadTexts(packet);
  const bool alternativeBackend = packet.GetBool();
  CreateUISystem(alternativeBackend);

  std::vector<FontData> fonts;
  const std::size_t fontCount = ReadCount(packet);
  for (std::size_t i = 0; i < fontCount && !packet.IsEmpty(); ++i) {
    FontData font;
    font.Font = packet.GetString();
    font.FontFamily = packet.GetString();
    font.Style = packet.GetUInt8();
    font.Weight = packet.GetUInt8();
    fonts.push_back(std::move(font));
  }
  // Collected aside and then moved in, so update data that arrives again replaces the font list
  // instead of extending it.
  state.fontData = std::move(fonts);

  // A branch names a folder and a path on the patch servers: an empty name
  // can name neither.
  std::vector<std::string> branches = ReadTexts(packet);
  std::erase_if(branches, [](const std::string& b) { return b.empty(); });
  state.branchList = std::move(branches);

  _updateBranchText = packet.GetString();
  _downloadingBranchUpdateText = packet.GetString();
  _installingBranchUpdateText = packet.GetString();
  state.isLiveUpdate = packet.GetBool();
  _loadingResourcesText = packet.GetString();
  SetDownloadText(packet.GetString());

  if (state.branchList.empty()) return;  // stays on the spinner
  // Without a button container the player cannot choose, so the first of several branches is
  // taken. SetBranch and Check are called directly because HandleSelectBranch returns early for
  // the current branch, which would stall the boot when the same update data arrives twice.
  if (state.branchList.size() == 1 || !_buttonsContent) {
    SetBranch(state.branchList.front());
    Check();
    return;
  }
  ShowBranchButtons();
}

void UpdateManager::CreateUISystem(bool alternativeBackend) {
  try {
    // Written before the component below is added, so the first UI system is created with the flag
    // in place. An exception is logged and creation goes on.
    engine::HtmlRuntime::Current().StartupParameters().AlternativeRenderingBackend = alternativeBackend;
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  // One UI system for the run, however often the update data arrives.
  if (_system) return;
  engine::GameObject* host = _uiSystemHost ? _uiSystemHost.Get() : GetGameObject();
  _system = host->AddComponent<engine::HtmlUISystem>();
}

void UpdateManager::ShowBranchButtons() {
  SetSpinner(false);
  _buttonsContent->SetActive(true);
  DestroyChildren(_buttonsContent.Get());
  // The old buttons were just destroyed, so their click subscriptions go as well before new ones
  // are collected.
  _buttonClicks.clear();
  for (const std::string& branch : State().branchList) {
    if (!_buttonPrefab) continue;
    engine::GameObject* object = _buttonPrefab->Instantiate(_buttonsContent->GetTransform());
    auto* label = object->GetComponentInChildren<engine::TextLabel>(true);
    auto* button = object->GetComponentInChildren<FirstSceneButton>(true);
    if (label) label->SetText(branch);
    // A template lacking a label or a button still yields an object in the list, but one that gets
    // no click handler.
    if (!label || !button) continue;
    // The handler keeps a Ref and its own copy of the branch name: a click after the manager is
    // gone does nothing, and the name does not depend on the list, which later update data
    // replaces.
    engine::Ref<UpdateManager> self(this);
    _buttonClicks.push_back(button->AddClick([self, branch] {
      if (UpdateManager* manager = self.Get()) manager->HandleSelectBranch(branch);
    }));
  }
}

void UpdateManager::ReadStatus1(InPacket& packet) {
  // Read and discarded, so that the next three reads land on the message, caption and address.
  packet.GetString();
  const std::string message = packet.GetString();
  const std::string caption = packet.GetString();
  const std::string address = packet.GetString();

  SetSpinner(false);
  SetShown(_newVersionContent.Get(), true);
  if (_newVersionText) _newVersionText->SetText(message);
  if (_newVersionButtonText) _newVersionButtonText->SetText(caption);
  if (_newVersionButton) {
    engine::Ref<UpdateManager> self(this);
    _newVersionClick = _newVersionButton->AddClick([self, address] {
      UpdateManager* manager = self.Get();
      if (!manager) return;
      // Disabling the button stops further clicks at the widget; the running check below covers a
      // click that still gets through, so only one quit countdown runs at a time.
      if (manager->_newVersionButton) manager->_newVersionButton->SetInteractable(false);
      if (manager->_openRoutine.IsRunning()) return;
      manager->_openRoutine = manager->StartRoutine(manager->OpenDownloadURL(address));
    });
  }
}

// Takes the address by value so that the text lives in the routine's own frame. An empty address
// quits at once. Otherwise the client quits after three seconds, even when the address was
// refused.
engine::Routine UpdateManager::OpenDownloadURL(std::string address) {
  engine::Application& app = engine::Context::Current().App();
  if (address.empty()) {
    app.Quit();
    co_return;
  }
  // Only http and https open, never through a shell (the application checks).
  if (app.OpenUrl(address) == engine::UrlOpenResult::Refused) {
    Logger::LogException("new-version address refused: not an http or https address", true);
  }
  engine::WaitForSeconds wait(QUIT_DELAY_SECONDS);  // engine time, like every boot wait
  co_await wait;
  engine::Context::Current().App().Quit();
}

// ---- branch choice ----

void UpdateManager::HandleSceneLoaded(int /*sceneId*/) {
  // Runs on each scene load. The Ref lets a page request that arrives after the manager's
  // destruction fall through harmlessly.
  engine::Ref<UpdateManager> self(this);
  CommonScene::RegisterForEventExternal(EventTypes::ZN::BRANCH_REQUEST, [self](const std::string& text) {
    if (UpdateManager* manager = self.Get()) manager->HandleBranchRequest(text);
  });
}

void UpdateManager::SetBranch(std::string name) { State().branchName = std::move(name); }

void UpdateManager::HandleSelectBranch(const std::string& name) {
  // Choosing the branch already in use starts nothing, so a repeated click cannot restart its
  // check.
  if (name == Branch()) return;
  // Must come before Check, which derives both the branch folder and the preference key from the
  // current name.
  SetBranch(name);
  SetSpinner(true);
  if (_buttonsContent) _buttonsContent->SetActive(false);
  Check();
}

void UpdateManager::Check() {
  if (IsURL()) {
    StartBoot();
    return;
  }
  engine::Context& context = engine::Context::Current();
  _modulesPath = context.App().PersistentDataFolder() / "branch" / PathSegment::FromName(Branch());
  // A branch with no stored version counts as version 0. This overwrites the version of the
  // previously selected branch, so the check compares against the right one.
  SetInstalledVersion(context.Preferences().GetInt(VersionKey(), 0));
  // Done once per manager, and before create_directories, so the mending sees the disk as the
  // previous run left it and not a freshly made empty folder.
  if (!_leftoversMended) {
    _leftoversMended = true;
    RestoreBranchFolder(_modulesPath);
  }
  std::error_code ec;
  // The error_code overload keeps a file system error from throwing out of the packet or click
  // handler that led here.
  std::filesystem::create_directories(_modulesPath, ec);
  StartCheck(0);
}

void UpdateManager::StartCheck(std::size_t index) {
  // Only one check routine may run, since checks share the progress counters and the branch
  // folder. A branch switch therefore stops the check of the branch before it.
  if (_checkRoutine.IsRunning()) StopRoutine(_checkRoutine);
  // Set before the routine starts, so Update cannot begin a second check, and a check that
  // finishes immediately does not have its cleared flag set again.
  _updateState = true;
  _checkRoutine = StartRoutine(CheckForUpdates(index));
}

void UpdateManager::FinishUpdate() {
  _updateTime = engine::Time::GameTime();
  _updateState = false;
  // In the first scene the boot has been waiting for this check and continues now. In later scenes
  // the pages reload only if the progress counter is above 0 or a branch switch set _force;
  // otherwise they stay as they are.
  if (SceneLoader::CurrentScene() == SCENE_INIT) {
    StartBoot();
  } else if (_currentGlobalProgress > 0 || _force) {
    CommonScene::Reload();
  }
  // Cleared after the decision, so one branch switch forces no more than one reload.
  _force = false;
}

// ---- fonts, preload, tables, managers ----

void UpdateManager::StartBoot() {
  // A boot still in progress is stopped first; two passes side by side would share the counters
  // and each request a scene.
  if (_bootRoutine.IsRunning()) StopRoutine(_bootRoutine);
  _bootRoutine = StartRoutine(LoadFont());
}

engine::Routine UpdateManager::LoadFont() {
  // The null test comes first because _system is empty until update data has created it. The wait
  // has no time limit, and once it ends _system can be used below without another test.
  auto ready = [this] { return _system && _system->IsReady(); };
  // A system that is ready already costs no frame.
  if (!ready()) {
    engine::WaitUntil waitReady(ready);
    co_await waitReady;
  }

  std::string base = InterfacePath();
  // Adds a slash only where one is missing: "ui" and "ui/" both lead to "ui/assets/fonts/" plus
  // the file name.
  if (base.empty() || base.back() != '/') base += '/';
  engine::HtmlUISystem* system = _system.Get();
  for (const FontData& font : State().fontData) {
    // Values outside the accepted ranges fall back to 0, not to the nearest limit: style 7 with
    // weight 4 is registered as style 0, weight 4.
    const int style = font.Style >= 1 && font.Style <= 3 ? font.Style : 0;
    const int weight = font.Weight >= 1 && font.Weight <= 12 ? font.Weight : 0;
    const engine::HtmlFont wanted{base + "assets/fonts/" + font.Font, font.FontFamily, style, weight};
    // A later boot pass registers the same fonts with the same system again: once is enough.
    const auto& known = system->Fonts();
    // The comparison uses the values after the range check, the same ones that RegisterFont
    // receives. Comparing the raw packet values would miss a font whose style or weight had been
    // replaced by 0.
    if (std::find(known.begin(), known.end(), wanted) != known.end()) continue;
    // Caught per font, so one that fails is logged with its file name and the remaining fonts are
    // still registered.
    try {
      system->RegisterFont(wanted.Address, wanted.Family, wanted.Style, wanted.Weight);
    } catch (const std::exception& e) {
      Logger::LogException(e, true, font.Font);
    }
  }
  engine::WaitForSeconds settle(FONT_SETTLE_SECONDS);
  co_await settle;

  SetDownloadText(_loadingResourcesText);
  // The patcher uses the same counters, so they are set back before the bundles are counted;
  // otherwise patch steps would show up in the preload bar.
  _totalGlobalProgress = 0;
  _currentGlobalProgress = 0;
  co_await BeginDownloadC();
}

engine::Routine UpdateManager::BeginDownloadC() {
  const AssetBundleList& list = AssetBundleManager::GetAssetBundleList();
  if (!list.empty()) {
    std::vector<std::string> kept;
    // Filtered before anything loads, because the overall bar needs the final number of steps
    // first. Of 40 listed bundles with 6 kept in memory, the total is 6.
    for (const std::string& id : list.Ids()) {
      if (AssetBundleID::KeepInMemory(id)) kept.push_back(id);
    }
    _totalGlobalProgress = static_cast<int>(kept.size());
    UpdateDownloadProgress(0.0f, 0, std::string());
    UpdateDownloadProgressGlobal();
    SetDownloadContent(true);
    // Each load is awaited before the next begins, so progress reports of two bundles never mix in
    // the single bar. With nothing kept, the loop is empty and the tables load right away.
    for (const std::string& id : kept) co_await LoadAssetBundle(id);
  }
  LoadDatabase();
}

engine::Routine UpdateManager::LoadAssetBundle(std::string bundleId) {
  BundleLoadReport report;
  report.OnStart = [this] {
    _preloading = true;
    UpdateDownloadProgress(0.0f, 0, std::string());
  };
  report.OnProgress = [this](float fraction) { UpdateDownloadProgress(fraction, 0, std::string()); };
  // Only a bundle that was taken advances the overall bar; one that fails to load leaves it short
  // of full but does not hold up the boot.
  report.OnBundleTaken = [this] {
    _preloading = false;
    ++_currentGlobalProgress;
    UpdateDownloadProgressGlobal();
  };
  co_await AssetLoader::LoadAssetBundle(std::move(bundleId), std::move(report));
  // Repeated here for a load that ends without OnBundleTaken; AwaitsOutsideWork would otherwise go
  // on reporting a preload that is over.
  _preloading = false;
}

void UpdateManager::LoadDatabase() {
  // A table that fails to load is logged, and the managers below are initialised regardless, so
  // their Init may run with data absent.
  try {
    DatabaseManager::Load();
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  // Each Init is idempotent: a later boot pass calls them again.
  InitManager<MonsterManager>();
  InitManager<CharacterManager>();
  InitManager<UserManager>();
  WorldManager::Init();
  InitManager<LootManager>();
  ++_initPasses;
  const int scene = LoginData::ServerSelectEnabled() ? SCENE_SERVER_SELECT : SCENE_LOGIN;
  // Raised ahead of LoadScene, so listeners learn the target scene before the change is requested.
  OnBootFinished.Raise(scene);
  SceneLoader::LoadScene(scene);
}

// ---- display ----

void UpdateManager::SetSpinner(bool on) { SetShown(_spinner.Get(), on); }
void UpdateManager::SetDownloadContent(bool on) { SetShown(_downloadContent.Get(), on); }

void UpdateManager::SetDownloadText(const std::string& text) {
  if (_downloadText) EngineExtensions::SetTextAndClear(_downloadText.Get(), text);
}

void UpdateManager::UpdateDownloadProgress(float value, int action, const std::string& filename) {
  // Without a bar object the progress goes to the HTML page instead. Only that path uses action
  // and filename, which is why the preload can pass 0 and an empty name.
  if (_downloadProgress) {
    _downloadProgress->SetFillAmount(value);
  } else {
    SendBranchUpdate(action, filename, value);
  }
}

float UpdateManager::OverallFill(int done, int planned) {
  // Covers a pass with nothing to do and also keeps the division below from dividing by zero.
  if (planned <= 0) return 1.0f;
  // Integer division rounds down to whole percents: 2 of 3 gives 200 / 3 = 66, a fill of 0.66, so
  // the bar reads full only when done reaches planned. The product is formed in long long because
  // done * 100 can exceed an int.
  const long long percent = static_cast<long long>(done) * 100 / planned;
  return static_cast<float>(percent) / 100.0f;
}

void UpdateManager::UpdateDownloadProgressGlobal() {
  if (_downloadProgressGlobal) _downloadProgressGlobal->SetFillAmount(OverallFill(_currentGlobalProgress, _totalGlobalProgress));
}
