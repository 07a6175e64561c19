#pragma once
// A component that records its hooks ("name:Hook") and runs optional
// callbacks from them, for lifecycle tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/objects/component.h"
#include "engine/objects/game_object.h"

namespace enginetest {

struct HookLog {
  std::vector<std::string> entries;
  void Add(std::string entry) { entries.push_back(std::move(entry)); }
  // Entries of one probe, without its name prefix.
  std::vector<std::string> Of(const std::string& name) const;
  std::size_t Count(const std::string& entry) const;
  void Clear() { entries.clear(); }
};

class Probe : public engine::Component {
 public:
  Probe() = default;
  Probe(std::shared_ptr<HookLog> log, std::string name) : log(std::move(log)), name(std::move(name)) {}
  ~Probe() override;

  std::shared_ptr<HookLog> log;
  std::string name = "probe";
  bool destructorSeenAfterOnDestroy = false;
  std::function<void(Probe&)> onAwake, onEnable, onStart, onUpdate, onLateUpdate, onFixedUpdate, onDisable,
      onDestroy;
  int updates = 0;
  int fixedUpdates = 0;

 protected:
  void Awake() override { Run("Awake", onAwake); }
  void OnEnable() override { Run("OnEnable", onEnable); }
  void Start() override { Run("Start", onStart); }
  void Update() override {
    ++updates;
    Run("Update", onUpdate);
  }
  void LateUpdate() override { Run("LateUpdate", onLateUpdate); }
  void FixedUpdate() override {
    ++fixedUpdates;
    Run("FixedUpdate", onFixedUpdate);
  }
  void OnDisable() override { Run("OnDisable", onDisable); }
  void OnDestroy() override { Run("OnDestroy", onDestroy); }

 private:
  void Run(const char* hook, const std::function<void(Probe&)>& fn) {
    if (log) log->Add(name + ":" + hook);
    if (fn) fn(*this);
  }
};

// Adds a probe named `name` to a new object (or `object`).
Probe* AddProbe(const std::shared_ptr<HookLog>& log, const std::string& name, engine::GameObject* object = nullptr);

// Calls `onDestroy` from its destructor: shows when a coroutine frame's locals die.
struct Guard {
  explicit Guard(std::function<void()> onDestroy) : onDestroy(std::move(onDestroy)) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (onDestroy) onDestroy();
  }
  std::function<void()> onDestroy;
};

}  // namespace enginetest
