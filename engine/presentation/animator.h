#pragma once
// Animation state machines, headless.
//
// An AnimatorController (a data asset, so templates can name it) lists
// layers of states and the parameters. States are addressed by the 32-bit
// state-name hash (engine/io/hash.h), like the animation records the servers
// send. An Animator component plays the states of its controller: it keeps,
// per layer, the current state and its normalised time (0 at the start, 1
// at the end of one cycle; it keeps counting past 1, a looping state's
// integer part is the number of cycles played) and advances it in Update by
// delta time x animator speed x state speed / state length. Nothing is
// blended or posed; the state is what a backend would draw.
//
// Play rules: a state that is not in the controller is ignored (false). A
// play without a start time starts the state from 0 unless it is already the
// current state of that layer, which then plays on; a play with a start time
// (normalised, or seconds in fixed time) jumps there either way.
//
// Registered for templates as "Animator" (fields "_controller", "_speed").

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/ref.h"

namespace engine {

struct AnimatorState {
  std::string name;
  std::int32_t hash = 0;  // StateNameHash(name)
  float length = 1.0f;    // seconds of one cycle
  bool loop = false;
  float speed = 1.0f;
};

struct AnimatorLayer {
  std::string name;
  std::vector<AnimatorState> states;
  int defaultState = 0;  // index into states; the state a layer starts in
};

enum class AnimatorParameterType { Float, Int, Bool, Trigger };

struct AnimatorParameter {
  std::string name;
  std::int32_t hash = 0;
  AnimatorParameterType type = AnimatorParameterType::Float;
  float defaultFloat = 0.0f;
  int defaultInt = 0;
  bool defaultBool = false;
};

class AnimatorController : public DataAsset {
 public:
  static constexpr int MAX_LAYERS = 32;

  // Layer 0 ("Base Layer") always exists.
  AnimatorController();

  // A new layer's index; invalid-operation past MAX_LAYERS.
  int AddLayer(std::string name);
  // Adds a state to a layer (argument error for a layer that does not exist
  // or a name already in that layer). A length of 0 or less makes a state
  // that finishes in its first update.
  AnimatorController& AddState(std::string name, float length, bool loop = false, int layer = 0, float speed = 1.0f);
  // The first state added to a layer is its default unless this names another.
  void SetDefaultState(int layer, std::int32_t hash);
  AnimatorController& AddParameter(std::string name, AnimatorParameterType type);

  const std::vector<AnimatorLayer>& Layers() const noexcept { return _layers; }
  const std::vector<AnimatorParameter>& Parameters() const noexcept { return _parameters; }
  // The state's index in the layer, or -1.
  int FindState(int layer, std::int32_t hash) const noexcept;
  const AnimatorParameter* FindParameter(std::int32_t hash) const noexcept;

 private:
  std::vector<AnimatorLayer> _layers;
  std::vector<AnimatorParameter> _parameters;
};

// What a layer plays now. All zero for a layer without a state.
struct AnimatorStateInfo {
  std::int32_t shortNameHash = 0;
  float normalizedTime = 0.0f;
  float length = 0.0f;
  float speed = 0.0f;
  bool loop = false;
  bool IsName(std::string_view name) const;
};

class Animator : public Component {
 public:
  // Means "no start time given" for Play and PlayInFixedTime.
  static constexpr float NO_TIME = -std::numeric_limits<float>::infinity();

  AnimatorController* Controller() const noexcept { return _controller.Get(); }
  bool HasController() const noexcept { return static_cast<bool>(_controller); }
  // Every layer goes back to its default state at time 0; parameters to their defaults.
  void SetController(AnimatorController* controller);

  float Speed() const noexcept { return _speed; }
  void SetSpeed(float speed) noexcept { _speed = speed; }

  // Layer -1: the first layer that has the state.
  bool Play(std::int32_t stateHash, int layer = -1, float normalizedTime = NO_TIME);
  bool Play(std::string_view stateName, int layer = -1, float normalizedTime = NO_TIME);
  bool PlayInFixedTime(std::int32_t stateHash, int layer = -1, float fixedTime = NO_TIME);

  int LayerCount() const noexcept { return static_cast<int>(_layers.size()); }
  AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer) const;
  bool HasState(int layer, std::int32_t stateHash) const;
  // Number of plays accepted so far (all layers).
  int PlayCount() const noexcept { return _playCount; }

  // Parameters by name hash; unknown names (or the wrong type) are ignored on
  // write and read as the type's zero.
  bool HasParameter(std::int32_t nameHash) const;
  void SetFloat(std::int32_t nameHash, float value);
  float GetFloat(std::int32_t nameHash) const;
  void SetInteger(std::int32_t nameHash, int value);
  int GetInteger(std::int32_t nameHash) const;
  void SetBool(std::int32_t nameHash, bool value);
  bool GetBool(std::int32_t nameHash) const;
  void SetTrigger(std::int32_t nameHash);
  void ResetTrigger(std::int32_t nameHash);
  // Whether the trigger is set (until reset, or consumed by a transition of a backend).
  bool IsTriggerSet(std::int32_t nameHash) const;

  // Moves every layer on by `seconds` of animation time (Update uses the frame's delta).
  void Advance(float seconds);

  static void Describe(TypeBuilder<Animator>& type) {
    type.Field("_controller", &Animator::_controller).Field("_speed", &Animator::_speed);
  }

 protected:
  void Awake() override;
  void Update() override;

 private:
  struct LayerState {
    int state = -1;
    double normalizedTime = 0;
  };
  struct ParameterValue {
    float f = 0;
    int i = 0;
    bool b = false;
  };
  void Rebuild();
  // Rebuilds when the controller changed behind our back (destroyed or replaced).
  void Sync() const;
  bool Start(int layer, int state, double normalizedTime, bool restartAlways);
  int FindLayerFor(std::int32_t hash) const;
  int ParameterIndex(std::int32_t hash, AnimatorParameterType type) const;

  Ref<AnimatorController> _controller;
  float _speed = 1.0f;
  mutable const AnimatorController* _builtFor = nullptr;
  mutable std::vector<LayerState> _layers;
  mutable std::vector<ParameterValue> _values;
  int _playCount = 0;
};

}  // namespace engine
