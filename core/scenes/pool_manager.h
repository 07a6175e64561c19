#pragma once
// Object pools: scene objects that the world shows again and again are
// handed out from pools and given back instead of being destroyed and made
// anew.
//
// PoolManager is a registry of pools by key (per engine context). A pool
// (PoolObject) keeps copies of one template under a holder object of its own
// that survives scene loads; each copy carries a PoolReference that knows the
// holder, the copy's own scale and the game time it was last touched. A copy
// is free while it is inactive directly under its holder; every other member
// is in use. PoolManager::Despawn is the one way to give an object back;
// objects of no pool are destroyed instead.
//
// A hand-out takes the first free copy in list order. So as not to walk the
// list for it, a pool keeps an index of the list positions that may be free:
// a copy is marked there whenever it may have become free (made, added,
// returned, or deactivated in any way that runs its disable hook), and the
// hand-out checks the lowest marked position, dropping marks that no longer
// hold. A copy made free without either (an inactive copy moved under the
// holder by hand, or one deactivated while the holder itself is inactive) is
// found again when the pool next prunes its list (RemoveNulledReferences,
// RemoveAll, the sweep).
//
// Game time here is the engine's frame clock (engine::Time::GameTime).
// Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/scenes/template.h"

class PoolReference;
class PoolFreeSlots;

// What a pool copies: an object template (from a bundle or a built-in
// resource) or a live original object (a prefab placed in a scene). Cheap to
// copy; the empty form is "no template".
class PoolTemplate {
 public:
  PoolTemplate() = default;
  PoolTemplate(std::nullptr_t) {}
  PoolTemplate(const engine::Template& objectTemplate) : _template(objectTemplate) {}
  PoolTemplate(std::shared_ptr<const engine::Template> objectTemplate);
  PoolTemplate(const engine::GameObject* original);
  PoolTemplate(engine::GameObject* original) : PoolTemplate(static_cast<const engine::GameObject*>(original)) {}
  PoolTemplate(engine::Ref<engine::GameObject> original) : _original(std::move(original)) {}

  // False without a template, or when the original object has been destroyed.
  bool IsValid() const noexcept { return _template.has_value() || _original.IsAlive(); }
  explicit operator bool() const noexcept { return IsValid(); }
  // The template's name, or the original's; empty when not valid.
  std::string Name() const;
  // A new copy at the root of the active scene; null when not valid. The
  // engine's errors (unregistered component types and such) pass through.
  engine::GameObject* Instantiate() const;

 private:
  std::optional<engine::Template> _template;
  engine::Ref<engine::GameObject> _original;
};

class PoolObject {
 public:
  // Makes the holder ("<template name> (Pool)", surviving scene loads) and
  // prefills `amount` copies, at most `maxCount` unless that is -1.
  PoolObject(std::string type, PoolTemplate objectTemplate, int amount, int maxCount);
  ~PoolObject();
  PoolObject(const PoolObject&) = delete;
  PoolObject& operator=(const PoolObject&) = delete;

  // The tag pools are cleared by (the bundle id for loaded templates).
  const std::string& Type() const noexcept { return _type; }
  void SetType(std::string type) { _type = std::move(type); }
  int Amount() const noexcept { return _amount; }
  // Bound of the prefill and threshold of Spawn's fallback; -1 is unbounded.
  // It does not limit how many copies Spawn makes on demand.
  int MaxCount() const noexcept { return _maxCount; }
  // Sets amount and maximum to `value`, destroys the free copies and prefills
  // again. The holder stays, so the pool keeps working.
  void SetMaxCount(int value);

  // An active copy: a free one, else a new one; null when none can be had.
  // The copy is at world position zero, identity rotation and the local scale
  // it had when it joined the pool; it stays under the holder.
  engine::GameObject* Spawn();
  // The first free copy in list order, else a new one (whatever the size).
  PoolReference* GetObject();
  // Takes an object into the pool under the holder (local placement kept);
  // its active flag is not changed, so an active object joins in use.
  void Add(engine::GameObject* instance);
  // One new free copy; null without holder or when no copy can be made.
  PoolReference* Create();
  void RemoveNulledReferences();
  // Destroys the free copies (every copy once the holder is gone); an empty
  // pool also destroys its holder. True when no member is left.
  bool RemoveAll();
  // The idle sweep: as RemoveAll, but only free copies idle for at least
  // PoolManager::CleanPoolInactiveTime() seconds of game time.
  bool CleanUnusedPool();

  // ---- state, for callers and tests ----
  engine::GameObject* Holder() const noexcept { return _parent.Get(); }
  const PoolTemplate& Template() const noexcept { return _template; }
  // Members in the order they joined, free and in use (destroyed ones until pruned).
  const std::vector<engine::Ref<PoolReference>>& PoolList() const noexcept { return _poolList; }
  std::size_t FreeCount() const;
  bool IsFree(const PoolReference* reference) const;

 private:
  void Prefill();
  bool Clear(bool keepHolder);
  void DestroyHolder();
  // Prunes destroyed entries, takes out those `doom(reference, isFree)`
  // picks (returned, to be destroyed) and sets positions and marks afresh
  // in one walk.
  template <typename Doom>
  std::vector<engine::Ref<PoolReference>> Split(Doom&& doom);
  // Out of this pool's index; the copy itself may live on.
  void Unlink(PoolReference* reference) const;

  std::string _type;
  PoolTemplate _template;
  engine::Ref<engine::GameObject> _parent;
  std::vector<engine::Ref<PoolReference>> _poolList;
  int _amount = 0;
  int _maxCount = -1;
  // Positions in _poolList that may hold a free copy.
  std::shared_ptr<PoolFreeSlots> _freeSlots;
};

// The membership mark of a pooled copy.
class PoolReference final : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<PoolReference>& type);

  // The holder of the copy's pool; none once that pool has been emptied.
  engine::GameObject* Parent() const noexcept { return _parent.Get(); }
  void SetParent(engine::GameObject* holder) { _parent = engine::Ref<engine::GameObject>(holder); }
  // Local scale when the copy joined its pool; restored on every hand-out.
  glm::vec3 Scale() const noexcept { return _scale; }
  void SetScale(glm::vec3 scale) noexcept { _scale = scale; }
  // Game time of the last addition, hand-out or return.
  double ActiveTime() const noexcept { return _activeTime; }
  void SetActiveTime(double time) noexcept { _activeTime = time; }

  // Gives the copy back: under its holder again (world placement kept) and
  // deactivated after `time` seconds (at once for 0 or less, which also
  // cancels a pending delayed deactivation). With its pool gone the copy is
  // destroyed instead. Never throws.
  void Despawn(float time);
  // Deactivates the copy. Never throws.
  void DoDespawn();

  static constexpr const char* DO_DESPAWN = "DoDespawn";

 protected:
  // Any deactivation may make the copy free.
  void OnDisable() override;

 private:
  friend class PoolObject;
  // Marks the copy's position in its pool's index. Never throws.
  void MarkMaybeFree() noexcept;
  // The index of the pool that lists the copy; null once that pool is gone.
  PoolFreeSlots* Slots() const noexcept;
  void SetSlots(const std::shared_ptr<PoolFreeSlots>& slots) noexcept;

  engine::Ref<engine::GameObject> _parent;
  glm::vec3 _scale{1.0f};
  double _activeTime = 0;
  // The index of the pool that lists the copy, and its position there. The
  // raw pointer is used only while the weak one says the index lives: no
  // lock on the hot path.
  PoolFreeSlots* _slots = nullptr;
  std::weak_ptr<PoolFreeSlots> _slotsLife;
  std::size_t _slot = 0;
};

class PoolManager {
 public:
  static constexpr bool IS_CLEAN_POOL_ON_TIME = true;
  // Seconds of game time between two idle sweeps.
  static constexpr float CLEAN_POOL_CHECK_TIME = 30.0f;
  static constexpr float DEFAULT_CLEAN_POOL_INACTIVE_TIME = 60.0f;

  // Idle time after which the sweep destroys a free copy (60 s).
  static float CleanPoolInactiveTime();
  static void SetCleanPoolInactiveTime(float seconds);

  // Registers a pool under `key`; nothing for a missing template or a key
  // that already has one (the first registration stays).
  static void CreatePool(std::string_view type, std::string_view key, const PoolTemplate& objectTemplate, int amount,
                         int maxCount);
  static PoolObject* Exist(std::string_view key);
  // An active copy from the pool under `key`; null without such a pool.
  static engine::GameObject* Spawn(std::string_view key);
  // Spawn(key), else a fresh copy of the template added to the pool under
  // `key` (with no such pool the copy belongs to none).
  static engine::GameObject* Create(std::string_view key, const PoolTemplate& objectTemplate);
  static void AddToPool(std::string_view key, engine::GameObject* instance);
  // Gives an object back to its pool, or destroys it after `time` seconds
  // when it has none. Errors are reported, never passed on.
  static void Despawn(engine::GameObject* instance, float time = 0.0f);
  // The component's object, at once.
  static void Despawn(engine::Component* component);

  // For every pool tagged `type`: destroys its free copies; pools left with
  // no member are dropped with their holders. Copies in use stay.
  static void ClearPool(std::string_view type);
  // The same for every pool.
  static void ClearAllPools();
  // The idle sweep; called every frame, it acts once every
  // CLEAN_POOL_CHECK_TIME seconds of game time.
  static void CleanUnusedPool();

  // ---- state, for callers and tests ----
  static std::size_t PoolCount();
  // Game time of the last sweep (the first use of the registry before any).
  static double LastCleanTime();

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  struct State {
    std::unordered_map<std::string, std::unique_ptr<PoolObject>, KeyHash, std::equal_to<>> pools;
    double unusedCheckTime = 0;
    float cleanPoolInactiveTime = DEFAULT_CLEAN_POOL_INACTIVE_TIME;
    bool started = false;
    int sweepDepth = 0;
    std::vector<std::string> dropKeys;  // emptied during a walk, dropped after it
  };
  static State& GetState();
  // Runs `clear` on every chosen pool and drops those it reports empty
  // (collected first, removed after the walk).
  template <typename Choose, typename ClearFn>
  static void Sweep(State& state, Choose&& choose, ClearFn&& clear);
};
