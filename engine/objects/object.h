#pragma once
// The base of everything the engine owns by identity: game objects,
// components and data assets.
//
// An object carries a life token that Ref<T> handles share. Destroying the
// object clears the token at the destroy call, so every handle reads as none
// from that moment, although the memory is freed later (end of frame).
//
// An object made with `new` gets its token in the same memory block, in
// front of it: one allocation instead of two. The block is then given back
// once the object is deleted and the last handle to it is gone, so handles
// kept to destroyed objects keep those objects' memory (not their
// resources: the destructor has run). Objects made any other way (inside
// another object, on the stack, by make_shared, over-aligned) get a token
// of their own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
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
  // Heads the memory block of its object (see Object::operator new); the
  // block's last reference gives the whole block back.
  bool inBlock = false;
  void AddRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (inBlock) {
      this->~LifeToken();
      ::operator delete(static_cast<void*>(this));
    } else {
      delete this;
    }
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

  // The object and its token in one block (see above).
  static void* operator new(std::size_t size);
  static void operator delete(void* object) noexcept;
  // Over-aligned types: a plain allocation, the token apart.
  static void* operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
  static void operator delete(void* object, std::align_val_t align) noexcept { ::operator delete(object, align); }
  // Placement stays available (declaring the forms above hides the global one).
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}

 protected:
  Object();

 private:
  template <typename T>
  friend class Ref;
  friend class detail::World;
  friend class DataAssetRegistry;

  void MarkDestroyed() noexcept { _life->alive.store(false, std::memory_order_relaxed); }
  // The next Object constructed at `where` (within `size` bytes) shares
  // `owner`'s token: a part that lives and dies with its owner, in the
  // owner's memory block (an object's Transform).
  static void ShareNextToken(const Object& owner, void* where, std::size_t size) noexcept;

  detail::LifeToken* _life;
  int _instanceId = 0;
};

}  // namespace engine
