#pragma once
// Multicast events with RAII subscriptions.
//
// Event<Args...>::Add returns a move-only Subscription; dropping it removes
// the handler. Removal is safe in any order: before or after the event dies,
// and from inside a handler while the event is being raised. Handlers added
// during a raise are first called by the next raise. Raising allocates
// nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <deque>
#include <vector>

namespace engine {

namespace detail {
// What a subscription needs to reach its event without knowing its type.
struct EventCore {
  virtual ~EventCore() = default;
  virtual void Remove(std::uint64_t id) = 0;
};
}  // namespace detail

class Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::EventCore> core, std::uint64_t id)
      : _core(std::move(core)), _id(id) {}
  Subscription(Subscription&& other) noexcept
      : _core(std::move(other._core)), _id(std::exchange(other._id, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Reset();
      _core = std::move(other._core);
      _id = std::exchange(other._id, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Reset(); }

  // Removes the handler now; safe to call more than once.
  void Reset() {
    if (_id != 0) {
      if (auto core = _core.lock()) core->Remove(_id);
      _id = 0;
    }
    _core.reset();
  }
  bool Active() const { return _id != 0 && !_core.expired(); }
  explicit operator bool() const { return Active(); }

 private:
  std::weak_ptr<detail::EventCore> _core;
  std::uint64_t _id = 0;
};

// A bag of subscriptions released together, for owners with many handlers.
class SubscriptionSet {
 public:
  void Add(Subscription s) { _items.push_back(std::move(s)); }
  SubscriptionSet& operator+=(Subscription s) {
    Add(std::move(s));
    return *this;
  }
  void Clear() { _items.clear(); }
  std::size_t Size() const { return _items.size(); }

 private:
  std::vector<Subscription> _items;
};

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() : _state(std::make_shared<State>()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  [[nodiscard]] Subscription Add(Handler handler) {
    auto id = ++_state->nextId;
    _state->slots.push_back(Slot{id, std::move(handler)});
    return Subscription(std::weak_ptr<detail::EventCore>(_state), id);
  }

  // Calls every live handler in the order they were added.
  void Raise(Args... args) const {
    // Keeps the handler list alive even if a handler destroys this event.
    std::shared_ptr<State> state = _state;
    const std::size_t count = state->slots.size();
    ++state->raising;
    struct Exit {
      State& s;
      ~Exit() {
        if (--s.raising == 0 && s.dirty) s.Compact();
      }
    } exit{*state};
    for (std::size_t i = 0; i < count; ++i) {
      // Index access: handlers may append while we iterate.
      if (state->slots[i].id == 0) continue;
      state->slots[i].handler(args...);
    }
  }
  void operator()(Args... args) const { Raise(args...); }

  std::size_t Count() const {
    std::size_t n = 0;
    for (const auto& s : _state->slots) n += s.id != 0 ? 1 : 0;
    return n;
  }
  bool Empty() const { return Count() == 0; }
  // Drops every handler; their subscriptions become inactive.
  void Clear() {
    for (auto& s : _state->slots) s.id = 0;
    _state->dirty = true;
    if (_state->raising == 0) _state->Compact();
  }

 private:
  struct Slot {
    std::uint64_t id;
    Handler handler;
  };
  struct State final : detail::EventCore {
    // A deque: a handler that adds a handler while it runs must not move
    // itself (push_back never relocates deque elements).
    std::deque<Slot> slots;
    std::uint64_t nextId = 0;
    int raising = 0;
    bool dirty = false;

    void Remove(std::uint64_t id) override {
      for (auto& s : slots) {
        if (s.id == id) {
          s.id = 0;
          if (raising == 0) {
            Compact();
          } else {
            dirty = true;  // the handler may be running right now; free it later
          }
          return;
        }
      }
    }
    void Compact() {
      std::erase_if(slots, [](const Slot& s) { return s.id == 0; });
      dirty = false;
    }
  };
  std::shared_ptr<State> _state;
};

}  // namespace engine
