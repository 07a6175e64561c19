/*
 * Drives coroutines through the waits of a frame and runs delayed calls and destroys. Start puts a
 * routine in a reusable slot and runs it to its first wait; awaitables leave a waker in a wait
 * list, and the frame phases resume what is due. A routine is named by slot and id, a single wait
 * by slot and ticket, so handles and wakers from an earlier use match nothing. Resumed code may
 * start, stop or wait again, so wait lists are moved out before they are walked and slots are
 * looked up again afterwards.
 */
#include "engine/time/scheduler.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/time/routine.h"
#include "engine/objects/world.h"

namespace engine {

bool RoutineHandle::IsRunning() const {
  // With no current context the answer is false, so awaiting such a handle continues at once.
  Context* ctx = Context::TryCurrent();
  return ctx && Valid() && ctx->SchedulerInternal().IsRunning(*this);
}

}  // namespace engine

namespace engine::detail {

namespace {
// Ends the linked list of a component's routines, in prev, next and the component's _routineHead.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
// Timed waits this close to their due time count as due (frame deltas add up in floating point).
constexpr double TIME_EPSILON = 1e-6;
// How far ahead a resuming walk asks for the memory of the waits it will reach.
constexpr std::size_t PREFETCH_AHEAD = 8;
// Ids are unique across contexts, so a handle from an old context never matches.
std::atomic<std::uint64_t> g_nextRoutineId{1};

// A function object, not a function pointer, so the heap code inlines it.
struct Later {
  template <typename T>
  bool operator()(const T& a, const T& b) const noexcept {
    // The standard heap keeps its largest item in front, so the reversed order puts the earliest
    // due time there. Equal times fall back to seq: of two items due at 2.0, seq 4 leaves before
    // seq 6.
    return a.due > b.due || (a.due == b.due && a.seq > b.seq);
  }
};
template <typename T>
void HeapPush(std::vector<T>& heap, T item) {
  heap.push_back(std::move(item));
  std::push_heap(heap.begin(), heap.end(), Later{});
}
template <typename T>
T HeapPop(std::vector<T>& heap) {
  std::pop_heap(heap.begin(), heap.end(), Later{});
  T item = std::move(heap.back());
  heap.pop_back();
  return item;
}
}  // namespace

// ---- wakers ----------------------------------------------------------------

bool Waker::Alive() const noexcept {
  if (!_target) return false;
  // A waker that holds a coroutine frame directly has no ticket to compare and counts as alive
  // until it is spent.
  if (_slot == FRAME) return true;
  return static_cast<Scheduler*>(_target)->IsWaiting(_slot, _ticket);
}

void Waker::Wake() {
  // Cleared before resuming, so a second Wake on this object does nothing, even one made by the
  // resumed coroutine.
  void* target = std::exchange(_target, nullptr);
  if (!target) return;
  if (_slot == FRAME) {
    std::coroutine_handle<>::from_address(target).resume();
  } else {
    static_cast<Scheduler*>(target)->Resume(_slot, _ticket);
  }
}

Scheduler& CurrentScheduler() { return Context::Current().SchedulerInternal(); }

// ---- routines --------------------------------------------------------------

Scheduler::Scheduler(Context& context) : _ctx(context), _time(context.Timing()) {}

Scheduler::~Scheduler() { Shutdown(); }

std::int64_t Scheduler::Frame() const { return _time.frameCount; }
double Scheduler::GameNow() const { return _ctx.Timing().gameTime; }
double Scheduler::RealNow() const { return _ctx.GetClock().Now() - _ctx.Timing().realStart; }

// Takes ownership of the coroutine and runs it to its first wait before returning. The checks come
// before any slot is taken, so a throw leaves the scheduler unchanged.
RoutineHandle Scheduler::Start(Component* owner, Routine routine, std::unique_ptr<RoutineKeeperBase> keeper) {
  if (!owner) throw Error(ErrorKind::ArgumentNull, "a routine needs a component to run on");
  if (!routine.Valid()) throw Error(ErrorKind::ArgumentNull, "StartRoutine: the routine is empty (already started?)");
  owner->CheckCanSchedule("start a routine");

  std::uint32_t slot;
  if (!_free.empty()) {
    slot = _free.back();
    _free.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(_slots.size());
    _slots.emplace_back();
  }
  RoutineState& s = _slots[slot];
  // Handles to the slot's previous routine carry another id and stop matching here. Relaxed order
  // is enough because only uniqueness matters.
  s.id = g_nextRoutineId.fetch_add(1, std::memory_order_relaxed);
  s.frame = routine.Release();
  s.keeper = std::move(keeper);
  s.owner = owner;
  s.running = false;
  s.stopRequested = false;
  s.finishing = false;
  s.prev = NONE;
  // New routines go in at the head, so the component's list runs from newest to oldest.
  s.next = owner->_routineHead;
  if (s.next != NONE) _slots[s.next].prev = slot;
  owner->_routineHead = slot;
  // Awaitables reach the scheduler through the promise, so both fields must be set before the
  // first resume.
  s.frame.promise().sched = this;
  s.frame.promise().slot = slot;
  ++_running;

  // Built before Run: a routine that ends without waiting has its slot's id reset to 0 by then,
  // and s may dangle.
  RoutineHandle handle(slot, s.id);
  Run(slot);
  return handle;
}

void Scheduler::Run(std::uint32_t slot) {
  World& world = _ctx.WorldInternal();
  RoutineState* s = &_slots[slot];
  Component* owner = s->owner;
  const auto frame = s->frame;
  s->running = true;
  world.Enter(owner);
  frame.resume();
  world.Leave(owner);
  s = &_slots[slot];  // routines started meanwhile may have moved the array
  s->running = false;
  if (frame.done()) {
    // The exception lives in the promise, so it is reported before Finish destroys the frame. A
    // report that throws is swallowed so that Finish still runs.
    if (std::exception_ptr error = frame.promise().error) {
      try {
        _ctx.ReportError(error, World::Describe(owner, "routine"));
      } catch (...) {
      }
    }
    Finish(slot);
  } else if (s->stopRequested) {
    Finish(slot);
  }
}

void Scheduler::Resume(std::uint32_t slot, std::uint32_t ticket) {
  if (slot >= _slots.size()) return;
  RoutineState& s = _slots[slot];
  // Drops stale wakers: the slot is free, reused or already woken, or the routine is executing or
  // being torn down.
  if (s.id == 0 || s.ticket != ticket || s.running || s.finishing || !s.frame) return;
  ++s.ticket;  // this wait is over: other copies of its waker do nothing
  Run(slot);
}

bool Scheduler::IsWaiting(std::uint32_t slot, std::uint32_t ticket) const {
  if (slot >= _slots.size()) return false;
  const RoutineState& s = _slots[slot];
  return s.id != 0 && s.ticket == ticket && !s.finishing && s.frame;
}

void Scheduler::Prefetch(const Waker& waker, bool frame) const noexcept {
  if (waker._target == this && waker._slot != Waker::FRAME) PrefetchRoutine(waker._slot, frame);
}

// In two steps: the state first; once it is in, the coroutine frame it names.
void Scheduler::PrefetchRoutine(std::uint32_t slot, bool frame) const noexcept {
  // Waits of stopped routines stay in the lists, and this is only a hint, so the slot is checked
  // for range but not for its ticket.
  if (slot >= _slots.size()) return;
  const RoutineState& s = _slots[slot];
  if (!frame) {
    __builtin_prefetch(&s);
  } else if (s.frame) {
    __builtin_prefetch(s.frame.address());
  }
}

Scheduler::TimedWait Scheduler::Pack(double due, Waker waker) {
  // The low bit of seq tells the payload's kind, and the shifted counter above it keeps
  // registration order. Counter 5 gives seq 10 for a routine and 11 for a bare coroutine frame.
  // For slot 3 with ticket 7 the payload is 0x0000000700000003.
  TimedWait t{due, ++_seq << 1, 0};
  if (waker._slot == Waker::FRAME) {
    t.seq |= 1;
    t.payload = reinterpret_cast<std::uintptr_t>(waker._target);
  } else {
    // Routine wakers are made by their routine's scheduler: this one.
    t.payload = waker._slot | (static_cast<std::uint64_t>(waker._ticket) << 32);
  }
  waker._target = nullptr;  // the entry owns it now
  return t;
}

// The waker returned takes over what the entry held, so each entry must be unpacked exactly once.
Waker Scheduler::Unpack(const TimedWait& t) {
  if (t.seq & 1) return Waker::ForFrame(std::coroutine_handle<>::from_address(reinterpret_cast<void*>(t.payload)));
  return Waker::ForRoutine(this, static_cast<std::uint32_t>(t.payload), static_cast<std::uint32_t>(t.payload >> 32));
}

void Scheduler::DropTimers(std::vector<TimedWait>& list) {
  // Taken out first, because destructors of the dropped frames may add new waits to the same list.
  std::vector<TimedWait> doomed = std::move(list);
  list.clear();
  for (const TimedWait& t : doomed) Unpack(t);  // each waker drops its frame
}

void Scheduler::WakeNow(Waker& waker) {
  if (waker._target == this && waker._slot != Waker::FRAME) {
    // One of our routines: resumed here, without the call through the waker.
    waker._target = nullptr;
    Resume(waker._slot, waker._ticket);
  } else {
    waker.Wake();
  }
}

Waker Scheduler::MakeRoutineWaker(std::uint32_t slot) {
  // Raising the ticket retires wakers made earlier for this slot. If the ticket was 7, this waker
  // carries 8, and Resume moves the slot on to 9, so a copy still holding 8 is ignored.
  return Waker::ForRoutine(this, slot, ++_slots[slot].ticket);
}

Component* Scheduler::OwnerOf(std::uint32_t slot) const { return slot < _slots.size() ? _slots[slot].owner : nullptr; }

const Scheduler::RoutineState* Scheduler::Lookup(std::uint32_t slot, std::uint64_t id) const {
  // Free slots have id 0, as do empty handles; without this test an empty handle would match a
  // free slot 0.
  if (id == 0 || slot >= _slots.size()) return nullptr;
  const RoutineState& s = _slots[slot];
  return s.id == id ? &s : nullptr;
}

void Scheduler::Unlink(std::uint32_t slot) {
  RoutineState& s = _slots[slot];
  if (s.prev != NONE) {
    // A middle entry is bypassed through its predecessor; the first one has none, so the
    // component's head moves on instead.
    _slots[s.prev].next = s.next;
  } else if (s.owner && s.owner->_routineHead == slot) {
    s.owner->_routineHead = s.next;
  }
  if (s.next != NONE) _slots[s.next].prev = s.prev;
  s.prev = s.next = NONE;
}

void Scheduler::Finish(std::uint32_t slot) {
  {
    RoutineState& s = _slots[slot];
    // Destructors run below may stop this same routine again; the flag turns that nested call into
    // a no-op.
    if (s.finishing || s.id == 0) return;
    s.finishing = true;
  }
  // Done before any destructor runs, so a StopAll called from one no longer meets this routine.
  Unlink(slot);
  RoutineState& s = _slots[slot];
  // Frame, waiters and keeper move into locals because the destructors below may grow _slots and
  // leave s dangling.
  auto frame = std::exchange(s.frame, {});
  std::vector<Waker> waiters = std::move(s.waiters);
  s.waiters.clear();
  std::unique_ptr<RoutineKeeperBase> keeper = std::move(s.keeper);
  Component* owner = s.owner;
  World& world = _ctx.WorldInternal();
  world.Enter(owner);
  if (frame) frame.destroy();  // the routine's locals are destroyed here
  // Released after the frame, so whatever it keeps alive outlasts the destructors of the routine's
  // locals.
  keeper.reset();
  world.Leave(owner);
  RoutineState& done = _slots[slot];  // destructors may have started routines
  // Only now does the slot become free; a routine started by one of those destructors could not
  // have taken it. The new ticket retires any waker still queued for the old routine.
  done.id = 0;
  done.owner = nullptr;
  ++done.ticket;
  done.finishing = false;
  done.stopRequested = false;
  --_running;
  _free.push_back(slot);
  // Waiters are queued for RunSoon, not resumed here, so stopping a routine never runs another one
  // in the middle of the caller's work.
  for (Waker& w : waiters) WakeSoon(std::move(w));
}

void Scheduler::Stop(const RoutineHandle& handle) {
  const RoutineState* s = Lookup(handle._slot, handle._id);
  if (!s || s->finishing) return;
  if (s->running) {
    _slots[handle._slot].stopRequested = true;  // destroyed when it next suspends
  } else {
    Finish(handle._slot);
  }
}

void Scheduler::StopOwned(const RoutineHandle& handle, const Component* owner) {
  const RoutineState* s = Lookup(handle._slot, handle._id);
  // A handle to another component's routine is silently ignored.
  if (s && s->owner == owner) Stop(handle);
}

void Scheduler::StopAll(Component* owner) {
  // Handles are collected first because each Stop unlinks an entry and may run destructors that
  // change the list. A routine that ended meanwhile no longer matches its id and is skipped.
  std::vector<RoutineHandle> handles;
  for (std::uint32_t slot = owner->_routineHead; slot != NONE; slot = _slots[slot].next) {
    handles.push_back(RoutineHandle(slot, _slots[slot].id));
  }
  for (const RoutineHandle& h : handles) Stop(h);
}

bool Scheduler::IsRunning(const RoutineHandle& handle) const {
  const RoutineState* s = Lookup(handle._slot, handle._id);
  return s && !s->finishing;
}

bool Scheduler::AddRoutineWaiter(const RoutineHandle& handle, Waker waker) {
  const RoutineState* s = Lookup(handle._slot, handle._id);
  // On false the awaiter's await_suspend returns false too, and the coroutine goes on without
  // suspending.
  if (!s || s->finishing) return false;
  // Such a wait could never finish. Thrown from await_suspend, the error surfaces inside the
  // routine that made the wait.
  if (waker.IsRoutine(handle._slot)) throw Error(ErrorKind::InvalidOperation, "a routine cannot wait for its own end");
  _slots[handle._slot].waiters.push_back(std::move(waker));
  return true;
}

// ---- waits -----------------------------------------------------------------

void Scheduler::WaitNextFrame(Waker waker) { _nextFrame.push_back(FrameWait{Frame(), std::move(waker)}); }



void Scheduler::WaitEndOfFrame(Waker waker) { _endOfFrame.push_back(std::move(waker)); }

void Scheduler::WaitPhysicsStep(Waker waker) { _physics.push_back(std::move(waker)); }

void Scheduler::WaitGameTime(double seconds, Waker waker) {
  const double now = GameNow();
  TimedWait t = Pack(now + seconds, std::move(waker));
  // Game time stands still within a frame: a wait not due by this frame's
  // test (the same sum as RunTimers makes) cannot resume in this frame.
  if (t.due <= now + TIME_EPSILON) {
    // With game time at 10, a wait of 0 s is due at 10 and lands here, so it resumes next frame at
    // the earliest. A wait of 0.5 s is due at 10.5 and goes straight to the heap.
    _stagedGame.push_back(StagedWait{Frame(), t});
  } else {
    HeapPush(_gameTimers, t);
  }
}

void Scheduler::WaitRealTime(double seconds, Waker waker) {
  // Real time moves on within a frame: every wait is staged.
  _stagedReal.push_back(StagedWait{Frame(), Pack(RealNow() + seconds, std::move(waker))});
}

void Scheduler::WaitCondition(ConditionWait* wait, Waker waker) {
  // The entry points at the awaiter inside the waiting coroutine's frame and does not own it, so
  // RunConditions must see the waker alive before it touches the pointer.
  _conditions.push_back(CondEntry{Frame(), wait, std::move(waker)});
}

// Resumed by the next RunSoon, the last step of the routine phase; a waker queued after that step
// waits for the next frame.
void Scheduler::WakeSoon(Waker waker) { _soon.push_back(std::move(waker)); }

// ---- delayed calls ---------------------------------------------------------

void Scheduler::Invoke(Component* owner, std::string name, std::shared_ptr<std::function<void()>> call, double delay,
                       double interval, bool repeating) {
  std::uint64_t id = _nextInvokeId++;
  // The record is kept apart from its timer, which carries just the id. Cancelling erases the
  // record, and the timer left in the heap is skipped when it comes up.
  _invokes.emplace(id, InvokeRecord{owner, std::move(name), std::move(call), interval, repeating});
  owner->_invokes.push_back(id);
  HeapPush(_invokeTimers, InvokeTimer{GameNow() + delay, ++_seq, Frame(), id});
}

void Scheduler::ForgetInvoke(std::uint64_t id) {
  auto it = _invokes.find(id);
  if (it == _invokes.end()) return;
  // The owner is read from the record, so its id list is updated before the record goes.
  std::erase(it->second.owner->_invokes, id);
  _invokes.erase(it);
}

void Scheduler::CancelInvokes(Component* owner, const std::string* name) {
  // A copy, because ForgetInvoke erases from the owner's list during the loop. A null name cancels
  // every call of the component.
  std::vector<std::uint64_t> ids = owner->_invokes;
  for (std::uint64_t id : ids) {
    auto it = _invokes.find(id);
    if (it == _invokes.end()) continue;
    if (!name || it->second.name == *name) ForgetInvoke(id);
  }
}

bool Scheduler::IsInvoking(const Component* owner, const std::string* name) const {
  for (std::uint64_t id : owner->_invokes) {
    auto it = _invokes.find(id);
    if (it != _invokes.end() && (!name || it->second.name == *name)) return true;
  }
  return false;
}

void Scheduler::DestroyLater(Ref<Object> target, double delay) {
  // The frame stamp keeps a delay of 0 from destroying the target in the frame that asked for it.
  HeapPush(_destroyTimers, DestroyTimer{GameNow() + delay, ++_seq, Frame(), std::move(target)});
}

// ---- frame phases ----------------------------------------------------------

void Scheduler::AfterPhysicsStep() {
  if (_physics.empty()) return;
  std::vector<Waker> list;
  // A coroutine that waits for another step while being resumed lands in the emptied list and runs
  // after the next one.
  list.swap(_physics);
  for (Waker& w : list) w.Wake();
}

void Scheduler::RunEndOfFrame() {
  if (_endOfFrame.empty()) return;
  std::vector<Waker> list;
  // The same swap keeps a coroutine that awaits the end of frame in a loop from resuming twice in
  // one frame.
  list.swap(_endOfFrame);
  for (Waker& w : list) w.Wake();
}

// Resumes the waits due at now, earliest first. Staged waits carry the frame they were made in and
// are appended in that order, so the ready ones form a prefix: in frame 7, stamps 6, 6, 7 give two
// ready waits and leave one for frame 8.
void Scheduler::RunTimers(std::vector<TimedWait>& heap, std::vector<StagedWait>& staged, double now,
                          std::int64_t frame) {
  // Staged waits of earlier frames join the heap; in bulk the heap is rebuilt.
  std::size_t ready = 0;
  while (ready < staged.size() && staged[ready].frame < frame) ++ready;
  if (ready > 0) {
    // With 100 staged waits and 10 in the heap, one linear rebuild of 110 costs less than 100
    // separate pushes; a few joining a large heap are pushed singly.
    if (ready > heap.size()) {
      for (std::size_t i = 0; i < ready; ++i) heap.push_back(staged[i].wait);
      std::make_heap(heap.begin(), heap.end(), Later{});
    } else {
      for (std::size_t i = 0; i < ready; ++i) HeapPush(heap, staged[i].wait);
    }
    staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(ready));
  }
  // The due ones leave the heap first, in order, so their memory can be
  // fetched ahead as they resume. Waits made meanwhile are staged or not
  // due yet: none of them resumes in this run.
  std::vector<TimedWait> due = std::move(_dueTimers);
  due.clear();
  while (!heap.empty() && heap.front().due <= now + TIME_EPSILON) due.push_back(HeapPop(heap));
  const std::size_t n = due.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The state is requested 16 waits ahead and the coroutine frame 8 ahead, since finding the
    // frame means reading the state. An odd seq marks a bare frame with no slot to look up.
    if (i + 2 * PREFETCH_AHEAD < n && !(due[i + 2 * PREFETCH_AHEAD].seq & 1)) {
      PrefetchRoutine(static_cast<std::uint32_t>(due[i + 2 * PREFETCH_AHEAD].payload), false);
    }
    if (i + PREFETCH_AHEAD < n && !(due[i + PREFETCH_AHEAD].seq & 1)) {
      PrefetchRoutine(static_cast<std::uint32_t>(due[i + PREFETCH_AHEAD].payload), true);
    }
    Waker w = Unpack(due[i]);
    WakeNow(w);
  }
  due.clear();
  _dueTimers = std::move(due);  // kept for its capacity
}

void Scheduler::RunConditions(std::int64_t frame) {
  if (_conditions.empty()) return;
  std::vector<CondEntry> list;
  list.swap(_conditions);
  std::vector<CondEntry> keep;
  for (CondEntry& e : list) {
    // Made in this frame, so its predicate is not called before the next one.
    if (e.frame >= frame) {
      keep.push_back(std::move(e));
      continue;
    }
    if (!e.waker.Alive()) continue;  // a stopped routine: its wait is gone with its frame
    // Also true when the predicate threw; the stored exception is rethrown inside the coroutine
    // once it resumes.
    if (e.wait->Ready()) {
      e.waker.Wake();
    } else {
      keep.push_back(std::move(e));
    }
  }
  // Waits registered while predicates and coroutines ran sit in _conditions; they go behind the
  // kept ones, and assigning keep alone would lose them.
  keep.insert(keep.end(), std::make_move_iterator(_conditions.begin()), std::make_move_iterator(_conditions.end()));
  _conditions = std::move(keep);
}

void Scheduler::RunInvokes(double now, std::int64_t frame) {
  std::vector<InvokeTimer> notYet;
  World& world = _ctx.WorldInternal();
  while (!_invokeTimers.empty() && _invokeTimers.front().due <= now + TIME_EPSILON) {
    InvokeTimer t = HeapPop(_invokeTimers);
    if (t.frame >= frame) {
      // Set aside until the loop ends; pushed straight back, it would still be due and be popped
      // again without end.
      notYet.push_back(t);
      continue;
    }
    auto it = _invokes.find(t.id);
    if (it == _invokes.end()) continue;  // cancelled
    Component* owner = it->second.owner;
    // This copy keeps the function alive if the call cancels itself, which erases the record.
    std::shared_ptr<std::function<void()>> call = it->second.call;
    std::string what = "delayed call '" + it->second.name + "'";
    if (it->second.repeating) {
      // Counted from the due time, not from now, so lateness does not add up: due at 2.0 with
      // interval 0.5 but run at 2.1, the next is 2.5. The frame stamp limits it to one run a
      // frame, so a late call catches up over the following frames. Queued before the call, which
      // may still cancel it.
      HeapPush(_invokeTimers, InvokeTimer{t.due + it->second.interval, ++_seq, frame, t.id});
    } else {
      // Forgotten before it runs, so inside the call IsInvoking no longer counts it and the same
      // name can be scheduled afresh.
      ForgetInvoke(t.id);
    }
    world.Call(owner, what.c_str(), [&call] { (*call)(); });
  }
  for (InvokeTimer& t : notYet) HeapPush(_invokeTimers, t);
}

void Scheduler::RunDelayedDestroys(double now, std::int64_t frame) {
  std::vector<DestroyTimer> notYet;
  while (!_destroyTimers.empty() && _destroyTimers.front().due <= now + TIME_EPSILON) {
    DestroyTimer t = HeapPop(_destroyTimers);
    if (t.frame >= frame) {
      notYet.push_back(std::move(t));
      continue;
    }
    // A target that is already gone yields null, and the timer is dropped.
    if (Object* target = t.target.Get()) {
      try {
        engine::Destroy(target);
      } catch (...) {
        ReportException(std::current_exception(), "delayed destroy");
      }
    }
  }
  for (DestroyTimer& t : notYet) HeapPush(_destroyTimers, std::move(t));
}

void Scheduler::RunSoon() {
  // Each round may end routines that others wait for; a chain settles within the frame.
  for (int round = 0; round < 100 && !_soon.empty(); ++round) {
    std::vector<Waker> list;
    list.swap(_soon);
    for (Waker& w : list) w.Wake();
  }
}

// The order is fixed: next-frame waits, game timers, real timers, conditions, delayed calls,
// delayed destroys. RunSoon comes last so that those waiting on a routine that ended in an earlier
// step resume in this same frame.
void Scheduler::RunRoutinePhase() {
  const std::int64_t frame = Frame();
  if (!_nextFrame.empty()) {
    _nextFrameRunning.clear();
    // Coroutines that wait for the next frame again append to _nextFrame, not to the vector being
    // walked.
    _nextFrameRunning.swap(_nextFrame);
    std::size_t i = 0;
    // Registered in frame order: the ones from this frame are all at the end.
    const std::size_t n = _nextFrameRunning.size();
    for (; i < n && _nextFrameRunning[i].frame < frame; ++i) {
      if (i + 2 * PREFETCH_AHEAD < n) Prefetch(_nextFrameRunning[i + 2 * PREFETCH_AHEAD].waker, false);
      if (i + PREFETCH_AHEAD < n) Prefetch(_nextFrameRunning[i + PREFETCH_AHEAD].waker, true);
      WakeNow(_nextFrameRunning[i].waker);
    }
    if (i < _nextFrameRunning.size()) {
      // The entries left over are older than those added during the walk, so they go first; the
      // walk relies on frame stamps never decreasing.
      std::vector<FrameWait> keep;
      keep.reserve(_nextFrameRunning.size() - i + _nextFrame.size());
      for (std::size_t j = i; j < _nextFrameRunning.size(); ++j) keep.push_back(std::move(_nextFrameRunning[j]));
      for (FrameWait& w : _nextFrame) keep.push_back(std::move(w));
      _nextFrame = std::move(keep);
    }
    _nextFrameRunning.clear();
  }
  RunTimers(_gameTimers, _stagedGame, GameNow(), frame);
  RunTimers(_realTimers, _stagedReal, RealNow(), frame);
  RunConditions(frame);
  RunInvokes(GameNow(), frame);
  RunDelayedDestroys(GameNow(), frame);
  RunSoon();
}

// Delayed calls and destroys are not counted. Waits of stopped routines are, until a phase or
// Shutdown removes them.
std::size_t Scheduler::PendingWaitCount() const {
  return _nextFrame.size() + _endOfFrame.size() + _physics.size() + _gameTimers.size() + _realTimers.size() +
         _stagedGame.size() + _stagedReal.size() + _conditions.size() + _soon.size();
}

void Scheduler::Shutdown() {
  // Dropping a task's waker destroys its frame, whose destructors may queue more: repeat until quiet.
  for (int round = 0; round < 16; ++round) {
    bool any = false;
    auto drop = [&any](auto& list) {
      if (list.empty()) return;
      any = true;
      // Moved out before it is destroyed, as destructors may append to the very list being
      // dropped.
      auto doomed = std::move(list);
      list.clear();
    };
    drop(_nextFrame);
    drop(_endOfFrame);
    drop(_physics);
    // Timed entries hold a coroutine frame as a plain integer, so clearing the vector would leak
    // it; DropTimers turns each one back into an owning waker.
    for (std::vector<TimedWait>* heap : {&_gameTimers, &_realTimers}) {
      if (heap->empty()) continue;
      any = true;
      DropTimers(*heap);
    }
    for (std::vector<StagedWait>* staged : {&_stagedGame, &_stagedReal}) {
      if (staged->empty()) continue;
      any = true;
      std::vector<TimedWait> waits;
      for (const StagedWait& w : *staged) waits.push_back(w.wait);
      staged->clear();
      DropTimers(waits);
    }
    drop(_conditions);
    drop(_soon);
    drop(_destroyTimers);
    _invokeTimers.clear();
    // Components keep the ids of their calls, so those lists are emptied along with the records.
    for (auto& [id, record] : _invokes) record.owner->_invokes.clear();
    _invokes.clear();
    for (std::uint32_t slot = 0; slot < _slots.size(); ++slot) {
      // A routine that is executing right now is left alone, since a coroutine may be destroyed
      // only while suspended.
      if (_slots[slot].id != 0 && !_slots[slot].running) {
        any = true;
        Finish(slot);
      }
    }
    if (!any) break;
  }
}

}  // namespace engine::detail
