#pragma once
// Multicast events with RAII subscriptions.
//
// Event<Args...>::Add returns a move-only Subscription; dropping it removes
// the handler. Removal is safe in any order: before or after the event dies,
// and from inside a handler while the event is being raised. Handlers added
// during a raise are first called by the next raise. Raising allocates
// nothing. Dropping a subscription costs O(log n): the handler's slot is
// marked dead and its captures released (after the raise when it is being
// raised); dead slots are compacted at the end of a raise, or once they
// outnumber the live ones.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <deque>
#include <exception>
#include <vector>

namespace engine {

namespace detail {
// What a subscription needs to reach its event without knowing its type.
struct EventCore {
  virtual ~EventCore() = default;
  virtual void Remove(std::uint64_t id) = 0;
  // Cores that drop entries only through Remove may leave this as is.
  virtual bool Contains(std::uint64_t id) const { return true; }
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
  // False once removed: by Reset, by the event's Clear, or with the event.
  bool Active() const {
    if (_id == 0) return false;
    auto core = _core.lock();
    return core && core->Contains(_id);
  }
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
    _state->slots.push_back(Slot{id, true, std::move(handler)});
    ++_state->live;
    return Subscription(std::weak_ptr<detail::EventCore>(_state), id);
  }

  // Calls every live handler in the order they were added.
  void Raise(Args... args) const {
    Each([&](const Handler& handler) { handler(args...); });
  }
  void operator()(Args... args) const { Raise(args...); }

  // Raise, except that a handler's exception goes to onError(exception_ptr)
  // and the handlers after it still run.
  template <typename OnError>
  void RaiseGuarded(OnError&& onError, Args... args) const {
    Each([&](const Handler& handler) {
      try {
        handler(args...);
      } catch (...) {
        onError(std::current_exception());
      }
    });
  }

  std::size_t Count() const noexcept { return _state->live; }
  bool Empty() const noexcept { return _state->live == 0; }
  // Drops every handler; their subscriptions become inactive.
  void Clear() {
    for (auto& s : _state->slots) {
      if (s.alive) _state->Kill(s);
    }
    if (_state->raising == 0 && !_state->compacting) _state->Compact();
  }

 private:
  struct Slot {
    std::uint64_t id;
    bool alive;
    Handler handler;
  };

  template <typename Call>
  void Each(Call&& call) const {
    // Keeps the handler list alive even if a handler destroys this event.
    std::shared_ptr<State> state = _state;
    const std::size_t count = state->slots.size();
    ++state->raising;
    struct Exit {
      State& s;
      ~Exit() {
        if (--s.raising == 0 && s.dead != 0 && !s.compacting) s.Compact();
      }
    } exit{*state};
    for (std::size_t i = 0; i < count; ++i) {
      // Index access: handlers may append while we iterate, and nothing is
      // compacted before the outermost raise ends.
      if (!state->slots[i].alive) continue;
      call(state->slots[i].handler);
    }
  }
  struct State final : detail::EventCore {
    // A deque: a handler that adds a handler while it runs must not move
    // itself (push_back never relocates deque elements). Ids only grow and
    // compaction keeps the order, so the slots stay sorted by id and a
    // removal finds its slot by binary search.
    std::deque<Slot> slots;
    std::uint64_t nextId = 0;
    std::size_t live = 0;
    std::size_t dead = 0;  // removed slots still in the list
    int raising = 0;
    bool compacting = false;

    void Kill(Slot& slot) noexcept {
      slot.alive = false;
      --live;
      ++dead;
    }

    typename std::deque<Slot>::const_iterator Find(std::uint64_t id) const {
      if (slots.empty() || id < slots.front().id) return slots.end();
      // Ids are distinct and only grow, so a slot sits at most (id - first
      // id) places in; it sits exactly there unless compaction left gaps
      // before it (the usual case when handlers go in the order they came).
      const std::uint64_t most = id - slots.front().id;
      auto limit = most < slots.size() ? slots.begin() + static_cast<std::ptrdiff_t>(most) + 1 : slots.end();
      auto hint = std::prev(limit);
      if (hint->id != id) {
        hint = std::lower_bound(slots.begin(), hint, id, [](const Slot& s, std::uint64_t key) { return s.id < key; });
      }
      return hint->id == id && hint->alive ? hint : slots.end();
    }
    bool Contains(std::uint64_t id) const override { return Find(id) != slots.end(); }

    void Remove(std::uint64_t id) override {
      auto found = Find(id);
      if (found == slots.end()) return;
      auto it = slots.begin() + (found - slots.cbegin());
      Kill(*it);
      if (raising != 0) return;  // the handler may be running right now; free it after the raise
      // Its captures go now, after the list is consistent again (they may
      // drop more subscriptions of this event). The slot itself goes once
      // dead slots outnumber live ones, so dropping many costs O(1) each.
      Handler released = std::move(it->handler);
      it->handler = nullptr;
      if (dead > live && !compacting) Compact();
    }

    void Compact() {
      compacting = true;
      // First the captures of removed handlers, with every slot in place:
      // destroying them may remove (or add) more.
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].alive && slots[i].handler) {
          Handler released = std::move(slots[i].handler);
          slots[i].handler = nullptr;
        }
      }
      std::size_t j = 0;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].alive) continue;
        if (i != j) slots[j] = std::move(slots[i]);
        ++j;
      }
      slots.resize(j);
      dead = 0;
      compacting = false;
    }
  };
  std::shared_ptr<State> _state;
};

}  // namespace engine
