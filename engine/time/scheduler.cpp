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
  Context* ctx = Context::TryCurrent();
  return ctx && Valid() && ctx->SchedulerInternal().IsRunning(*this);
}

}  // namespace engine

namespace engine::detail {

namespace {
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
// Timed waits this close to their due time count as due (frame deltas add up in floating point).
constexpr double TIME_EPSILON = 1e-6;
// Ids are unique across contexts, so a handle from an old context never matches.
std::atomic<std::uint64_t> g_nextRoutineId{1};

template <typename T>
bool Later(const T& a, const T& b) {
  return a.due > b.due || (a.due == b.due && a.seq > b.seq);
}
template <typename T>
void HeapPush(std::vector<T>& heap, T item) {
  heap.push_back(std::move(item));
  std::push_heap(heap.begin(), heap.end(), Later<T>);
}
template <typename T>
T HeapPop(std::vector<T>& heap) {
  std::pop_heap(heap.begin(), heap.end(), Later<T>);
  T item = std::move(heap.back());
  heap.pop_back();
  return item;
}
}  // namespace

struct Scheduler::RoutineState {
  std::uint64_t id = 0;  // 0: free slot
  std::uint32_t slot = 0;
  std::uint32_t ticket = 0;
  std::coroutine_handle<RoutinePromise> frame;
  std::unique_ptr<RoutineKeeperBase> keeper;
  Component* owner = nullptr;
  std::uint32_t prev = NONE;  // neighbours in the owner's list
  std::uint32_t next = NONE;
  bool running = false;
  bool stopRequested = false;
  bool finishing = false;
  std::vector<Waker> waiters;
};

// ---- wakers ----------------------------------------------------------------

bool Waker::Alive() const noexcept {
  if (_sched) return _sched->IsWaiting(_slot, _id, _ticket);
  return static_cast<bool>(_frame);
}

void Waker::Wake() {
  if (_sched) {
    Scheduler* s = std::exchange(_sched, nullptr);
    std::uint64_t id = std::exchange(_id, 0);
    s->Resume(_slot, id, _ticket);
  } else if (_frame) {
    std::exchange(_frame, {}).resume();
  }
}

void Waker::Drop() noexcept {
  _sched = nullptr;
  _id = 0;
  if (_frame) std::exchange(_frame, {}).destroy();
}

Scheduler& CurrentScheduler() { return Context::Current().SchedulerInternal(); }

// ---- routines --------------------------------------------------------------

Scheduler::Scheduler(Context& context) : _ctx(context) {}

Scheduler::~Scheduler() { Shutdown(); }

std::int64_t Scheduler::Frame() const { return _ctx.Timing().frameCount; }
double Scheduler::GameNow() const { return _ctx.Timing().gameTime; }
double Scheduler::RealNow() const { return _ctx.GetClock().Now() - _ctx.Timing().realStart; }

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
    _slots.push_back(std::make_unique<RoutineState>());
    _slots.back()->slot = slot;
  }
  RoutineState* s = _slots[slot].get();
  s->id = g_nextRoutineId.fetch_add(1, std::memory_order_relaxed);
  s->frame = routine.Release();
  s->keeper = std::move(keeper);
  s->owner = owner;
  s->running = false;
  s->stopRequested = false;
  s->finishing = false;
  s->prev = NONE;
  s->next = owner->_routineHead;
  if (s->next != NONE) _slots[s->next]->prev = slot;
  owner->_routineHead = slot;
  s->frame.promise().sched = this;
  s->frame.promise().slot = slot;
  ++_running;

  RoutineHandle handle(slot, s->id);
  Run(s);
  return handle;
}

void Scheduler::Run(RoutineState* s) {
  World& world = _ctx.WorldInternal();
  Component* owner = s->owner;
  s->running = true;
  world.Enter(owner);
  s->frame.resume();
  world.Leave(owner);
  s->running = false;
  if (s->frame.done()) {
    if (std::exception_ptr error = s->frame.promise().error) {
      try {
        _ctx.ReportError(error, World::Describe(owner, "routine"));
      } catch (...) {
      }
    }
    Finish(s);
  } else if (s->stopRequested) {
    Finish(s);
  }
}

void Scheduler::Resume(std::uint32_t slot, std::uint64_t id, std::uint32_t ticket) {
  if (slot >= _slots.size()) return;
  RoutineState* s = _slots[slot].get();
  if (s->id != id || s->ticket != ticket || s->running || s->finishing || !s->frame) return;
  ++s->ticket;  // this wait is over: other copies of its waker do nothing
  Run(s);
}

bool Scheduler::IsWaiting(std::uint32_t slot, std::uint64_t id, std::uint32_t ticket) const {
  if (slot >= _slots.size()) return false;
  const RoutineState* s = _slots[slot].get();
  return s->id == id && s->ticket == ticket && !s->finishing && s->frame;
}

Waker Scheduler::MakeRoutineWaker(std::uint32_t slot) {
  RoutineState* s = _slots[slot].get();
  return Waker::ForRoutine(this, slot, s->id, ++s->ticket);
}

Component* Scheduler::OwnerOf(std::uint32_t slot) const {
  return slot < _slots.size() ? _slots[slot]->owner : nullptr;
}

Scheduler::RoutineState* Scheduler::Lookup(std::uint32_t slot, std::uint64_t id) const {
  if (id == 0 || slot >= _slots.size()) return nullptr;
  RoutineState* s = _slots[slot].get();
  return s->id == id ? s : nullptr;
}

void Scheduler::Unlink(RoutineState* s) {
  if (s->prev != NONE) {
    _slots[s->prev]->next = s->next;
  } else if (s->owner && s->owner->_routineHead == s->slot) {
    s->owner->_routineHead = s->next;
  }
  if (s->next != NONE) _slots[s->next]->prev = s->prev;
  s->prev = s->next = NONE;
}

void Scheduler::Finish(RoutineState* s) {
  if (s->finishing || s->id == 0) return;
  s->finishing = true;
  Unlink(s);
  auto frame = std::exchange(s->frame, {});
  std::vector<Waker> waiters = std::move(s->waiters);
  s->waiters.clear();
  Component* owner = s->owner;
  World& world = _ctx.WorldInternal();
  world.Enter(owner);
  if (frame) frame.destroy();  // the routine's locals are destroyed here
  s->keeper.reset();
  world.Leave(owner);
  s->id = 0;
  s->owner = nullptr;
  ++s->ticket;
  s->finishing = false;
  s->stopRequested = false;
  --_running;
  _free.push_back(s->slot);
  for (Waker& w : waiters) WakeSoon(std::move(w));
}

void Scheduler::Stop(const RoutineHandle& handle) {
  RoutineState* s = Lookup(handle._slot, handle._id);
  if (!s || s->finishing) return;
  if (s->running) {
    s->stopRequested = true;  // destroyed when it next suspends
  } else {
    Finish(s);
  }
}

void Scheduler::StopOwned(const RoutineHandle& handle, const Component* owner) {
  RoutineState* s = Lookup(handle._slot, handle._id);
  if (s && s->owner == owner) Stop(handle);
}

void Scheduler::StopAll(Component* owner) {
  std::vector<RoutineHandle> handles;
  for (std::uint32_t slot = owner->_routineHead; slot != NONE; slot = _slots[slot]->next) {
    handles.push_back(RoutineHandle(slot, _slots[slot]->id));
  }
  for (const RoutineHandle& h : handles) Stop(h);
}

bool Scheduler::IsRunning(const RoutineHandle& handle) const {
  RoutineState* s = Lookup(handle._slot, handle._id);
  return s && !s->finishing;
}

bool Scheduler::AddRoutineWaiter(const RoutineHandle& handle, Waker waker) {
  RoutineState* s = Lookup(handle._slot, handle._id);
  if (!s || s->finishing) return false;
  if (waker.IsRoutine(handle._slot, handle._id))
    throw Error(ErrorKind::InvalidOperation, "a routine cannot wait for its own end");
  s->waiters.push_back(std::move(waker));
  return true;
}

// ---- waits -----------------------------------------------------------------

void Scheduler::WaitNextFrame(Waker waker) { _nextFrame.push_back(FrameWait{Frame(), std::move(waker)}); }

void Scheduler::WaitEndOfFrame(Waker waker) { _endOfFrame.push_back(std::move(waker)); }

void Scheduler::WaitPhysicsStep(Waker waker) { _physics.push_back(std::move(waker)); }

void Scheduler::WaitGameTime(double seconds, Waker waker) {
  TimedWait t{GameNow() + seconds, ++_seq, Frame(), std::move(waker)};
  if (_runningTimers) {
    _stagedGame.push_back(std::move(t));
  } else {
    HeapPush(_gameTimers, std::move(t));
  }
}

void Scheduler::WaitRealTime(double seconds, Waker waker) {
  TimedWait t{RealNow() + seconds, ++_seq, Frame(), std::move(waker)};
  if (_runningTimers) {
    _stagedReal.push_back(std::move(t));
  } else {
    HeapPush(_realTimers, std::move(t));
  }
}

void Scheduler::WaitCondition(ConditionWait* wait, Waker waker) {
  _conditions.push_back(CondEntry{Frame(), wait, std::move(waker)});
}

void Scheduler::WakeSoon(Waker waker) { _soon.push_back(std::move(waker)); }

// ---- delayed calls ---------------------------------------------------------

void Scheduler::Invoke(Component* owner, std::string name, std::shared_ptr<std::function<void()>> call, double delay,
                       double interval, bool repeating) {
  std::uint64_t id = _nextInvokeId++;
  _invokes.emplace(id, InvokeRecord{owner, std::move(name), std::move(call), interval, repeating});
  owner->_invokes.push_back(id);
  HeapPush(_invokeTimers, InvokeTimer{GameNow() + delay, ++_seq, Frame(), id});
}

void Scheduler::ForgetInvoke(std::uint64_t id) {
  auto it = _invokes.find(id);
  if (it == _invokes.end()) return;
  std::erase(it->second.owner->_invokes, id);
  _invokes.erase(it);
}

void Scheduler::CancelInvokes(Component* owner, const std::string* name) {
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
  HeapPush(_destroyTimers, DestroyTimer{GameNow() + delay, ++_seq, Frame(), std::move(target)});
}

// ---- frame phases ----------------------------------------------------------

void Scheduler::AfterPhysicsStep() {
  if (_physics.empty()) return;
  std::vector<Waker> list;
  list.swap(_physics);
  for (Waker& w : list) w.Wake();
}

void Scheduler::RunEndOfFrame() {
  if (_endOfFrame.empty()) return;
  std::vector<Waker> list;
  list.swap(_endOfFrame);
  for (Waker& w : list) w.Wake();
}

void Scheduler::RunTimers(std::vector<TimedWait>& heap, double now, std::int64_t frame) {
  std::vector<TimedWait> notYet;
  const bool wasRunning = std::exchange(_runningTimers, true);
  while (!heap.empty() && heap.front().due <= now + TIME_EPSILON) {
    TimedWait t = HeapPop(heap);
    if (t.frame >= frame) {
      notYet.push_back(std::move(t));  // started this frame: never resumes before the next
      continue;
    }
    t.waker.Wake();
  }
  _runningTimers = wasRunning;
  for (TimedWait& t : notYet) HeapPush(heap, std::move(t));
  if (!_runningTimers) {
    for (TimedWait& t : _stagedGame) HeapPush(_gameTimers, std::move(t));
    _stagedGame.clear();
    for (TimedWait& t : _stagedReal) HeapPush(_realTimers, std::move(t));
    _stagedReal.clear();
  }
}

void Scheduler::RunConditions(std::int64_t frame) {
  if (_conditions.empty()) return;
  std::vector<CondEntry> list;
  list.swap(_conditions);
  std::vector<CondEntry> keep;
  for (CondEntry& e : list) {
    if (e.frame >= frame) {
      keep.push_back(std::move(e));
      continue;
    }
    if (!e.waker.Alive()) continue;  // a stopped routine: its wait is gone with its frame
    if (e.wait->Ready()) {
      e.waker.Wake();
    } else {
      keep.push_back(std::move(e));
    }
  }
  keep.insert(keep.end(), std::make_move_iterator(_conditions.begin()), std::make_move_iterator(_conditions.end()));
  _conditions = std::move(keep);
}

void Scheduler::RunInvokes(double now, std::int64_t frame) {
  std::vector<InvokeTimer> notYet;
  World& world = _ctx.WorldInternal();
  while (!_invokeTimers.empty() && _invokeTimers.front().due <= now + TIME_EPSILON) {
    InvokeTimer t = HeapPop(_invokeTimers);
    if (t.frame >= frame) {
      notYet.push_back(t);
      continue;
    }
    auto it = _invokes.find(t.id);
    if (it == _invokes.end()) continue;  // cancelled
    Component* owner = it->second.owner;
    std::shared_ptr<std::function<void()>> call = it->second.call;
    std::string what = "delayed call '" + it->second.name + "'";
    if (it->second.repeating) {
      HeapPush(_invokeTimers, InvokeTimer{t.due + it->second.interval, ++_seq, frame, t.id});
    } else {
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

void Scheduler::RunRoutinePhase() {
  const std::int64_t frame = Frame();
  if (!_nextFrame.empty()) {
    _nextFrameRunning.clear();
    _nextFrameRunning.swap(_nextFrame);
    std::size_t i = 0;
    // Registered in frame order: the ones from this frame are all at the end.
    for (; i < _nextFrameRunning.size() && _nextFrameRunning[i].frame < frame; ++i) _nextFrameRunning[i].waker.Wake();
    if (i < _nextFrameRunning.size()) {
      std::vector<FrameWait> keep;
      keep.reserve(_nextFrameRunning.size() - i + _nextFrame.size());
      for (std::size_t j = i; j < _nextFrameRunning.size(); ++j) keep.push_back(std::move(_nextFrameRunning[j]));
      for (FrameWait& w : _nextFrame) keep.push_back(std::move(w));
      _nextFrame = std::move(keep);
    }
    _nextFrameRunning.clear();
  }
  RunTimers(_gameTimers, GameNow(), frame);
  RunTimers(_realTimers, RealNow(), frame);
  RunConditions(frame);
  RunInvokes(GameNow(), frame);
  RunDelayedDestroys(GameNow(), frame);
  RunSoon();
}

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
      auto doomed = std::move(list);
      list.clear();
    };
    drop(_nextFrame);
    drop(_endOfFrame);
    drop(_physics);
    drop(_gameTimers);
    drop(_realTimers);
    drop(_stagedGame);
    drop(_stagedReal);
    drop(_conditions);
    drop(_soon);
    drop(_destroyTimers);
    _invokeTimers.clear();
    for (auto& [id, record] : _invokes) record.owner->_invokes.clear();
    _invokes.clear();
    for (auto& s : _slots) {
      if (s->id != 0 && !s->running) {
        any = true;
        Finish(s.get());
      }
    }
    if (!any) break;
  }
}

}  // namespace engine::detail
