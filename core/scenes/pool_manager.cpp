#include "core/scenes/pool_manager.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include <glm/gtc/quaternion.hpp>

#include "core/util/engine_extensions.h"
#include "core/report/logger.h"
#include "engine/objects/context.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"

namespace {

const glm::quat IDENTITY{1.0f, 0.0f, 0.0f, 0.0f};

double Now() { return engine::Time::GameTime(); }

// Errors of the pools are reported and sent, never passed on.
void Report(const std::exception_ptr& error) { Logger::LogException(error, true); }

}  // namespace

// ---- PoolFreeSlots ---------------------------------------------------------

// A set of list positions with the lowest one at hand: a tree of 64-bit
// words, each bit of an upper level saying whether the word below it has any
// bit set. Marking, clearing and finding the lowest position cost one word
// per level (three levels up to 262,144 positions).
class PoolFreeSlots {
 public:
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

  std::size_t Size() const noexcept { return _size; }

  // Room for `size` positions; the new ones are clear.
  void Grow(std::size_t size) {
    if (size <= _size) return;
    const std::size_t levelsBefore = _levels.size();
    _size = size;
    std::size_t words = WordsFor(size);
    for (std::size_t level = 0;; ++level) {
      if (level < _levels.size()) {
        if (_levels[level].size() < words) _levels[level].resize(words, 0);
      } else {
        _levels.emplace_back(words, 0);
      }
      if (words == 1) break;
      words = WordsFor(words);
    }
    // Levels put on top of the old top say nothing yet: fill them from below.
    for (std::size_t level = std::max<std::size_t>(levelsBefore, 1); level < _levels.size(); ++level) {
      const std::vector<std::uint64_t>& below = _levels[level - 1];
      for (std::size_t i = 0; i < below.size(); ++i) {
        if (below[i] != 0) _levels[level][i >> 6] |= Bit(i);
      }
    }
  }

  // Every position clear, room for at least `size`; the storage stays.
  void Reset(std::size_t size) {
    for (auto& level : _levels) std::fill(level.begin(), level.end(), 0);
    Grow(size);
  }

  void Mark(std::size_t position) noexcept {
    if (position >= _size) return;
    for (auto& level : _levels) {
      std::uint64_t& word = level[position >> 6];
      const std::uint64_t bit = Bit(position);
      if (word & bit) return;  // the levels above already say so
      word |= bit;
      position >>= 6;
    }
  }

  void Clear(std::size_t position) noexcept {
    if (position >= _size) return;
    for (auto& level : _levels) {
      std::uint64_t& word = level[position >> 6];
      word &= ~Bit(position);
      if (word != 0) return;
      position >>= 6;
    }
  }

  // The lowest marked position, or NONE.
  std::size_t First() const noexcept {
    if (_levels.empty() || _levels.back()[0] == 0) return NONE;
    std::size_t position = 0;
    for (std::size_t level = _levels.size(); level-- > 0;) {
      const std::uint64_t word = _levels[level][position];
      position = (position << 6) + static_cast<std::size_t>(std::countr_zero(word));
    }
    return position;
  }

 private:
  static std::size_t WordsFor(std::size_t bits) noexcept { return (bits + 63) / 64; }
  static std::uint64_t Bit(std::size_t position) noexcept { return std::uint64_t{1} << (position & 63); }

  std::vector<std::vector<std::uint64_t>> _levels;  // [0]: one bit per position; the last has one word
  std::size_t _size = 0;
};

// ---- PoolTemplate ----------------------------------------------------------

PoolTemplate::PoolTemplate(std::shared_ptr<const engine::Template> objectTemplate) {
  if (objectTemplate) _template = *objectTemplate;
}

PoolTemplate::PoolTemplate(const engine::GameObject* original)
    : _original(const_cast<engine::GameObject*>(original)) {}

std::string PoolTemplate::Name() const {
  if (_template) return _template->Name();
  if (engine::GameObject* original = _original.Get()) return original->Name();
  return {};
}

engine::GameObject* PoolTemplate::Instantiate() const {
  if (_template) return _template->Instantiate();
  if (engine::GameObject* original = _original.Get()) return engine::Instantiate(original);
  return nullptr;
}

// ---- PoolObject ------------------------------------------------------------

PoolObject::PoolObject(std::string type, PoolTemplate objectTemplate, int amount, int maxCount)
    : _type(std::move(type)),
      _template(std::move(objectTemplate)),
      _amount(amount),
      _maxCount(maxCount),
      _freeSlots(std::make_shared<PoolFreeSlots>()) {
  engine::GameObject* holder = engine::GameObject::Create(_template.Name() + " (Pool)");
  holder->GetTransform()->SetLocalPositionAndRotation(glm::vec3(0.0f), IDENTITY);
  holder->DontDestroyOnLoad();
  _parent = engine::Ref<engine::GameObject>(holder);
  Prefill();
}

PoolObject::~PoolObject() {
  // Pools leave the registry empty, holder gone; this only acts for a pool
  // dropped while it still had a holder (its free copies go with it).
  try {
    DestroyHolder();
  } catch (...) {
  }
}

void PoolObject::Prefill() {
  for (int i = 0; i < _amount; ++i) {
    if (_maxCount != -1 && i >= _maxCount) break;
    Create();
  }
}

void PoolObject::SetMaxCount(int value) {
  _amount = value;
  _maxCount = value;
  // The holder is kept: the refill below needs it, and a pool without one
  // would hand out nothing until the sweep dropped it.
  Clear(true);
  Prefill();
}

bool PoolObject::IsFree(const PoolReference* reference) const {
  engine::GameObject* holder = _parent.Get();
  if (!holder || !reference || reference->IsDestroyed()) return false;
  const engine::GameObject* object = reference->GetGameObject();
  return reference->GetTransform()->Parent() == holder->GetTransform() && !object->ActiveSelf();
}

std::size_t PoolObject::FreeCount() const {
  return static_cast<std::size_t>(std::count_if(_poolList.begin(), _poolList.end(),
                                                [this](const auto& r) { return IsFree(r.Get()); }));
}

PoolReference* PoolObject::Create() {
  if (!_parent.Get()) return nullptr;
  engine::GameObject* copy = nullptr;
  try {
    copy = _template.Instantiate();
  } catch (...) {
    Report(std::current_exception());
    return nullptr;
  }
  if (!copy) return nullptr;
  Add(copy);
  copy->SetActive(false);
  return copy->GetComponent<PoolReference>();
}

void PoolObject::Add(engine::GameObject* instance) {
  engine::GameObject* holder = _parent.Get();
  if (!holder || !instance || instance->IsDestroyed()) return;
  PoolReference* reference = EngineExtensions::GetOrAddComponent<PoolReference>(instance);
  // Added twice, it is still one member. The copy's own record of its
  // position answers at once; a copy that claims this holder otherwise (its
  // fields set or copied from a member) is looked for in the list.
  bool listed = false;
  if (reference->Parent() == holder) {
    if (reference->Slots() == _freeSlots.get() && reference->_slot < _poolList.size() &&
        _poolList[reference->_slot] == reference) {
      listed = true;
    } else {
      auto it = std::find_if(_poolList.begin(), _poolList.end(), [reference](const auto& r) { return r == reference; });
      if (it != _poolList.end()) {
        listed = true;
        reference->SetSlots(_freeSlots);
        reference->_slot = static_cast<std::size_t>(it - _poolList.begin());
      }
    }
  }
  engine::Transform* transform = instance->GetTransform();
  reference->SetScale(transform->LocalScale());
  reference->SetParent(holder);
  transform->SetParent(holder->GetTransform(), false);
  reference->SetActiveTime(Now());
  if (!listed) {
    _poolList.emplace_back(reference);
    _freeSlots->Grow(_poolList.size());
    reference->SetSlots(_freeSlots);
    reference->_slot = _poolList.size() - 1;
  }
  // Moved under the holder, an inactive copy is free now.
  reference->MarkMaybeFree();
}

PoolReference* PoolObject::GetObject() {
  engine::GameObject* holder = _parent.Get();
  if (!holder) return nullptr;
  const engine::Transform* holderTransform = holder->GetTransform();
  // The lowest marked position is the first free copy once the marks that
  // no longer hold (handed out, moved away, destroyed) are dropped; each
  // mark is dropped once, so a hand-out costs O(1) amortised.
  for (std::size_t slot = _freeSlots->First(); slot != PoolFreeSlots::NONE; slot = _freeSlots->First()) {
    PoolReference* reference = slot < _poolList.size() ? _poolList[slot].Get() : nullptr;
    if (reference) {
      const engine::GameObject* object = reference->GetGameObject();
      if (!object->ActiveSelf() && object->GetTransform()->Parent() == holderTransform) return reference;
    }
    _freeSlots->Clear(slot);
  }
  return Create();
}

engine::GameObject* PoolObject::Spawn() {
  PoolReference* chosen = GetObject();
  if (!chosen) {
    if (_maxCount == -1 || static_cast<long long>(_poolList.size()) < _maxCount) return nullptr;
    // Full and nothing new can be made: take back the longest untouched copy,
    // in use or not. Destroyed entries cannot be handed out and are passed over.
    for (const auto& entry : _poolList) {
      PoolReference* reference = entry.Get();
      if (reference && (!chosen || reference->ActiveTime() < chosen->ActiveTime())) chosen = reference;
    }
    if (!chosen) return nullptr;
  }
  engine::GameObject* object = chosen->GetGameObject();
  // A copy handed out again must not be switched off later by the delayed
  // deactivation of an earlier return.
  chosen->CancelInvoke(PoolReference::DO_DESPAWN);
  object->SetActive(false);
  engine::Transform* transform = object->GetTransform();
  transform->SetPositionAndRotation(glm::vec3(0.0f), IDENTITY);
  transform->SetLocalScale(chosen->Scale());
  chosen->SetActiveTime(Now());
  object->SetActive(true);
  return object->IsDestroyed() ? nullptr : object;
}

void PoolObject::RemoveNulledReferences() {
  Split([](const PoolReference*, bool) { return false; });
}

void PoolObject::Unlink(PoolReference* reference) const {
  if (reference && reference->Slots() == _freeSlots.get()) reference->SetSlots(nullptr);
}

template <typename Doom>
std::vector<engine::Ref<PoolReference>> PoolObject::Split(Doom&& doom) {
  std::erase_if(_poolList, [](const auto& r) { return !r.IsAlive(); });
  std::vector<engine::Ref<PoolReference>> doomed;
  std::vector<engine::Ref<PoolReference>> kept;
  kept.reserve(_poolList.size());
  _freeSlots->Reset(_poolList.size());
  for (auto& entry : _poolList) {
    PoolReference* reference = entry.Get();
    const bool free = IsFree(reference);
    if (doom(reference, free)) {
      doomed.push_back(std::move(entry));
      continue;
    }
    const std::size_t position = kept.size();
    if (reference->Slots() == _freeSlots.get()) reference->_slot = position;
    if (free) _freeSlots->Mark(position);
    kept.push_back(std::move(entry));
  }
  _poolList = std::move(kept);
  for (const auto& entry : doomed) Unlink(entry.Get());
  return doomed;
}

bool PoolObject::Clear(bool keepHolder) {
  const bool holder = _parent.IsAlive();
  const auto doomed = Split([holder](const PoolReference*, bool free) { return !holder || free; });
  for (const auto& entry : doomed) {
    if (PoolReference* reference = entry.Get()) engine::Destroy(reference->GetGameObject());
  }
  if (_poolList.empty() && !keepHolder) DestroyHolder();
  return _poolList.empty();
}

bool PoolObject::RemoveAll() { return Clear(false); }

bool PoolObject::CleanUnusedPool() {
  const bool holder = _parent.IsAlive();
  const double now = Now();
  const double idle = PoolManager::CleanPoolInactiveTime();
  // Out of the list first, then destroyed.
  const auto doomed = Split([&](const PoolReference* reference, bool free) {
    return !holder || (free && now - reference->ActiveTime() >= idle);
  });
  for (const auto& entry : doomed) {
    if (PoolReference* reference = entry.Get()) engine::Destroy(reference->GetGameObject());
  }
  if (_poolList.empty()) DestroyHolder();
  return _poolList.empty();
}

void PoolObject::DestroyHolder() {
  if (engine::GameObject* holder = _parent.Get()) engine::Destroy(holder);
  _parent.Reset();
}

// ---- PoolReference ---------------------------------------------------------

void PoolReference::Describe(engine::TypeBuilder<PoolReference>& type) {
  type.Field("Parent", &PoolReference::_parent)
      .Field("Scale", &PoolReference::_scale)
      .Field("ActiveTime", &PoolReference::_activeTime)
      .Method(DO_DESPAWN, &PoolReference::DoDespawn);
}

void PoolReference::Despawn(float time) {
  try {
    engine::GameObject* object = GetGameObject();
    if (!object || object->IsDestroyed()) return;
    engine::GameObject* holder = _parent.Get();
    if (!holder) {
      // Its pool was emptied and the holder destroyed: nothing to return to.
      engine::Destroy(object);
      return;
    }
    GetTransform()->SetParent(holder->GetTransform(), true);
    _activeTime = Now();
    MarkMaybeFree();  // an inactive copy is free as soon as it is back
    if (time > 0) {
      // An earlier pending deactivation stays; whichever comes first acts.
      Invoke(DO_DESPAWN, time);
    } else {
      CancelInvoke(DO_DESPAWN);
      DoDespawn();
    }
  } catch (...) {
    // Giving back is best effort: an object that cannot be scheduled (already
    // inactive) is free anyway.
  }
}

void PoolReference::DoDespawn() {
  try {
    if (engine::GameObject* object = GetGameObject(); object && !IsDestroyed()) object->SetActive(false);
  } catch (...) {
  }
  // Also when no hook ran (the copy was inactive in its hierarchy already).
  MarkMaybeFree();
}

void PoolReference::OnDisable() { MarkMaybeFree(); }

PoolFreeSlots* PoolReference::Slots() const noexcept { return _slots && !_slotsLife.expired() ? _slots : nullptr; }

void PoolReference::SetSlots(const std::shared_ptr<PoolFreeSlots>& slots) noexcept {
  _slots = slots.get();
  _slotsLife = slots;
}

void PoolReference::MarkMaybeFree() noexcept {
  if (PoolFreeSlots* slots = Slots()) slots->Mark(_slot);
}

// ---- PoolManager -----------------------------------------------------------

PoolManager::State& PoolManager::GetState() {
  State& state = engine::Context::Current().Slot<State>();
  if (!state.started) {
    state.started = true;
    state.unusedCheckTime = Now();
  }
  return state;
}

float PoolManager::CleanPoolInactiveTime() { return GetState().cleanPoolInactiveTime; }

void PoolManager::SetCleanPoolInactiveTime(float seconds) { GetState().cleanPoolInactiveTime = seconds; }

std::size_t PoolManager::PoolCount() { return GetState().pools.size(); }

double PoolManager::LastCleanTime() { return GetState().unusedCheckTime; }

void PoolManager::CreatePool(std::string_view type, std::string_view key, const PoolTemplate& objectTemplate,
                             int amount, int maxCount) {
  if (!objectTemplate) return;
  State& state = GetState();
  if (state.pools.find(key) != state.pools.end()) return;
  auto pool = std::make_unique<PoolObject>(std::string(type), objectTemplate, amount, maxCount);
  // The prefill runs the copies' hooks, which may have registered this key
  // meanwhile: the first registration stays and this pool is dropped.
  state.pools.try_emplace(std::string(key), std::move(pool));
}

PoolObject* PoolManager::Exist(std::string_view key) {
  State& state = GetState();
  auto it = state.pools.find(key);
  return it == state.pools.end() ? nullptr : it->second.get();
}

engine::GameObject* PoolManager::Spawn(std::string_view key) {
  PoolObject* pool = Exist(key);
  return pool ? pool->Spawn() : nullptr;
}

engine::GameObject* PoolManager::Create(std::string_view key, const PoolTemplate& objectTemplate) {
  if (engine::GameObject* pooled = Spawn(key)) return pooled;
  engine::GameObject* copy = nullptr;
  try {
    copy = objectTemplate.Instantiate();
  } catch (...) {
    Report(std::current_exception());
    return nullptr;
  }
  if (!copy) return nullptr;
  AddToPool(key, copy);
  return copy;
}

void PoolManager::AddToPool(std::string_view key, engine::GameObject* instance) {
  if (PoolObject* pool = Exist(key)) pool->Add(instance);
}

void PoolManager::Despawn(engine::GameObject* instance, float time) {
  if (!instance || instance->IsDestroyed()) return;
  try {
    if (PoolReference* reference = instance->GetComponent<PoolReference>()) {
      reference->Despawn(time);
    } else {
      engine::Destroy(instance, time > 0 ? static_cast<double>(time) : 0.0);
    }
  } catch (...) {
    Report(std::current_exception());
  }
}

void PoolManager::Despawn(engine::Component* component) {
  if (!component || component->IsDestroyed()) return;
  Despawn(component->GetGameObject(), 0.0f);
}

template <typename Choose, typename ClearFn>
void PoolManager::Sweep(State& state, Choose&& choose, ClearFn&& clear) {
  // Destroying copies runs their hooks, which may register or clear pools:
  // walk a list of keys, and drop emptied pools only after the outermost walk.
  std::vector<std::string> keys;
  keys.reserve(state.pools.size());
  for (const auto& [key, pool] : state.pools) {
    if (choose(*pool)) keys.push_back(key);
  }
  ++state.sweepDepth;
  struct Exit {
    State& s;
    ~Exit() { --s.sweepDepth; }
  };
  {
    Exit exit{state};
    for (const std::string& key : keys) {
      auto it = state.pools.find(key);
      if (it == state.pools.end()) continue;
      if (clear(*it->second)) state.dropKeys.push_back(key);
    }
  }
  if (state.sweepDepth != 0) return;
  std::vector<std::string> drop = std::move(state.dropKeys);
  state.dropKeys.clear();
  for (const std::string& key : drop) {
    auto it = state.pools.find(key);
    if (it != state.pools.end() && it->second->PoolList().empty()) state.pools.erase(it);
  }
}

void PoolManager::ClearPool(std::string_view type) {
  State& state = GetState();
  Sweep(
      state, [type](const PoolObject& pool) { return pool.Type() == type; },
      [](PoolObject& pool) { return pool.RemoveAll(); });
}

void PoolManager::ClearAllPools() {
  State& state = GetState();
  Sweep(
      state, [](const PoolObject&) { return true; }, [](PoolObject& pool) { return pool.RemoveAll(); });
}

void PoolManager::CleanUnusedPool() {
  if constexpr (!IS_CLEAN_POOL_ON_TIME) return;
  State& state = GetState();
  const double now = Now();
  if (now - state.unusedCheckTime < CLEAN_POOL_CHECK_TIME) return;
  state.unusedCheckTime = now;
  Sweep(
      state, [](const PoolObject&) { return true; }, [](PoolObject& pool) { return pool.CleanUnusedPool(); });
}
