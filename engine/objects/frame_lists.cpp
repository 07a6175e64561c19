#include "engine/objects/frame_lists.h"

#include <cstring>
#include <exception>

#include "engine/objects/component.h"
#include "engine/objects/world.h"

namespace engine::detail {

namespace {

constexpr std::size_t PREFETCH_AHEAD = 8;

// Overrides nothing: its table holds the hooks of Component itself.
struct NoHooks final : Component {};

// Itanium C++ ABI: a pointer to a virtual member function holds 1 plus the
// byte offset of the function's slot in the virtual table (and an
// adjustment); a non-virtual one holds the function's address, which is even.
template <typename Pmf>
std::ptrdiff_t TableSlot(Pmf pmf) noexcept {
  struct Representation {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  };
  if constexpr (sizeof(Pmf) != sizeof(Representation)) {
    return -1;
  } else {
    Representation rep;
    std::memcpy(&rep, &pmf, sizeof rep);
    if ((rep.ptr & 1) == 0) return -1;
    return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
  }
}

// The table pointer sits at the start of every polymorphic (sub)object.
const void* TableEntry(const Component& component, std::ptrdiff_t slot) noexcept {
  const void* const* table;
  std::memcpy(&table, static_cast<const void*>(&component), sizeof table);
  return table[slot];
}

struct HookTable {
  std::ptrdiff_t slot[4];
  const void* base[4];
  std::uint8_t bit[4];
  bool known;
};

}  // namespace

std::uint8_t FrameLists::Hooks(const Component& component) noexcept {
#if defined(__GXX_ABI_VERSION)
  static const HookTable TABLE = [] {
    HookTable t{};
    t.slot[0] = TableSlot(&Component::FixedUpdate);
    t.slot[1] = TableSlot(&Component::Update);
    t.slot[2] = TableSlot(&Component::LateUpdate);
    t.slot[3] = TableSlot(&Component::Start);
    t.bit[0] = HOOK_FIXED_UPDATE;
    t.bit[1] = HOOK_UPDATE;
    t.bit[2] = HOOK_LATE_UPDATE;
    t.bit[3] = HOOK_START;
    t.known = true;
    NoHooks probe;
    for (int i = 0; i < 4; ++i) {
      if (t.slot[i] < 0) {
        t.known = false;
      } else {
        t.base[i] = TableEntry(probe, t.slot[i]);
      }
    }
    return t;
  }();
  if (!TABLE.known) return ALL_HOOKS;
  std::uint8_t hooks = 0;
  // An overriding class (or a thunk for a secondary base) has another entry.
  for (int i = 0; i < 4; ++i) {
    if (TableEntry(component, TABLE.slot[i]) != TABLE.base[i]) hooks |= TABLE.bit[i];
  }
  return hooks;
#else
  (void)component;
  return ALL_HOOKS;
#endif
}

void FrameLists::Add(Component* c) {
  ++_liveCount;
  c->_hooks = Hooks(*c);
  for (int p = 0; p < PASS_COUNT; ++p) {
    if (!(c->_hooks & (1u << p))) continue;
    List& list = _lists[p];
    c->_passIndex[p] = static_cast<std::uint32_t>(list.items.size());
    list.items.push_back(c);
  }
}

void FrameLists::Remove(Component* c) noexcept {
  --_liveCount;
  for (int p = 0; p < PASS_COUNT; ++p) {
    std::uint32_t& index = c->_passIndex[p];
    if (index == Component::NONE) continue;
    List& list = _lists[p];
    list.items[index] = nullptr;
    index = Component::NONE;
    ++list.holes;
    if (!list.running && list.holes > 64 && list.holes * 2 > list.items.size()) Compact(list, static_cast<Pass>(p));
  }
}

void FrameLists::Compact(List& list, Pass pass) noexcept {
  std::size_t kept = 0;
  for (Component* c : list.items) {
    if (!c) continue;
    c->_passIndex[pass] = static_cast<std::uint32_t>(kept);
    list.items[kept++] = c;
  }
  list.items.resize(kept);
  list.holes = 0;
}

void FrameLists::AddPendingStart(Component* c) {
  if (c->_startIndex != Component::NONE) return;
  c->_startIndex = static_cast<std::uint32_t>(_pendingStart.size());
  _pendingStart.push_back(c);
}

void FrameLists::RemovePendingStart(Component* c) noexcept {
  if (c->_startIndex == Component::NONE) return;
  _pendingStart[c->_startIndex] = nullptr;
  c->_startIndex = Component::NONE;
}

void FrameLists::RunPendingStarts() {
  if (_pendingStart.empty()) return;
  std::vector<Component*> list;
  list.swap(_pendingStart);
  for (Component* c : list) {
    if (c) c->_startIndex = Component::NONE;
  }
  ++_world._busy;
  for (Component* c : list) {
    if (!c || c->_started || !c->_live) continue;
    c->_started = true;
    if (c->_hooks & HOOK_START) _world.Call(c, "Start", [c] { c->Start(); });
  }
  --_world._busy;
}

void FrameLists::Run(Pass pass) {
  static constexpr void (Component::*HOOK[PASS_COUNT])() = {&Component::FixedUpdate, &Component::Update,
                                                            &Component::LateUpdate};
  static constexpr const char* NAME[PASS_COUNT] = {"FixedUpdate", "Update", "LateUpdate"};
  List& list = _lists[pass];
  if (list.items.empty()) return;
  const auto hook = HOOK[pass];
  ++_world._busy;  // no memory is freed while the pass holds pointers
  list.running = true;
  // Components joining during the pass are appended past `count`. Live ones
  // move down over the holes as they are reached, keeping their order; a
  // hook that removes a component nulls its current place.
  const std::size_t count = list.items.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Components live all over the heap: ask for one a few places ahead.
    if (i + PREFETCH_AHEAD < count) __builtin_prefetch(list.items[i + PREFETCH_AHEAD]);
    Component* c = list.items[i];
    if (!c) {
      --list.holes;
      continue;
    }
    if (kept != i) {
      list.items[kept] = c;
      list.items[i] = nullptr;
      c->_passIndex[pass] = static_cast<std::uint32_t>(kept);
    }
    ++kept;
    if (!c->_started) continue;  // became live after this frame's starts
    ++c->_callDepth;
    try {
      (c->*hook)();
    } catch (...) {
      _world.ReportHookFailure(c, NAME[pass], std::current_exception());
    }
    --c->_callDepth;
  }
  for (std::size_t i = count; i < list.items.size(); ++i) {
    Component* c = list.items[i];
    if (!c) {
      --list.holes;
      continue;
    }
    if (kept != i) {
      list.items[kept] = c;
      c->_passIndex[pass] = static_cast<std::uint32_t>(kept);
    }
    ++kept;
  }
  list.items.resize(kept);
  list.running = false;
  --_world._busy;
  if (list.holes > 64 && list.holes * 2 > list.items.size()) Compact(list, pass);
}

void FrameLists::Clear() noexcept {
  for (List& list : _lists) {
    list.items.clear();
    list.holes = 0;
  }
  _pendingStart.clear();
  _liveCount = 0;
}

}  // namespace engine::detail
