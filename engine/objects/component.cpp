/*
 * Implements the part of a component that its object, the world and the scheduler share. Enabling
 * goes to the world, while routines and delayed calls go to the scheduler with this component as
 * their owner. New work first passes CheckCanSchedule; stopping, cancelling and querying have no
 * such check and do nothing, or answer false, when there is nothing to act on.
 */
#include "engine/objects/component.h"

#include <cmath>

#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/time/scheduler.h"
#include "engine/objects/world.h"

namespace engine {

Component::~Component() = default;

// Out of line, so each default hook has one address in every library.
void Component::Awake() {}
void Component::OnEnable() {}
void Component::Start() {}
void Component::FixedUpdate() {}
void Component::Update() {}
void Component::LateUpdate() {}
void Component::OnDisable() {}
void Component::OnDestroy() {}

Transform* Component::GetTransform() const noexcept { return _gameObject ? _gameObject->GetTransform() : nullptr; }

const std::string& Component::Name() const {
  // The function returns a reference, so a component without an object needs an empty string that
  // outlives the call.
  static const std::string none;
  return _gameObject ? _gameObject->Name() : none;
}

const std::string& Component::Tag() const {
  static const std::string none;
  return _gameObject ? _gameObject->Tag() : none;
}

bool Component::CompareTag(std::string_view tag) const { return _gameObject && _gameObject->CompareTag(tag); }

void Component::SetEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  // Without an object, or once destroyed, only the flag changes and the world is not told.
  if (_gameObject && !IsDestroyed()) _gameObject->GetContext().WorldInternal().SyncComponent(this);
}

// Shared gate for routines and delayed calls; `what` completes the error message. Transform has
// _hasHooks false, so it can never schedule.
void Component::CheckCanSchedule(const char* what) const {
  // From Awake on (Awake may start routines), while enabled and active.
  bool can = _hasHooks && _gameObject && !IsDestroyed() && _awoken && _enabled && _gameObject->ActiveInHierarchy();
  if (!can)
    throw Error(ErrorKind::InvalidOperation,
                std::string("cannot ") + what + " on " + TypeName(typeid(*this)) + " of '" + Name() +
                    "': it is not enabled and active");
}

RoutineHandle Component::StartRoutine(Routine routine) { return StartKept(std::move(routine), nullptr); }

// The keeper owns the callable that produced the routine, so captures the routine still uses stay
// alive with it; a ready-made Routine comes with none. The template StartRoutine has already
// called its factory when this check runs.
RoutineHandle Component::StartKept(Routine routine, std::unique_ptr<detail::RoutineKeeperBase> keeper) {
  CheckCanSchedule("start a routine");
  return _gameObject->GetContext().SchedulerInternal().Start(this, std::move(routine), std::move(keeper));
}

void Component::StopRoutine(const RoutineHandle& handle) {
  if (!_gameObject || !handle.Valid()) return;
  _gameObject->GetContext().SchedulerInternal().StopOwned(handle, this);
}

void Component::StopAllRoutines() {
  // NONE as the head means the component owns no routine, so the scheduler is not asked.
  if (_gameObject && _routineHead != NONE) _gameObject->GetContext().SchedulerInternal().StopAll(this);
}

// Looks the method up by the object's dynamic type, so an unknown name fails here, when the call
// is scheduled, and not when it falls due.
std::function<void()> Component::RegisteredMethod(const std::string& method) {
  const ComponentType* type = ComponentTypes::Find(typeid(*this));
  const ComponentType::Method* m = type ? type->FindMethod(method) : nullptr;
  if (!m)
    throw Error(ErrorKind::Argument,
                "no method '" + method + "' is registered on " + TypeName(typeid(*this)) + " (pass a callable instead)");
  auto call = m->call;
  // Captures a raw `this`, so the callable must not outlive the component.
  return [this, call] { call(*this); };
}

namespace {
// Negative, NaN and infinite delays all become 0: -2 gives 0.0, 1.5 stays 1.5.
double CheckedDelay(double delay) { return std::isfinite(delay) && delay > 0 ? delay : 0.0; }
}  // namespace

// The name is resolved before the state check, so an unregistered method reports an Argument error
// even on a disabled component.
void Component::Invoke(const std::string& method, double delay) { Invoke(method, RegisteredMethod(method), delay); }

void Component::Invoke(std::string name, std::function<void()> call, double delay) {
  if (!call) throw Error(ErrorKind::ArgumentNull, "Invoke '" + name + "': no callable");
  CheckCanSchedule("schedule a delayed call");
  _gameObject->GetContext().SchedulerInternal().Invoke(this, std::move(name),
                                                       std::make_shared<std::function<void()>>(std::move(call)),
                                                       CheckedDelay(delay), 0.0, false);
}

void Component::InvokeRepeating(const std::string& method, double delay, double interval) {
  InvokeRepeating(method, RegisteredMethod(method), delay, interval);
}

void Component::InvokeRepeating(std::string name, std::function<void()> call, double delay, double interval) {
  if (!call) throw Error(ErrorKind::ArgumentNull, "InvokeRepeating '" + name + "': no callable");
  // Written as !(interval >= 0) because NaN fails every comparison and would slip past interval <
  // 0; infinity is caught by isfinite. Unlike a bad delay, a bad interval throws.
  if (!(interval >= 0) || !std::isfinite(interval))
    throw Error(ErrorKind::Argument, "InvokeRepeating '" + name + "': the interval must be 0 or more");
  CheckCanSchedule("schedule a repeating call");
  _gameObject->GetContext().SchedulerInternal().Invoke(this, std::move(name),
                                                       std::make_shared<std::function<void()>>(std::move(call)),
                                                       CheckedDelay(delay), interval, true);
}

void Component::CancelInvoke() {
  // The null name stands for all delayed calls of this component; the overload below passes a name
  // to narrow it.
  if (_gameObject && !_invokes.empty()) _gameObject->GetContext().SchedulerInternal().CancelInvokes(this, nullptr);
}

void Component::CancelInvoke(const std::string& name) {
  if (_gameObject && !_invokes.empty()) _gameObject->GetContext().SchedulerInternal().CancelInvokes(this, &name);
}

bool Component::IsInvoking() const { return !_invokes.empty(); }

bool Component::IsInvoking(const std::string& name) const {
  // _invokes holds only numbers, so matching a name needs the scheduler; an empty list answers
  // false without asking it.
  return _gameObject && !_invokes.empty() && _gameObject->GetContext().SchedulerInternal().IsInvoking(this, &name);
}

}  // namespace engine
