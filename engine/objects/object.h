#pragma once
// The base of everything the engine owns by identity: game objects,
// components and data assets.
//
// An object carries a life token that Ref<T> handles share. Destroying the
// object clears the token at the destroy call, so every handle reads as none
// from that moment, although the memory is freed later (end of frame).

#include <atomic>
#include <cstdint>
#include <string>

namespace engine {

class Context;
template <typename T>
class Ref;

class DataAssetRegistry;

namespace detail {
class World;

// Shared between an object and the handles to it. Reference counted
// atomically so handles may be copied on any thread; only the main thread
// destroys objects.
struct LifeToken {
  std::atomic<std::uint32_t> refs{1};
  std::atomic<bool> alive{true};
  void AddRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};
}  // namespace detail

class Object {
 public:
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Unique within the context, assigned when the object joins it; 0 before.
  int GetInstanceID() const noexcept { return _instanceId; }
  // True from the destroy call on.
  bool IsDestroyed() const noexcept { return !_life->alive.load(std::memory_order_relaxed); }
  virtual const std::string& Name() const = 0;

 protected:
  Object();

 private:
  template <typename T>
  friend class Ref;
  friend class detail::World;
  friend class DataAssetRegistry;

  void MarkDestroyed() noexcept { _life->alive.store(false, std::memory_order_relaxed); }

  detail::LifeToken* _life;
  int _instanceId = 0;
};

}  // namespace engine
