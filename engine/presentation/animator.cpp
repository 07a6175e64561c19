/*
 * Describes animation state machines and plays them per component. A controller holds the shared
 * layers, states and parameters, found by name hash; each Animator keeps its own state indices,
 * times and parameter values in vectors that run parallel to the controller's. Sync therefore has
 * to come before those vectors are indexed, and it rebuilds them when the controller or its layer
 * or parameter count differs. Plays resolve a hash to a layer and state index and end in Start,
 * while Update hands the frame time to Advance, which moves the times on.
 */
#include "engine/presentation/animator.h"

#include <algorithm>
#include <cmath>

#include "engine/base/error.h"
#include "engine/io/hash.h"
#include "engine/time/time.h"

namespace engine {

// ---- AnimatorController -----------------------------------------------------

AnimatorController::AnimatorController() { _layers.push_back(AnimatorLayer{"Base Layer", {}, 0}); }

// Layers are only appended, so a returned index keeps its meaning. The base layer takes index 0:
// the first call returns 1, and 31 calls succeed before the limit of 32 throws.
int AnimatorController::AddLayer(std::string name) {
  if (static_cast<int>(_layers.size()) >= MAX_LAYERS) {
    throw Error(ErrorKind::InvalidOperation, "an animator controller has at most " + std::to_string(MAX_LAYERS) +
                                                 " layers");
  }
  _layers.push_back(AnimatorLayer{std::move(name), {}, 0});
  return static_cast<int>(_layers.size()) - 1;
}

// Uniqueness is checked by hash and per layer: two names with the same hash clash within one
// layer, while the same name may appear in several layers.
AnimatorController& AnimatorController::AddState(std::string name, float length, bool loop, int layer, float speed) {
  if (layer < 0 || layer >= static_cast<int>(_layers.size())) {
    throw Error(ErrorKind::Argument, "no animator layer " + std::to_string(layer));
  }
  const std::int32_t hash = StateNameHash(name);
  if (FindState(layer, hash) >= 0) {
    throw Error(ErrorKind::Argument, "layer " + std::to_string(layer) + " already has a state '" + name + "'");
  }
  AnimatorState state;
  state.name = std::move(name);
  state.hash = hash;
  // A length that is not finite becomes 0, which Advance treats as a state without length.
  // Together with the speed fallback of 1 this keeps NaN and infinity out of the normalised time.
  // Negative lengths and speeds are kept.
  state.length = std::isfinite(length) ? length : 0.0f;
  state.loop = loop;
  state.speed = std::isfinite(speed) ? speed : 1.0f;
  _layers[static_cast<std::size_t>(layer)].states.push_back(std::move(state));
  return *this;
}

// Stores the index rather than the hash, which holds because states are only appended. Animators
// already in a state of this layer are not moved; the default counts when a layer is built or gets
// its first state.
void AnimatorController::SetDefaultState(int layer, std::int32_t hash) {
  const int index = FindState(layer, hash);
  if (index < 0) throw Error(ErrorKind::Argument, "no such state in layer " + std::to_string(layer));
  _layers[static_cast<std::size_t>(layer)].defaultState = index;
}

AnimatorController& AnimatorController::AddParameter(std::string name, AnimatorParameterType type) {
  const std::int32_t hash = StateNameHash(name);
  if (FindParameter(hash)) throw Error(ErrorKind::Argument, "the controller already has a parameter '" + name + "'");
  AnimatorParameter p;
  p.name = std::move(name);
  p.hash = hash;
  p.type = type;
  _parameters.push_back(std::move(p));
  return *this;
}

// A layer out of range is a plain miss, so callers may pass one unchecked. The index returned is
// the one Animator stores as its current state.
int AnimatorController::FindState(int layer, std::int32_t hash) const noexcept {
  if (layer < 0 || layer >= static_cast<int>(_layers.size())) return -1;
  const auto& states = _layers[static_cast<std::size_t>(layer)].states;
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i].hash == hash) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into the parameter vector, so a later AddParameter may invalidate it.
const AnimatorParameter* AnimatorController::FindParameter(std::int32_t hash) const noexcept {
  for (const auto& p : _parameters) {
    if (p.hash == hash) return &p;
  }
  return nullptr;
}

bool AnimatorStateInfo::IsName(std::string_view name) const { return shortNameHash == StateNameHash(name); }

// ---- Animator ---------------------------------------------------------------

void Animator::Awake() { Sync(); }

// Rebuilds even when the same controller is set again, so this also serves as a restart. The play
// count is not reset.
void Animator::SetController(AnimatorController* controller) {
  _controller = Ref<AnimatorController>(controller);
  Rebuild();
}

void Animator::Rebuild() {
  const AnimatorController* c = _controller.Get();
  _builtFor = c;
  _layers.clear();
  _values.clear();
  if (!c) return;
  for (const auto& layer : c->Layers()) {
    LayerState s;
    if (!layer.states.empty()) {
      // Clamping keeps the start index inside the list: with 3 states, a default of 5 becomes 2. A
      // layer without states keeps -1, which the other methods read as nothing playing.
      s.state = std::clamp(layer.defaultState, 0, static_cast<int>(layer.states.size()) - 1);
    }
    _layers.push_back(s);
  }
  // Values follow the controller's parameter order, so an index from ParameterIndex fits both
  // lists.
  for (const auto& p : c->Parameters()) {
    _values.push_back(ParameterValue{p.defaultFloat, p.defaultInt, p.defaultBool});
  }
}

// Compares counts as well as the pointer, because a controller can grow while in use. Going from 1
// layer to 2 rebuilds everything, which sends running layers back to their defaults; adding a
// state changes neither count and leaves them playing.
void Animator::Sync() const {
  const AnimatorController* c = _controller.Get();
  if (c == _builtFor && (!c || (_layers.size() == c->Layers().size() && _values.size() == c->Parameters().size()))) {
    // Layers that gained their first state since the last build start in it.
    if (c) {
      for (std::size_t i = 0; i < _layers.size(); ++i) {
        const auto& layer = c->Layers()[i];
        if (_layers[i].state < 0 && !layer.states.empty()) {
          _layers[i].state = std::clamp(layer.defaultState, 0, static_cast<int>(layer.states.size()) - 1);
        }
      }
    }
    return;
  }
  // Lets const getters refresh on demand. The cast holds only as long as Rebuild writes nothing
  // but mutable members.
  const_cast<Animator*>(this)->Rebuild();
}

int Animator::FindLayerFor(std::int32_t hash) const {
  const AnimatorController* c = _controller.Get();
  if (!c) return -1;
  for (int i = 0; i < static_cast<int>(c->Layers().size()); ++i) {
    if (c->FindState(i, hash) >= 0) return i;
  }
  return -1;
}

// The caller must have synced and checked both indices. A play of the current state without a
// start time changes nothing but still counts as accepted; negative start times become 0.
bool Animator::Start(int layer, int state, double normalizedTime, bool restartAlways) {
  LayerState& s = _layers[static_cast<std::size_t>(layer)];
  if (restartAlways || s.state != state) {
    s.state = state;
    s.normalizedTime = std::max(0.0, normalizedTime);
  }
  ++_playCount;
  return true;
}

// NO_TIME is infinite, so any time that is not finite, NaN included, means no start time. With the
// state already at 0.7, such a play leaves it at 0.7, while a time of 0 restarts it.
bool Animator::Play(std::int32_t stateHash, int layer, float normalizedTime) {
  Sync();
  // A failed search leaves the layer at -1, which the range check below turns into false.
  if (layer < 0) layer = FindLayerFor(stateHash);
  const AnimatorController* c = _controller.Get();
  if (!c || layer < 0 || layer >= static_cast<int>(_layers.size())) return false;
  const int state = c->FindState(layer, stateHash);
  if (state < 0) return false;
  const bool timed = std::isfinite(normalizedTime);
  return Start(layer, state, timed ? normalizedTime : 0.0, timed);
}

bool Animator::Play(std::string_view stateName, int layer, float normalizedTime) {
  return Play(StateNameHash(stateName), layer, normalizedTime);
}

bool Animator::PlayInFixedTime(std::int32_t stateHash, int layer, float fixedTime) {
  Sync();
  if (layer < 0) layer = FindLayerFor(stateHash);
  const AnimatorController* c = _controller.Get();
  if (!c || layer < 0 || layer >= static_cast<int>(_layers.size())) return false;
  const int state = c->FindState(layer, stateHash);
  if (state < 0) return false;
  const bool timed = std::isfinite(fixedTime);
  double normalized = 0;
  if (timed) {
    const float length = c->Layers()[static_cast<std::size_t>(layer)].states[static_cast<std::size_t>(state)].length;
    // Seconds become cycles: 1.5 s into a 2 s state is 0.75, and 5 s is 2.5. Without a length, any
    // time above 0 counts as finished. Neither the state's speed nor the animator's enters here.
    normalized = length > 0 ? fixedTime / length : (fixedTime > 0 ? 1.0 : 0.0);
  }
  return Start(layer, state, normalized, timed);
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
  Sync();
  AnimatorStateInfo info;
  const AnimatorController* c = _controller.Get();
  if (!c || layer < 0 || layer >= static_cast<int>(_layers.size())) return info;
  const LayerState& s = _layers[static_cast<std::size_t>(layer)];
  if (s.state < 0) return info;
  const AnimatorState& st = c->Layers()[static_cast<std::size_t>(layer)].states[static_cast<std::size_t>(s.state)];
  info.shortNameHash = st.hash;
  // Time is kept as a double while playing and narrowed only for the caller, so small steps still
  // add up after many cycles.
  info.normalizedTime = static_cast<float>(s.normalizedTime);
  info.length = st.length;
  info.speed = st.speed;
  info.loop = st.loop;
  return info;
}

bool Animator::HasState(int layer, std::int32_t stateHash) const {
  const AnimatorController* c = _controller.Get();
  return c && c->FindState(layer, stateHash) >= 0;
}

// For example, 0.5 s at animator speed 2 and state speed 1 is a step of 1 s, which moves a 4 s
// state on by 0.25. A negative step plays backwards and stops at 0. The loop flag is not
// consulted: time counts past 1 either way.
void Animator::Advance(float seconds) {
  Sync();
  const AnimatorController* c = _controller.Get();
  if (!c || !std::isfinite(seconds)) return;
  for (std::size_t i = 0; i < _layers.size(); ++i) {
    LayerState& s = _layers[i];
    if (s.state < 0) continue;
    const AnimatorState& st = c->Layers()[i].states[static_cast<std::size_t>(s.state)];
    const double step = static_cast<double>(seconds) * _speed * st.speed;
    if (st.length > 0) {
      s.normalizedTime = std::max(0.0, s.normalizedTime + step / st.length);
    } else if (step > 0) {
      s.normalizedTime = std::max(s.normalizedTime, 1.0);  // a state without length is over at once
    }
  }
}

void Animator::Update() { Advance(static_cast<float>(Time::DeltaTime())); }

// A match of the wrong type ends the search at once, since AddParameter lets a hash occur only
// once. Syncing first ensures the index also fits _values.
int Animator::ParameterIndex(std::int32_t hash, AnimatorParameterType type) const {
  Sync();
  const AnimatorController* c = _controller.Get();
  if (!c) return -1;
  const auto& ps = c->Parameters();
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (ps[i].hash == hash) return ps[i].type == type ? static_cast<int>(i) : -1;
  }
  return -1;
}

bool Animator::HasParameter(std::int32_t nameHash) const {
  const AnimatorController* c = _controller.Get();
  return c && c->FindParameter(nameHash) != nullptr;
}

// Writes this component's own copy; the controller's defaults, shared with other animators, stay
// unchanged.
void Animator::SetFloat(std::int32_t nameHash, float value) {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Float);
  if (i >= 0) _values[static_cast<std::size_t>(i)].f = value;
}
float Animator::GetFloat(std::int32_t nameHash) const {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Float);
  return i >= 0 ? _values[static_cast<std::size_t>(i)].f : 0.0f;
}
void Animator::SetInteger(std::int32_t nameHash, int value) {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Int);
  if (i >= 0) _values[static_cast<std::size_t>(i)].i = value;
}
int Animator::GetInteger(std::int32_t nameHash) const {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Int);
  return i >= 0 ? _values[static_cast<std::size_t>(i)].i : 0;
}
void Animator::SetBool(std::int32_t nameHash, bool value) {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Bool);
  if (i >= 0) _values[static_cast<std::size_t>(i)].b = value;
}
bool Animator::GetBool(std::int32_t nameHash) const {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Bool);
  return i >= 0 && _values[static_cast<std::size_t>(i)].b;
}
// Triggers share the boolean slot with Bool parameters, but the type check keeps them apart:
// SetBool on a trigger does nothing. Advance does not clear a trigger, whereas a rebuild does.
void Animator::SetTrigger(std::int32_t nameHash) {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Trigger);
  if (i >= 0) _values[static_cast<std::size_t>(i)].b = true;
}
void Animator::ResetTrigger(std::int32_t nameHash) {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Trigger);
  if (i >= 0) _values[static_cast<std::size_t>(i)].b = false;
}
// Reading does not consume the trigger.
bool Animator::IsTriggerSet(std::int32_t nameHash) const {
  const int i = ParameterIndex(nameHash, AnimatorParameterType::Trigger);
  return i >= 0 && _values[static_cast<std::size_t>(i)].b;
}

}  // namespace engine
