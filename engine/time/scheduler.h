#pragma once
// Internal: the routine scheduler of one context. Game code uses the
// awaitables in routine.h and the routine/invoke calls of Component.

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/objects/ref.h"
#include "engine/time/time.h"
#include "engine/time/waker.h"

namespace engine {
class Component;
class Context;
class Object;
class Routine;
class RoutineHandle;
}  // namespace engine

namespace engine::detail {

struct RoutinePromise;

// Keeps the callable a routine was made from alive while the routine runs,
// so a lambda's captures outlive its coroutine.
struct RoutineKeeperBase {
  virtual ~RoutineKeeperBase() = default;
};

// A wait on a condition, polled once per frame in the routine phase.
struct ConditionWait {
  virtual ~ConditionWait() = default;
  // True when the waiter should resume; must not throw.
  virtual bool Ready() noexcept = 0;
};

class Scheduler {
 public:
  explicit Scheduler(Context& context);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Routines. Start runs the routine synchronously up to its first wait.
  RoutineHandle Start(Component* owner, Routine routine, std::unique_ptr<RoutineKeeperBase> keeper);
  void Stop(const RoutineHandle& handle);
  // Stops it only when it runs on `owner`.
  void StopOwned(const RoutineHandle& handle, const Component* owner);
  void StopAll(Component* owner);
  bool IsRunning(const RoutineHandle& handle) const;
  // Returns false (and keeps nothing) when the routine has already ended.
  bool AddRoutineWaiter(const RoutineHandle& handle, Waker waker);
  std::size_t RoutineCount() const { return _running; }
  Component* OwnerOf(std::uint32_t slot) const;

  // Waits. Each resumes its waker from the right frame phase.
  void WaitNextFrame(Waker waker);
  // The same for the routine in `routineSlot`: its usual form, inline.
  void WaitNextFrame(std::uint32_t routineSlot) {
    _nextFrame.push_back(FrameWait{_time.frameCount, Waker::ForRoutine(this, routineSlot, ++_slots[routineSlot].ticket)});
  }
  void WaitEndOfFrame(Waker waker);
  void WaitPhysicsStep(Waker waker);
  void WaitGameTime(double seconds, Waker waker);
  void WaitRealTime(double seconds, Waker waker);
  // `wait` must live until the waker is woken or stops being alive.
  void WaitCondition(ConditionWait* wait, Waker waker);
  // Resumes in this frame's routine phase (the next one when it is over).
  void WakeSoon(Waker waker);

  // Delayed calls of a component.
  void Invoke(Component* owner, std::string name, std::shared_ptr<std::function<void()>> call, double delay,
              double interval, bool repeating);
  // name == nullptr: every delayed call of the owner.
  void CancelInvokes(Component* owner, const std::string* name);
  bool IsInvoking(const Component* owner, const std::string* name) const;
  void DestroyLater(Ref<Object> target, double delay);

  // Frame phases, called by the context.
  void AfterPhysicsStep();
  void RunRoutinePhase();
  void RunEndOfFrame();
  // Teardown: drops every wait (task frames are destroyed).
  void Shutdown();
  std::size_t PendingWaitCount() const;

  // Used by wakers and promises.
  void Resume(std::uint32_t slot, std::uint32_t ticket);
  bool IsWaiting(std::uint32_t slot, std::uint32_t ticket) const;
  Waker MakeRoutineWaker(std::uint32_t slot);

 private:
  // One per slot, in one array; a free slot keeps its ticket counting.
  struct RoutineState {
    std::uint64_t id = 0;  // 0: free slot
    std::uint32_t ticket = 0;
    std::uint32_t prev = 0xFFFFFFFFu;  // neighbours in the owner's list
    std::uint32_t next = 0xFFFFFFFFu;
    bool running = false;
    bool stopRequested = false;
    bool finishing = false;
    std::coroutine_handle<RoutinePromise> frame;
    Component* owner = nullptr;
    std::unique_ptr<RoutineKeeperBase> keeper;
    std::vector<Waker> waiters;
  };
  struct FrameWait {
    std::int64_t frame;
    Waker waker;
  };
  // Min-heaps by (due, seq). Waits that could come due in the frame they
  // are made in are staged with that frame and join their heap in a later
  // one, so the heaps hold no wait too young to resume.
  // Plain data, so the heap moves it cheaply; it owns its waker's frame
  // like a Waker does (Pack, Unpack).
  struct TimedWait {
    double due;
    std::uint64_t seq;      // order of making, shifted left; low bit: a task frame
    std::uint64_t payload;  // a routine's slot and ticket, or a frame's address
  };
  struct StagedWait {
    std::int64_t frame;
    TimedWait wait;
  };
  struct CondEntry {
    std::int64_t frame;
    ConditionWait* wait;
    Waker waker;
  };
  struct InvokeRecord {
    Component* owner;
    std::string name;
    std::shared_ptr<std::function<void()>> call;
    double interval;
    bool repeating;
  };
  struct InvokeTimer {
    double due;
    std::uint64_t seq;
    std::int64_t frame;
    std::uint64_t id;
  };
  struct DestroyTimer {
    double due;
    std::uint64_t seq;
    std::int64_t frame;
    Ref<Object> target;
  };

  void Run(std::uint32_t slot);
  void WakeNow(Waker& waker);
  TimedWait Pack(double due, Waker waker);
  Waker Unpack(const TimedWait& wait);
  void DropTimers(std::vector<TimedWait>& list);
  void Prefetch(const Waker& waker, bool frame) const noexcept;
  void PrefetchRoutine(std::uint32_t slot, bool frame) const noexcept;
  void Finish(std::uint32_t slot);
  void Unlink(std::uint32_t slot);
  const RoutineState* Lookup(std::uint32_t slot, std::uint64_t id) const;
  void RunTimers(std::vector<TimedWait>& heap, std::vector<StagedWait>& staged, double now, std::int64_t frame);
  void RunConditions(std::int64_t frame);
  void RunInvokes(double now, std::int64_t frame);
  void RunDelayedDestroys(double now, std::int64_t frame);
  void RunSoon();
  void ForgetInvoke(std::uint64_t id);
  std::int64_t Frame() const;
  double GameNow() const;
  double RealNow() const;

  Context& _ctx;
  const TimeState& _time;  // the context's
  std::vector<RoutineState> _slots;
  std::vector<std::uint32_t> _free;
  std::size_t _running = 0;
  std::uint64_t _seq = 0;

  std::vector<FrameWait> _nextFrame;
  std::vector<FrameWait> _nextFrameRunning;  // kept between frames for its capacity
  std::vector<Waker> _endOfFrame;
  std::vector<Waker> _physics;
  std::vector<TimedWait> _gameTimers;
  std::vector<TimedWait> _realTimers;
  std::vector<StagedWait> _stagedGame;  // in the order made, so by frame
  std::vector<StagedWait> _stagedReal;
  std::vector<TimedWait> _dueTimers;  // the run in progress
  std::vector<CondEntry> _conditions;
  std::vector<Waker> _soon;

  std::unordered_map<std::uint64_t, InvokeRecord> _invokes;
  std::vector<InvokeTimer> _invokeTimers;
  std::uint64_t _nextInvokeId = 1;
  std::vector<DestroyTimer> _destroyTimers;
};

// The scheduler of the current context.
Scheduler& CurrentScheduler();

}  // namespace engine::detail
