#include "engine/scenes/scene.h"

#include <algorithm>

#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/time/scheduler.h"
#include "engine/objects/world.h"

namespace engine {

const std::string& AsyncOperation::Error() const noexcept {
  static const std::string none;
  return _state ? _state->error : none;
}

SceneManager::SceneManager(Context& context) : _ctx(context) {}

SceneManager::~SceneManager() { Shutdown(); }

void SceneManager::AddScene(int id, std::string name, Builder builder) {
  if (id < 0) throw engine::Error(ErrorKind::Argument, "scene ids are 0 or more (got " + std::to_string(id) + ")");
  for (const Entry& e : _entries) {
    if (e.id == id) throw engine::Error(ErrorKind::Argument, "scene " + std::to_string(id) + " is already in the build list");
    if (!name.empty() && e.name == name)
      throw engine::Error(ErrorKind::Argument, "a scene named '" + name + "' is already in the build list");
  }
  _entries.push_back(Entry{id, std::move(name), std::move(builder)});
}

const SceneManager::Entry* SceneManager::Find(int id) const {
  for (const Entry& e : _entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool SceneManager::HasScene(int id) const { return Find(id) != nullptr; }

int SceneManager::SceneIdByName(std::string_view name) const {
  for (const Entry& e : _entries) {
    if (e.name == name) return e.id;
  }
  return NO_SCENE;
}

const std::string& SceneManager::SceneName(int id) const {
  static const std::string none;
  const Entry* e = Find(id);
  return e ? e->name : none;
}

AsyncOperation SceneManager::LoadSceneAsync(int id, LoadSceneMode mode) {
  if (!Find(id))
    throw engine::Error(ErrorKind::Argument, "scene " + std::to_string(id) + " is not in the build list");
  auto state = std::make_shared<detail::OperationState>();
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
  if (!Find(id))
    throw engine::Error(ErrorKind::Argument, "scene " + std::to_string(id) + " is not in the build list");
  auto state = std::make_shared<detail::OperationState>();
  _pending.push_back(PendingOp{OpKind::Unload, id, state});
  return AsyncOperation(state);
}

int SceneManager::ActiveSceneId() const noexcept { return _buildingSet ? _building : _active; }

void SceneManager::SetActiveScene(int id) {
  if (!IsLoaded(id))
    throw engine::Error(ErrorKind::InvalidOperation, "scene " + std::to_string(id) + " is not loaded");
  SetActive(id);
}

void SceneManager::SetActive(int id) {
  if (_active == id) return;
  int previous = _active;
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
  PendingOp op = std::move(_pending.front());
  _pending.erase(_pending.begin());
  Run(op);
}

void SceneManager::UnloadEverythingButSurvivors() {
  detail::World& world = _ctx.WorldInternal();
  // Destroy hooks may create objects; sweep until only survivors are left.
  for (int round = 0; round < 4; ++round) {
    std::vector<GameObject*> doomed;
    for (GameObject* go : world.Objects()) {
      if (!go->GetTransform()->Parent() && go->SceneId() != PERSISTENT_SCENE) doomed.push_back(go);
    }
    if (doomed.empty()) break;
    for (GameObject* go : doomed) {
      if (!go->IsDestroyed()) world.DestroyNow(go);
    }
  }
}

void SceneManager::Run(PendingOp& op) {
  const Entry* entry = Find(op.id);
  if (!entry) {
    Finish(op, "scene " + std::to_string(op.id) + " is not in the build list");
    return;
  }
  switch (op.kind) {
    case OpKind::LoadSingle: {
      _active = NO_SCENE;
      UnloadEverythingButSurvivors();
      std::vector<int> unloaded;
      unloaded.swap(_loaded);
      for (int id : unloaded) {
        try {
          OnSceneUnloaded.Raise(id);
        } catch (...) {
          ReportException(std::current_exception(), "scene-unloaded handler");
        }
      }
      _loaded.push_back(op.id);
      SetActive(op.id);
      Build(*entry, op);
      return;
    }
    case OpKind::LoadAdditive: {
      if (IsLoaded(op.id)) {
        Finish(op, "scene " + std::to_string(op.id) + " is already loaded");
        return;
      }
      _loaded.push_back(op.id);
      if (_active == NO_SCENE) SetActive(op.id);
      Build(*entry, op);
      return;
    }
    case OpKind::Unload: {
      if (!IsLoaded(op.id)) {
        Finish(op, "scene " + std::to_string(op.id) + " is not loaded");
        return;
      }
      detail::World& world = _ctx.WorldInternal();
      for (int round = 0; round < 4; ++round) {
        std::vector<GameObject*> roots = world.RootObjects(op.id);
        if (roots.empty()) break;
        for (GameObject* go : roots) {
          if (!go->IsDestroyed()) world.DestroyNow(go);
        }
      }
      std::erase(_loaded, op.id);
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
  const bool wasSet = _buildingSet;
  const int was = _building;
  _building = entry.id;
  _buildingSet = true;
  try {
    if (entry.builder) entry.builder();
  } catch (...) {
    error = DescribeException(std::current_exception());
    ReportException(std::current_exception(),
                    "building scene " + std::to_string(entry.id) + " '" + entry.name + "'");
  }
  _building = was;
  _buildingSet = wasSet;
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
  pending.swap(_pending);
  for (auto& op : pending) op.state->waiters.clear();  // dropped: task frames waiting here are destroyed
}

SceneManager& Scenes() { return Context::Current().Scenes(); }

}  // namespace engine
