#pragma once
// Internal: the components that each per-frame pass calls, and the ones
// waiting for Start, of one context's world.
//
// A live component (enabled, awake, its object active) joins the list of
// each per-frame hook its class overrides, so no pass calls an empty hook,
// and leaves every list when it stops being live. A list keeps the order in
// which its components became live: the hook order that context.h
// documents. Leaving a list leaves a hole; a pass closes the holes of its
// list as it walks it, so keeping the lists dense costs nothing beyond the
// walk, and outside passes a list is compacted once it is half holes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {
class Component;
}

namespace engine::detail {

class World;

class FrameLists {
 public:
  enum Pass : std::uint8_t { FIXED_UPDATE, UPDATE, LATE_UPDATE, PASS_COUNT };
  // Bits of Hooks(): which overridable hooks a component's class replaces.
  static constexpr std::uint8_t HOOK_FIXED_UPDATE = 1u << FIXED_UPDATE;
  static constexpr std::uint8_t HOOK_UPDATE = 1u << UPDATE;
  static constexpr std::uint8_t HOOK_LATE_UPDATE = 1u << LATE_UPDATE;
  static constexpr std::uint8_t HOOK_START = 1u << 3;
  static constexpr std::uint8_t ALL_HOOKS = HOOK_FIXED_UPDATE | HOOK_UPDATE | HOOK_LATE_UPDATE | HOOK_START;

  explicit FrameLists(World& world) noexcept : _world(world) {}
  FrameLists(const FrameLists&) = delete;
  FrameLists& operator=(const FrameLists&) = delete;

  // The hooks the class of `component` overrides, read from its virtual
  // table; every hook when the table layout is not one we know.
  static std::uint8_t Hooks(const Component& component) noexcept;

  // The component became live / stopped being live.
  void Add(Component* component);
  void Remove(Component* component) noexcept;
  void AddPendingStart(Component* component);
  void RemovePendingStart(Component* component) noexcept;

  void RunPendingStarts();
  // Calls the hook of each started component in the list. Components that
  // join during the pass are not called until the next one; ones that leave
  // are not called again.
  void Run(Pass pass);

  std::size_t LiveCount() const noexcept { return _liveCount; }
  // Components in the pass's list (holes not counted).
  std::size_t Count(Pass pass) const noexcept { return _lists[pass].items.size() - _lists[pass].holes; }
  // Teardown: forgets every component.
  void Clear() noexcept;

 private:
  struct List {
    std::vector<Component*> items;  // holes are null
    std::size_t holes = 0;
    bool running = false;
  };
  void Compact(List& list, Pass pass) noexcept;

  World& _world;
  List _lists[PASS_COUNT];
  std::vector<Component*> _pendingStart;  // holes are null
  std::size_t _liveCount = 0;
};

}  // namespace engine::detail
