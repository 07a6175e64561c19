#pragma once
// Scenes: a build list of scene ids, each with a builder that creates the
// scene's objects, and asynchronous loads and unloads.
//
// A request only queues the operation; it runs in the Scenes step of a later
// frame (one operation per frame, in request order), so a builder never runs
// inside the request call. A single load first destroys every object that is
// not marked to survive scene loads (DontDestroyOnLoad), whatever scene it
// was in, then builds the new scene and makes it active. An additive load
// builds beside the loaded scenes. Objects created while a scene is built
// belong to it; otherwise to the active scene. OnSceneLoaded is raised after
// the builder (after the new objects' Awake and OnEnable, before Start).
//
// Scenes that come in content bundles join the list while their bundle is
// loaded: the store that holds a bundle announces its scene paths under an
// owner name (AddBundleScenes) and takes them out when the bundle goes
// (RemoveBundleScenes). Such a scene is known by its path and by its name,
// the path's last segment without its extension ("Assets/Maps/World4.unity"
// is "World4"); its id comes from FIRST_BUNDLE_SCENE_ID up and is never given
// again in the run. A name of the build list always means that scene, so a
// bundle cannot stand in for the program's own scenes; among bundle scenes
// the latest announced wins. A bundle scene still loaded when it is taken
// out keeps its objects and can be unloaded (by id or name) but not loaded
// again; a load of it still queued then fails when it runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/event.h"
#include "engine/time/waker.h"

namespace engine {

class Context;
class GameObject;

constexpr int NO_SCENE = -1;          // objects created before any scene was loaded
constexpr int PERSISTENT_SCENE = -2;  // objects that survive scene loads

enum class LoadSceneMode { Single, Additive };

namespace detail {
struct OperationState {
  bool done = false;
  float progress = 0.0f;
  std::string error;
  std::vector<Waker> waiters;
};
}  // namespace detail

// A scene load or unload in flight. Awaitable from routines and tasks
// (resumes in the routine phase of the frame it finishes in).
class AsyncOperation {
 public:
  AsyncOperation() = default;
  bool Valid() const noexcept { return static_cast<bool>(_state); }
  bool IsDone() const noexcept { return _state && _state->done; }
  // 0 until it runs, 1 once done.
  float Progress() const noexcept { return _state ? _state->progress : 0.0f; }
  bool Failed() const noexcept { return _state && _state->done && !_state->error.empty(); }
  const std::string& Error() const noexcept;

  struct Awaiter {
    std::shared_ptr<detail::OperationState> state;
    bool await_ready() const noexcept { return !state || state->done; }
    template <detail::WakeablePromise P>
    void await_suspend(std::coroutine_handle<P> h) {
      state->waiters.push_back(h.promise().MakeWaker());
    }
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() const { return Awaiter{_state}; }

 private:
  friend class SceneManager;
  explicit AsyncOperation(std::shared_ptr<detail::OperationState> state) : _state(std::move(state)) {}
  std::shared_ptr<detail::OperationState> _state;
};

class SceneManager {
 public:
  using Builder = std::function<void()>;
  static constexpr int FIRST_BUNDLE_SCENE_ID = 1 << 20;

  struct BundleScene {
    std::string path;
    Builder builder;
  };

  explicit SceneManager(Context& context);
  ~SceneManager();
  SceneManager(const SceneManager&) = delete;
  SceneManager& operator=(const SceneManager&) = delete;

  // ---- build list ----
  // Ids are 0 to below FIRST_BUNDLE_SCENE_ID and unique, names unique
  // (argument error otherwise). The builder may be empty (an empty scene).
  void AddScene(int id, std::string name, Builder builder);
  bool HasScene(int id) const;
  // The scene a load by this name or bundle scene path would load;
  // NO_SCENE when there is none.
  int SceneIdByName(std::string_view name) const;
  // Empty for an id not in the list.
  const std::string& SceneName(int id) const;

  // ---- scenes of loaded bundles ----
  // Announces the scenes of one bundle (replacing what `owner` announced
  // before) and returns their ids in the same order. Paths must be non-empty.
  std::vector<int> AddBundleScenes(const std::string& owner, std::vector<BundleScene> scenes);
  // Takes out what `owner` announced; loaded ones stay until unloaded.
  void RemoveBundleScenes(std::string_view owner);
  // Ids of the scenes `owner` announced that can still be loaded.
  std::vector<int> BundleSceneIds(std::string_view owner) const;

  // ---- loading ----
  // An id or name not in the build list is an argument error.
  AsyncOperation LoadSceneAsync(int id, LoadSceneMode mode = LoadSceneMode::Single);
  AsyncOperation LoadSceneAsync(std::string_view name, LoadSceneMode mode = LoadSceneMode::Single);
  // The operation fails (error text, reported) when the scene is not loaded by then.
  AsyncOperation UnloadSceneAsync(int id);
  // A loaded scene of that name or path, else the one SceneIdByName gives.
  AsyncOperation UnloadSceneAsync(std::string_view name);
  std::size_t PendingOperations() const noexcept { return _pending.size(); }

  // ---- state ----
  // The scene new objects join: the one being built, else the active one.
  int ActiveSceneId() const noexcept;
  // The scene must be loaded (invalid-operation otherwise).
  void SetActiveScene(int id);
  bool IsLoaded(int id) const;
  const std::vector<int>& LoadedScenes() const noexcept { return _loaded; }
  std::vector<GameObject*> RootObjects(int sceneId) const;

  Event<int, LoadSceneMode> OnSceneLoaded;
  Event<int> OnSceneUnloaded;
  Event<int, int> OnActiveSceneChanged;  // previous, new

  // The frame's scene step (called by the context).
  void RunPending();
  // Teardown: pending operations are dropped.
  void Shutdown();

 private:
  struct Entry {
    int id;
    std::string name;
    Builder builder;
    std::string path;      // bundle scenes only
    std::string owner;     // empty for the build list
    bool retired = false;  // taken out while loaded: unloadable only
  };
  enum class OpKind { LoadSingle, LoadAdditive, Unload };
  struct PendingOp {
    OpKind kind;
    int id;
    std::shared_ptr<detail::OperationState> state;
  };

  const Entry* Find(int id) const;
  // A bundle scene matching `name` by path or name, newest first.
  const Entry* FindBundleScene(std::string_view name, bool loadedOnly) const;
  void DropRetiredUnloaded();
  void Run(PendingOp& op);
  void UnloadEverythingButSurvivors();
  void Build(const Entry& entry, PendingOp& op);
  void Finish(PendingOp& op, std::string error);
  void SetActive(int id);

  Context& _ctx;
  std::vector<Entry> _entries;
  std::vector<PendingOp> _pending;
  std::vector<int> _loaded;
  int _active = NO_SCENE;
  int _building = NO_SCENE;
  bool _buildingSet = false;
  int _nextBundleSceneId = FIRST_BUNDLE_SCENE_ID;
};

// The scene manager of the current context.
SceneManager& Scenes();

}  // namespace engine
