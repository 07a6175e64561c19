#pragma once
// InputHandler: the world input of the gameplay scene. It takes the key,
// mouse and touch input that the HTML page left (the scene base hands it
// on), the page's on-screen joystick and two page flags, and turns them into
// world actions: selecting a unit, picking up a ground item, walking to a
// ground point, using the selected skill on a ground point, clearing the
// target, picking up the nearest item by key.
//
// It moves nobody itself: walking and the joystick go out on two event
// channels that the own character listens to (JOYSTICK_CHANNEL,
// TERRAIN_CLICK_CHANNEL), attacks go to the attack logic.
//
// The flags (interface focus, window lock, joystick in use) are the run's
// InputGate, which code below the shell reads; these accessors give them
// the world input's own names. Main thread only.
//
// Template fields: "_joystickEvent", "_terrainClickEvent",
// "_cinematicStateEvent", "_movementMultiplier", "_movementMinInterval",
// "_movementMaxInterval".

#include <optional>

#include <glm/glm.hpp>

#include "core/events/event_channels.h"
#include "core/util/timer.h"
#include "engine/base/event.h"
#include "engine/html/html_view.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/physics/collider.h"

class InputHandler : public engine::Component {
 public:
  // Ray casts look this far.
  static constexpr float RAY_LENGTH = 100.0f;
  // A held button acts in the frame update only this long after its press.
  static constexpr float HELD_INPUT_DELAY = 0.2f;
  // Pointer event type of a touch going down.
  static constexpr int TOUCH_DOWN = 1;

  static void Describe(engine::TypeBuilder<InputHandler>& type) {
    type.Field("_joystickEvent", &InputHandler::_joystickEvent)
        .Field("_terrainClickEvent", &InputHandler::_terrainClickEvent)
        .Field("_cinematicStateEvent", &InputHandler::_cinematicStateEvent)
        .Field("_movementMultiplier", &InputHandler::_movementMultiplier)
        .Field("_movementMinInterval", &InputHandler::_movementMinInterval)
        .Field("_movementMaxInterval", &InputHandler::_movementMaxInterval);
  }

  // True while the HTML interface holds input focus.
  static bool IsInterfaceFocused();
  // True while the page blocks the window.
  static bool IsWindowLockState();
  // True while the page's on-screen joystick is held.
  static bool IsUsingJoystick();
  static void SetInterfaceFocused(bool value);
  static void SetWindowLockState(bool value);
  static void SetUsingJoystick(bool value);
  // Game time of the last accepted mouse press.
  static float LastInputTime();

  // Before the component wakes (the scene builder or a template sets them).
  void SetChannels(engine::Ref<ObjectEventChannelSO> joystick, engine::Ref<Vector3EventChannelSO> terrainClick,
                   engine::Ref<BoolEventChannelSO> cinematic);

  // ---- unconsumed input ----
  void HandleKeyInputEvent(const engine::HtmlKeyEvent& event);
  void HandleMouseInputEvent(const engine::HtmlMouseEvent& event);
  void HandleTouchInputEvent(const engine::HtmlTouchEvents& events);

  // ---- page events ----
  // {X, Y}: a stick vector not (0, 0) holds the joystick; none, (0, 0) or a
  // component that is not a finite number lets it go.
  void HandleJoystickRequest(const std::string& text);
  // {Status}: the world has the input exactly while the pointer is over it.
  void HandleInterfaceFocus(const std::string& text);
  // {Status}: the page blocks the window.
  void HandleWindowsBlocked(const std::string& text);
  // A reloaded page starts with the world focused and unlocked.
  void HandleReload();
  void HandleCinematicState(bool value) { _isCinematic = value; }

  // Picks a unit or ground item: true when the ray hit anything on the
  // units layer, whatever it was.
  bool ClickOnObject(const engine::Ray& ray);
  // Walks (left) or uses the selected skill (right) at the ground point;
  // true when it acted.
  bool ClickOnTerrain(const engine::Ray& ray, bool fromUpdate, bool isLeftClick);

  // ---- state, for tests ----
  glm::vec2 JoystickPosition() const { return _joystickPosition; }
  bool IsCinematic() const { return _isCinematic; }

 protected:
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  // The walk branch of ClickOnTerrain.
  bool Walk(glm::vec3 point);

  engine::Ref<ObjectEventChannelSO> _joystickEvent;
  engine::Ref<Vector3EventChannelSO> _terrainClickEvent;
  engine::Ref<BoolEventChannelSO> _cinematicStateEvent;
  float _movementMultiplier = 0.15f;
  float _movementMinInterval = 0.15f;
  float _movementMaxInterval = 0.5f;
  Timer _clickTime;
  bool _isCinematic = false;
  // The page's stick vector, stored as (page Y, page X).
  glm::vec2 _joystickPosition{0.0f};

  engine::Subscription _reload;
  engine::Subscription _cinematic;
  engine::Subscription _key;
  engine::Subscription _mouse;
  engine::Subscription _touch;
  engine::SubscriptionSet _pageEvents;
};

// Scenes may carry it where the pointer is shown; it holds no state and
// does nothing of its own.
class CursorHandler : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<CursorHandler>&) {}
};
