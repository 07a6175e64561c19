#pragma once
// Ref<T>: a weak handle to an engine object (a GameObject, any Component
// type, a DataAsset). It reads as none from the moment its object is
// destroyed. Hold objects through Refs across frames; raw pointers are only
// good within the frame they were obtained in.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "engine/base/error.h"
#include "engine/objects/object.h"

namespace engine {

template <typename T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* object) noexcept : _ptr(object) {
    if (object) {
      _life = static_cast<const Object*>(object)->_life;
      _life->AddRef();
    }
  }
  Ref(const Ref& other) noexcept : _life(other._life), _ptr(other._ptr) {
    if (_life) _life->AddRef();
  }
  Ref(Ref&& other) noexcept : _life(std::exchange(other._life, nullptr)), _ptr(std::exchange(other._ptr, nullptr)) {}
  template <typename U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>)
  Ref(const Ref<U>& other) noexcept : Ref(static_cast<T*>(other.Get())) {}
  ~Ref() {
    if (_life) _life->Release();
  }
  Ref& operator=(Ref other) noexcept {
    std::swap(_life, other._life);
    std::swap(_ptr, other._ptr);
    return *this;
  }

  // The object, or nullptr once it is destroyed.
  T* Get() const noexcept {
    return _life && _life->alive.load(std::memory_order_relaxed) ? _ptr : nullptr;
  }
  // Throws invalid-operation on a handle that reads as none.
  T* operator->() const {
    T* p = Get();
    if (!p) throw Error(ErrorKind::InvalidOperation, "the object behind this handle is gone");
    return p;
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const noexcept { return Get() != nullptr; }
  bool IsAlive() const noexcept { return Get() != nullptr; }
  void Reset() noexcept { *this = Ref(); }

  // The same object seen as U (derived or base), none if it is not a U.
  template <typename U>
  Ref<U> As() const {
    return Ref<U>(dynamic_cast<U*>(Get()));
  }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.Get() == b.Get(); }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.Get() == nullptr; }
  friend bool operator==(const Ref& a, const T* b) noexcept { return a.Get() == b; }

 private:
  detail::LifeToken* _life = nullptr;
  T* _ptr = nullptr;
};

}  // namespace engine
