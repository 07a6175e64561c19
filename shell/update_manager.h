#pragma once
// UpdateManager: drives the client from the first scene to the login (or
// server-select) scene, and keeps the HTML pages current afterwards.
//
// Boot order, each step waiting for the one before: update data (connect-
// server packet 1, status 0) -> branch chosen (automatically, or by one of
// the first scene's branch buttons) -> patch check of the UI branch (skipped
// when the update data names a UI address) -> fonts (once the HTML view
// runtime's UI system is ready, then 1 s) -> preload of the bundles kept in
// memory, one at a time -> data tables -> manager initialisation -> scene 2
// or 3. Update data with status 1 shows the new-version panel instead.
//
// The manager is the boot driver and the face of its UI branch patcher
// (shell/ui_branch_patcher.h), which it owns: the patcher's operations keep
// their names here and hand the work to it. A check that installed
// something after start-up has all pages reloaded (FinishUpdate).
//
// The static state (Version, Branch, BranchList, IsURL, InterfacePath) lives
// in the current engine context so every run starts clean.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/objects/component.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"
#include "engine/scenes/template.h"
#include "core/util/my_util.h"
#include "engine/time/cancellation.h"
#include "engine/time/task.h"
#include "core/events/event_data.h"
#include "shell/ui_branch_patcher.h"
#include "shell/update_manager_http.h"

namespace engine {
class GameObject;
class TemporaryFile;
class HtmlUISystem;
class TextLabel;
class Image;
template <typename T>
class TypeBuilder;
}  // namespace engine

class InPacket;
class TenantMasterDatabase;
class VoidEventChannelSO;
class FirstSceneButton;
class FirstScenePanel;
class ProgressBar;

// A branch's versions.json: the patch versions that exist, expected ascending.
struct UIVersion {
  std::vector<int> Version;
};
MYUTIL_JSON_RECORD(UIVersion, Version)

class UpdateManager : public engine::Component {
 public:
  struct FontData {
    std::string Font;
    std::string FontFamily;
    int Style = 0;
    int Weight = 0;
    bool operator==(const FontData&) const = default;
  };

  // Seconds of engine time between live-update checks in the world scene.
  static constexpr double CHECK_UPDATE_TIME = 30.0;
  // Engine seconds the boot waits after registering the fonts.
  static constexpr double FONT_SETTLE_SECONDS = 1.0;
  static constexpr std::uint16_t UPDATE_DATA_CODE = 1;
  // Retries of a failed patch step wait this long (engine real time),
  // doubling per failure in a row up to the maximum.
  static constexpr double RETRY_FIRST_SECONDS = 1.0;
  static constexpr double RETRY_MAX_SECONDS = 30.0;
  // One patch archive may not unpack to more than this (and a branch not to
  // more than ClientLimits::branchUnpackedBytes in one run).
  static constexpr std::uint64_t MAX_PATCH_UNPACKED_BYTES = 1ull << 30;
  // A versions.json larger than this is refused (a patch archive larger
  // than ClientLimits::patchDownloadBytes).
  static constexpr std::uint64_t MAX_VERSIONS_BYTES = 1ull << 20;
  static constexpr std::size_t MAX_LIST_ENTRIES = 100000;
  // Preference keys.
  static constexpr std::string_view BRANCH_KEY = "ui_last_branch";
  static constexpr std::string_view VERSION_KEY_PREFIX = "ui_last_version_";

  // ---- static state ----
  static int Version();
  static const std::string& Branch();
  static const std::vector<std::string>& BranchList();
  static bool IsURL();
  // The UI address when the update data gave one, else the view runtime's
  // local resource root address.
  static std::string InterfacePath();
  static std::string VersionKey();
  static std::string BranchKey() { return std::string(BRANCH_KEY); }
  static bool IsLiveUpdate();
  static const std::vector<FontData>& Fonts();
  static const std::vector<std::string>& PatchServers();
  // The UI address from the update data (empty: none).
  static const std::string& Url();

  // The live update manager, or nullptr.
  static UpdateManager* Instance();

  // ---- scene wiring (first scene) ----
  void SetDatabase(TenantMasterDatabase* database);
  void SetStartConnectionEvent(VoidEventChannelSO* channel);
  void SetUISystemHost(engine::GameObject* host);
  void SetSpinnerObject(engine::GameObject* spinner);
  void SetDownloadWidgets(engine::GameObject* content, engine::TextLabel* text, ProgressBar* progress,
                          ProgressBar* progressGlobal);
  void SetButtonsContent(engine::GameObject* container, std::optional<engine::Template> buttonTemplate);
  void SetNewVersionWidgets(engine::GameObject* content, engine::TextLabel* text, FirstSceneButton* button,
                            engine::TextLabel* buttonText);

  // ---- operations ----
  void HandleUpdateData(InPacket& packet);
  void HandleSceneLoaded(int sceneId);
  static void SetBranch(std::string name);
  void HandleSelectBranch(const std::string& name);
  void Check();
  void FinishUpdate();
  engine::Routine LoadFont();
  engine::Routine BeginDownloadC();
  engine::Routine LoadAssetBundle(std::string bundleId);
  void LoadDatabase();
  engine::Routine OpenDownloadURL(std::string address);
  void SetSpinner(bool on);
  void SetDownloadContent(bool on);
  void SetDownloadText(const std::string& text);
  void UpdateDownloadProgress(float value, int action, const std::string& filename);
  void UpdateDownloadProgressGlobal();
  // The overall bar's fill: whole percents of the planned steps, full when none is planned.
  static float OverallFill(int done, int planned);

  // ---- patcher ----
  engine::Routine CheckForUpdates(std::size_t index) { return _patcher.CheckForUpdates(index); }
  engine::Routine DownloadPatch(std::string url, int version) {
    return _patcher.DownloadPatch(std::move(url), version);
  }
  // Unpacks the downloaded archive (a temporary file) into the branch folder.
  engine::Routine ExtractPatch(std::string url, std::shared_ptr<engine::TemporaryFile> archive, int version,
                               std::string name) {
    return _patcher.ExtractPatch(std::move(url), std::move(archive), version, std::move(name));
  }
  // Worker body of the unpack: the branch folder's tree is staged beside it
  // (hard links), the archive unpacked into the staged tree, and the staged
  // tree swapped in for the branch folder only when every entry unpacked;
  // on any fault the branch folder is as it was and nothing staged stays.
  static MyUtil::ZipExtraction InstallPatch(const std::filesystem::path& archive,
                                            const std::filesystem::path& branchFolder, std::uint64_t maxUnpackedBytes,
                                            const std::function<void(float)>& progress) {
    return UiBranchPatcher::InstallPatch(archive, branchFolder, maxUnpackedBytes, progress);
  }
  // Mends what a run that ended mid-install or mid-download left beside the
  // branch folders (called before the first check of a run).
  static void RestoreBranchFolder(const std::filesystem::path& branchFolder) {
    UiBranchPatcher::RestoreBranchFolder(branchFolder);
  }
  engine::Routine CopyContent() { return _patcher.CopyContent(); }
  // Worker body of the copy: true when every regular file was copied.
  static bool StartCopyContent(const std::filesystem::path& sourcePath, const std::filesystem::path& targetPath,
                               const std::function<void(float)>& callback) {
    return UiBranchPatcher::StartCopyContent(sourcePath, targetPath, callback);
  }
  // Regular files below a folder (links are neither counted nor followed).
  static std::size_t CountFilesInDirectory(const std::filesystem::path& path) {
    return UiBranchPatcher::CountFilesInDirectory(path);
  }
  static void CopyFilesRecursively(const std::filesystem::path& source, const std::filesystem::path& target,
                                   const std::function<void(float)>& callback, std::size_t totalFiles,
                                   std::size_t& filesCopied) {
    UiBranchPatcher::CopyFilesRecursively(source, target, callback, totalFiles, filesCopied);
  }
  static void SendBranchUpdate(int action, const std::string& filename, float progress) {
    UiBranchPatcher::SendBranchUpdate(action, filename, progress);
  }
  void HandleBranchRequest(const std::string& text) { _patcher.HandleBranchRequest(text); }

  // ---- state for tests and the scene ----
  bool UpdateState() const noexcept { return _updateState; }
  bool Force() const noexcept { return _force; }
  const std::string& PreviousBranch() const noexcept { return _previuosBranch; }
  const std::filesystem::path& ModulesPath() const noexcept { return _modulesPath; }
  int TotalGlobalProgress() const noexcept { return _totalGlobalProgress; }
  int CurrentGlobalProgress() const noexcept { return _currentGlobalProgress; }
  engine::HtmlUISystem* UISystem() const;
  const std::optional<EventData::ZN::BranchData>& SelectedBranchData() const noexcept { return _selectedBranchData; }
  const std::string& UpdateBranchText() const noexcept { return _updateBranchText; }
  const std::string& DownloadingBranchUpdateText() const noexcept { return _downloadingBranchUpdateText; }
  const std::string& InstallingBranchUpdateText() const noexcept { return _installingBranchUpdateText; }
  const std::string& LoadingResourcesText() const noexcept { return _loadingResourcesText; }
  // A patch unpack, branch copy or bundle preload is under way off the main
  // thread (what the boot waits for is not its own).
  bool AwaitsOutsideWork() const noexcept { return _patcher.WorkerBusy() || _preloading; }
  // Boot passes that reached the manager initialisation.
  int InitPasses() const noexcept { return _initPasses; }
  // Raised after the manager initialisation, with the scene id requested next.
  engine::Event<int> OnBootFinished;

  static void Describe(engine::TypeBuilder<UpdateManager>& type);

  UpdateManager();
  ~UpdateManager() override;

 protected:
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void ReadStatus0(InPacket& packet);
  void ReadStatus1(InPacket& packet);
  void CreateUISystem(bool alternativeBackend);
  void ShowBranchButtons();
  void StartCheck(std::size_t index);
  void StartBoot();
  static void SetInstalledVersion(int version);

 public:
  // The wait before retry number `failures` + 1 of a failed patch step.
  static double RetryDelay(int failures) { return UiBranchPatcher::RetryDelay(failures); }
  // Connect and stall limits of the patcher's requests (tests shorten them);
  // the limit on a whole request and the size caps come from ClientLimits.
  void SetHttpOptions(const PatchHttpOptions& options) { _patcher.SetHttpOptions(options); }
  const PatchHttpOptions& HttpOptions() const noexcept { return _patcher.HttpOptions(); }
  // Which retries the patcher waited for, in order (for tests and logs).
  const std::vector<double>& RetryWaits() const noexcept { return _patcher.RetryWaits(); }

 private:
  // The patcher works on the shared boot state as the manager itself would.
  friend class UiBranchPatcher;

  engine::Ref<TenantMasterDatabase> _database;
  engine::Ref<VoidEventChannelSO> _startConnectionEvent;
  engine::Ref<engine::GameObject> _spinner;
  engine::Ref<engine::GameObject> _downloadContent;
  engine::Ref<engine::TextLabel> _downloadText;
  engine::Ref<ProgressBar> _downloadProgress;
  engine::Ref<ProgressBar> _downloadProgressGlobal;
  engine::Ref<engine::GameObject> _buttonsContent;
  std::optional<engine::Template> _buttonPrefab;
  engine::Ref<engine::GameObject> _uiSystemHost;
  engine::Ref<engine::GameObject> _newVersionContent;
  engine::Ref<engine::TextLabel> _newVersionText;
  engine::Ref<FirstSceneButton> _newVersionButton;
  engine::Ref<engine::TextLabel> _newVersionButtonText;
  engine::Ref<engine::HtmlUISystem> _system;

  std::string _previuosBranch;
  std::filesystem::path _modulesPath;
  bool _updateState = false;
  bool _force = false;
  double _updateTime = 0.0;
  int _totalGlobalProgress = 0;
  int _currentGlobalProgress = 0;
  std::optional<EventData::ZN::BranchData> _selectedBranchData;
  std::string _updateBranchText = "Updating branch";
  std::string _downloadingBranchUpdateText = "Downloading {0} from '{1}'";
  std::string _installingBranchUpdateText = "Installing {0} from '{1}'";
  std::string _loadingResourcesText = "Loading resources";
  int _initPasses = 0;
  bool _startSignalled = false;
  bool _leftoversMended = false;
  bool _preloading = false;
  engine::RoutineHandle _checkRoutine;
  engine::RoutineHandle _bootRoutine;
  engine::RoutineHandle _openRoutine;
  engine::CancellationSource _cancel;
  engine::Subscription _newVersionClick;

  engine::Subscription _sceneLoaded;
  engine::Subscription _updateDataHandler;
  std::vector<engine::Subscription> _buttonClicks;
  UiBranchPatcher _patcher{*this};
};
