/*
 * Hides the type of a callable behind a small virtual interface: the constructor puts the callable
 * into a heap-allocated Impl, and the call operator reaches it through Base. The unique_ptr makes
 * the wrapper movable but not copyable, so the callable need not be copyable either.
 */
#pragma once
// A move-only std::function: holds callables that own move-only state
// (coroutine wakers, unique_ptrs).

#include <memory>
#include <type_traits>
#include <utility>

namespace engine {

template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}
  // The first condition keeps this template from competing with the move constructor.
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  UniqueFunction(F&& f) : _impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  // Precondition: not empty, which operator bool tells.
  R operator()(Args... args) { return _impl->Call(std::forward<Args>(args)...); }
  explicit operator bool() const { return _impl != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R Call(Args... args) = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    R Call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> _impl;
};

}  // namespace engine
