/*
 * Keeps the list of known scenes and carries out load and unload requests one at a time.
 * LoadSceneAsync and UnloadSceneAsync only check and queue; RunPending takes the oldest request,
 * and Run destroys objects, updates _loaded and _active, then ends in Build or Finish, which
 * complete the shared operation state and wake its waiters. Bundle scenes are entries with an
 * owner; withdrawn ones are marked retired and stay listed while loaded. Exceptions from event
 * handlers are reported and do not stop the operation.
 */
#include "engine/scenes/scene.h"

#include <algorithm>
#include <limits>

#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/time/scheduler.h"
#include "engine/objects/world.h"

namespace engine {

const std::string& AsyncOperation::Error() const noexcept {
  // Static, so the returned reference stays valid when there is no state.
  static const std::string none;
  return _state ? _state->error : none;
}

SceneManager::SceneManager(Context& context) : _ctx(context) {}

SceneManager::~SceneManager() { Shutdown(); }

void SceneManager::AddScene(int id, std::string name, Builder builder) {
  if (id < 0 || id >= FIRST_BUNDLE_SCENE_ID)
    throw engine::Error(ErrorKind::Argument, "build-list scene ids are 0 to " +
                                                 std::to_string(FIRST_BUNDLE_SCENE_ID - 1) + " (got " +
                                                 std::to_string(id) + ")");
  for (const Entry& e : _entries) {
    if (e.id == id) throw engine::Error(ErrorKind::Argument, "scene " + std::to_string(id) + " is already in the build list");
    // Names are unique only within the build list: unnamed scenes may repeat, and a bundle scene
    // may share a build-list name.
    if (!name.empty() && e.owner.empty() && e.name == name)
      throw engine::Error(ErrorKind::Argument, "a scene named '" + name + "' is already in the build list");
  }
  _entries.push_back(Entry{id, std::move(name), std::move(builder), {}, {}, false});
}

const SceneManager::Entry* SceneManager::Find(int id) const {
  for (const Entry& e : _entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool SceneManager::HasScene(int id) const { return Find(id) != nullptr; }

const SceneManager::Entry* SceneManager::FindBundleScene(std::string_view name, bool loadedOnly) const {
  // Entries are appended, so the newest announcement is the last.
  for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
    if (it->owner.empty() || (it->path != name && it->name != name)) continue;
    // A loaded scene matches even when retired, so it can still be unloaded by name; otherwise
    // only scenes that can still be loaded match.
    if (loadedOnly ? IsLoaded(it->id) : !it->retired) return &*it;
  }
  return nullptr;
}

int SceneManager::SceneIdByName(std::string_view name) const {
  for (const Entry& e : _entries) {
    // Build-list scenes are searched first and so win over a bundle scene of the same name.
    if (e.owner.empty() && e.name == name) return e.id;
  }
  const Entry* bundled = FindBundleScene(name, false);
  return bundled ? bundled->id : NO_SCENE;
}

const std::string& SceneManager::SceneName(int id) const {
  static const std::string none;
  const Entry* e = Find(id);
  return e ? e->name : none;
}

namespace {
// "Assets/Maps/World4.unity" -> "World4".
std::string NameOfScenePath(std::string_view path) {
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // The folder is cut off first, so a dot in a folder name does not count. A leading dot is kept:
  // ".unity" stays whole.
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return std::string(path);
}
}  // namespace

std::vector<int> SceneManager::AddBundleScenes(const std::string& owner, std::vector<BundleScene> scenes) {
  if (owner.empty()) throw engine::Error(ErrorKind::Argument, "bundle scenes need an owner name");
  // All paths are checked before the owner's earlier scenes are removed, so a bad list leaves
  // those in place.
  for (const BundleScene& scene : scenes) {
    if (scene.path.empty()) throw engine::Error(ErrorKind::Argument, "a bundle scene needs a path");
  }
  // A new announcement replaces the owner's previous one; its scenes that are still loaded stay as
  // retired entries.
  RemoveBundleScenes(owner);
  std::vector<int> ids;
  ids.reserve(scenes.size());
  for (BundleScene& scene : scenes) {
    // Stops before the increment below would overflow int.
    if (_nextBundleSceneId == std::numeric_limits<int>::max())
      throw engine::Error(ErrorKind::InvalidOperation, "no bundle scene ids are left");
    // Each announcement takes fresh ids, so an id from an earlier one does not come to mean a new
    // scene.
    const int id = _nextBundleSceneId++;
    std::string name = NameOfScenePath(scene.path);
    _entries.push_back(Entry{id, std::move(name), std::move(scene.builder), std::move(scene.path), owner, false});
    ids.push_back(id);
  }
  return ids;
}

void SceneManager::RemoveBundleScenes(std::string_view owner) {
  // An empty owner marks build-list entries, which must not be retired here.
  if (owner.empty()) return;
  for (Entry& e : _entries) {
    if (e.owner == owner) e.retired = true;
  }
  DropRetiredUnloaded();
}

std::vector<int> SceneManager::BundleSceneIds(std::string_view owner) const {
  std::vector<int> ids;
  for (const Entry& e : _entries) {
    if (!e.owner.empty() && e.owner == owner && !e.retired) ids.push_back(e.id);
  }
  return ids;
}

void SceneManager::DropRetiredUnloaded() {
  // Loaded entries are kept because UnloadSceneAsync and Run still have to find them by id. Call
  // this again whenever a scene leaves _loaded.
  std::erase_if(_entries, [this](const Entry& e) { return e.retired && !IsLoaded(e.id); });
}

AsyncOperation SceneManager::LoadSceneAsync(int id, LoadSceneMode mode) {
  const Entry* entry = Find(id);
  if (!entry || entry->retired)
    throw engine::Error(ErrorKind::Argument, "scene " + std::to_string(id) + " is not in the build list");
  auto state = std::make_shared<detail::OperationState>();
  // Nothing is loaded yet: the queue and the returned operation share `state`, through which the
  // result is reported once Run gets to it.
  _pending.push_back(PendingOp{mode == LoadSceneMode::Single ? OpKind::LoadSingle : OpKind::LoadAdditive, id, state});
  return AsyncOperation(state);
}

AsyncOperation SceneManager::LoadSceneAsync(std::string_view name, LoadSceneMode mode) {
  int id = SceneIdByName(name);
  if (id == NO_SCENE)
    throw engine::Error(ErrorKind::Argument, "no scene named '" + std::string(name) + "' in the build list");
  return LoadSceneAsync(id, mode);
}

AsyncOperation SceneManager::UnloadSceneAsync(int id) {
  // Unlike loading, a retired entry is accepted, so a scene can be unloaded after its bundle has
  // gone.
  if (!Find(id))
    throw engine::Error(ErrorKind::Argument, "scene " + std::to_string(id) + " is not in the build list");
  auto state = std::make_shared<detail::OperationState>();
  _pending.push_back(PendingOp{OpKind::Unload, id, state});
  return AsyncOperation(state);
}

AsyncOperation SceneManager::UnloadSceneAsync(std::string_view name) {
  // Loaded scenes come first: build list, then bundles. Failing that, any known scene of that name
  // is queued, and the operation ends with a "not loaded" error unless it is loaded by then.
  int id = NO_SCENE;
  for (const Entry& e : _entries) {
    if (e.owner.empty() && e.name == name && IsLoaded(e.id)) id = e.id;
  }
  if (id == NO_SCENE) {
    if (const Entry* loaded = FindBundleScene(name, true)) id = loaded->id;
  }
  if (id == NO_SCENE) id = SceneIdByName(name);
  if (id == NO_SCENE)
    throw engine::Error(ErrorKind::Argument, "no scene named '" + std::string(name) + "' in the build list");
  return UnloadSceneAsync(id);
}

// While a builder runs, its own scene is reported as active, even for an additive load that leaves
// _active alone.
int SceneManager::ActiveSceneId() const noexcept { return _buildingSet ? _building : _active; }

void SceneManager::SetActiveScene(int id) {
  if (!IsLoaded(id))
    throw engine::Error(ErrorKind::InvalidOperation, "scene " + std::to_string(id) + " is not loaded");
  SetActive(id);
}

void SceneManager::SetActive(int id) {
  if (_active == id) return;
  int previous = _active;
  // Set before the event, so handlers that ask for the active scene see the new one.
  _active = id;
  try {
    OnActiveSceneChanged.Raise(previous, id);
  } catch (...) {
    ReportException(std::current_exception(), "active-scene-changed handler");
  }
}

bool SceneManager::IsLoaded(int id) const { return std::find(_loaded.begin(), _loaded.end(), id) != _loaded.end(); }

std::vector<GameObject*> SceneManager::RootObjects(int sceneId) const {
  return _ctx.WorldInternal().RootObjects(sceneId);
}

void SceneManager::RunPending() {
  if (_pending.empty()) return;
  // One operation per call. It is moved out of the queue before it runs, so hooks and builders can
  // queue more without disturbing it.
  PendingOp op = std::move(_pending.front());
  _pending.erase(_pending.begin());
  Run(op);
}

void SceneManager::UnloadEverythingButSurvivors() {
  detail::World& world = _ctx.WorldInternal();
  // Destroy hooks may create objects; sweep until only survivors are left.
  for (int round = 0; round < 4; ++round) {
    // Roots are collected first and destroyed afterwards, so world.Objects() is not walked while
    // it changes. The round limit keeps hooks that go on creating objects from holding up the load
    // forever.
    std::vector<GameObject*> doomed;
    for (GameObject* go : world.Objects()) {
      if (!go->GetTransform()->Parent() && go->SceneId() != PERSISTENT_SCENE) doomed.push_back(go);
    }
    if (doomed.empty()) break;
    for (GameObject* go : doomed) {
      // A destroy hook may already have destroyed a later object in the list.
      if (!go->IsDestroyed()) world.DestroyNow(go);
    }
  }
}

void SceneManager::Run(PendingOp& op) {
  // Looked up again because the entry may have been retired or dropped since the request was
  // queued.
  const Entry* found = Find(op.id);
  if (!found) {
    Finish(op, "scene " + std::to_string(op.id) + " is not in the build list");
    return;
  }
  if (found->retired && op.kind != OpKind::Unload) {
    Finish(op, "scene " + std::to_string(op.id) + " '" + found->name + "' left with its bundle");
    return;
  }
  // A copy: hooks and builders may change the list while this runs.
  const Entry entry = *found;
  switch (op.kind) {
    case OpKind::LoadSingle: {
      // Cleared so that SetActive below sees a change even when the active scene is reloaded;
      // otherwise it would return without raising the event.
      _active = NO_SCENE;
      UnloadEverythingButSurvivors();
      std::vector<int> unloaded;
      // Emptied before the handlers run, so IsLoaded is already false for the scenes they are told
      // about.
      unloaded.swap(_loaded);
      for (int id : unloaded) {
        try {
          OnSceneUnloaded.Raise(id);
        } catch (...) {
          ReportException(std::current_exception(), "scene-unloaded handler");
        }
      }
      // Must follow the swap: retired scenes that were loaded until now can be dropped only once
      // _loaded no longer names them.
      DropRetiredUnloaded();
      // Marked loaded and active before Build, so the builder and its hooks already see the scene
      // that way.
      _loaded.push_back(op.id);
      SetActive(op.id);
      Build(entry, op);
      return;
    }
    case OpKind::LoadAdditive: {
      if (IsLoaded(op.id)) {
        Finish(op, "scene " + std::to_string(op.id) + " is already loaded");
        return;
      }
      _loaded.push_back(op.id);
      // An additive load becomes active only when no scene is.
      if (_active == NO_SCENE) SetActive(op.id);
      Build(entry, op);
      return;
    }
    case OpKind::Unload: {
      if (!IsLoaded(op.id)) {
        Finish(op, "scene " + std::to_string(op.id) + " is not loaded");
        return;
      }
      detail::World& world = _ctx.WorldInternal();
      // The same bounded sweep as for a single load, limited to the roots of this scene.
      for (int round = 0; round < 4; ++round) {
        std::vector<GameObject*> roots = world.RootObjects(op.id);
        if (roots.empty()) break;
        for (GameObject* go : roots) {
          if (!go->IsDestroyed()) world.DestroyNow(go);
        }
      }
      // Removed from _loaded first, so that a retired entry can be dropped and the next active
      // scene is not the one leaving.
      std::erase(_loaded, op.id);
      DropRetiredUnloaded();
      // The longest-loaded remaining scene takes over: with 1, 4 and 6 loaded and 4 active,
      // unloading 4 activates 1.
      if (_active == op.id) SetActive(_loaded.empty() ? NO_SCENE : _loaded.front());
      try {
        OnSceneUnloaded.Raise(op.id);
      } catch (...) {
        ReportException(std::current_exception(), "scene-unloaded handler");
      }
      Finish(op, "");
      return;
    }
  }
}

void SceneManager::Build(const Entry& entry, PendingOp& op) {
  std::string error;
  // The previous marker is saved and put back after the builder, whether or not it throws.
  const bool wasSet = _buildingSet;
  const int was = _building;
  _building = entry.id;
  _buildingSet = true;
  try {
    if (entry.builder) entry.builder();
  } catch (...) {
    // A builder that throws does not undo the load: the scene stays in _loaded, the operation
    // completes with this error, and OnSceneLoaded is still raised.
    error = DescribeException(std::current_exception());
    ReportException(std::current_exception(),
                    "building scene " + std::to_string(entry.id) + " '" + entry.name + "'");
  }
  _building = was;
  _buildingSet = wasSet;
  // Completed before the event, so handlers find the operation done; waiters are handed to the
  // scheduler only after the handlers.
  op.state->progress = 1.0f;
  op.state->done = true;
  op.state->error = error;
  try {
    OnSceneLoaded.Raise(entry.id, op.kind == OpKind::LoadSingle ? LoadSceneMode::Single : LoadSceneMode::Additive);
  } catch (...) {
    ReportException(std::current_exception(), "scene-loaded handler");
  }
  for (auto& w : op.state->waiters) _ctx.SchedulerInternal().WakeSoon(std::move(w));
  op.state->waiters.clear();
}

void SceneManager::Finish(PendingOp& op, std::string error) {
  // An empty error means success; any other text is both reported and stored in the operation.
  if (!error.empty()) {
    ReportException(std::make_exception_ptr(engine::Error(ErrorKind::InvalidOperation, error)), "scene manager");
  }
  op.state->progress = 1.0f;
  op.state->done = true;
  op.state->error = std::move(error);
  for (auto& w : op.state->waiters) _ctx.SchedulerInternal().WakeSoon(std::move(w));
  op.state->waiters.clear();
}

void SceneManager::Shutdown() {
  std::vector<PendingOp> pending;
  // Swapped out first, so destroying a waiting frame cannot change the list being walked. Dropped
  // operations are not marked done.
  pending.swap(_pending);
  for (auto& op : pending) op.state->waiters.clear();  // dropped: task frames waiting here are destroyed
}

SceneManager& Scenes() { return Context::Current().Scenes(); }

}  // namespace engine
