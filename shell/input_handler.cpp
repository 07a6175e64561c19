/*
 * Turns key, mouse, touch and page joystick input into clicks on objects and ground points. A
 * press first passes the gate flags that apply to its kind, then becomes a camera ray;
 * ClickOnObject tries units and loot along it, and ClickOnTerrain takes over to walk or attack
 * when nothing was hit. Update follows the same path for a held button and reports the stick while
 * the joystick is in use. The flags sit in InputGate and the press time in the engine context,
 * outside the instance, so Awake and OnDestroy reset flags as well as managing subscriptions.
 */
#include "shell/input_handler.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <string>
#include <vector>

#include "core/events/event_data.h"
#include "core/events/event_types.h"
#include "core/events/input_gate.h"
#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/physics.h"
#include "engine/platform/input.h"
#include "engine/time/time.h"
#include "shell/common_scene.h"
#include "units/attack_manager.h"
#include "units/character_manager.h"
#include "units/loot_manager.h"
#include "units/loot_object.h"
#include "units/viewport_manager.h"
#include "units/world_object_collider.h"
#include "units/world_player.h"
#include "world/camera_manager.h"
#include "world/path_finder.h"

namespace {

// Held in a slot of the current engine context instead of a member, so the static LastInputTime
// can read it without an InputHandler instance.
struct InputStatics {
  float lastInputTime = 0.0f;
};

InputStatics& Statics() { return engine::Context::Current().Slot<InputStatics>(); }

float Now() { return static_cast<float>(engine::Time::GameTime()); }

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool InputHandler::IsInterfaceFocused() { return InputGate::IsInterfaceFocused(); }
bool InputHandler::IsWindowLockState() { return InputGate::IsWindowLockState(); }
bool InputHandler::IsUsingJoystick() { return InputGate::IsUsingJoystick(); }
void InputHandler::SetInterfaceFocused(bool value) { InputGate::SetInterfaceFocused(value); }
void InputHandler::SetWindowLockState(bool value) { InputGate::SetWindowLockState(value); }
void InputHandler::SetUsingJoystick(bool value) { InputGate::SetUsingJoystick(value); }
float InputHandler::LastInputTime() { return Statics().lastInputTime; }

// Must run before Awake, which subscribes to the cinematic channel once; a channel set later would
// not be listened to. The other two are looked up at each use.
void InputHandler::SetChannels(engine::Ref<ObjectEventChannelSO> joystick,
                               engine::Ref<Vector3EventChannelSO> terrainClick,
                               engine::Ref<BoolEventChannelSO> cinematic) {
  _joystickEvent = std::move(joystick);
  _terrainClickEvent = std::move(terrainClick);
  _cinematicStateEvent = std::move(cinematic);
}

// ---------------------------------------------------------------- lifetime

void InputHandler::Awake() {
  _reload = CommonScene::OnReloadEvent().Add([this] { HandleReload(); });
  // InputGate keeps its values beyond this component, so whatever an earlier handler left there is
  // cleared before input arrives.
  SetInterfaceFocused(false);
  SetUsingJoystick(false);
  SetWindowLockState(false);
  if (BoolEventChannelSO* channel = _cinematicStateEvent.Get()) {
    _cinematic = channel->OnEventRaised.Add([this](bool value) { HandleCinematicState(value); });
  }
  _key = CommonScene::RegisterKeyEvent([this](const engine::HtmlKeyEvent& e) { HandleKeyInputEvent(e); });
  _mouse = CommonScene::RegisterMouseEvent([this](const engine::HtmlMouseEvent& e) { HandleMouseInputEvent(e); });
  _touch = CommonScene::RegisterTouchEvent([this](const engine::HtmlTouchEvents& e) { HandleTouchInputEvent(e); });
}

void InputHandler::Start() {
  // Bound only while this component lives: the scene base keeps its
  // registrations across reloads, this handler must not outlive its owner.
  CommonScene::RegisterForEventExternal(
      EventTypes::ZN::JOYSTICK, [this](const std::string& text) { HandleJoystickRequest(text); }, _pageEvents);
  CommonScene::RegisterForEventExternal(
      EventTypes::ZN::MOUSEOVER_REQUEST, [this](const std::string& text) { HandleInterfaceFocus(text); }, _pageEvents);
  CommonScene::RegisterForEventExternal(
      EventTypes::ZN::WINDOWS_BLOCKED, [this](const std::string& text) { HandleWindowsBlocked(text); }, _pageEvents);
}

// The callbacks captured this, so they have to be gone before the object is. Focus and lock are
// cleared too, since the gate would otherwise stay shut with nobody here to open it.
void InputHandler::OnDestroy() {
  _reload.Reset();
  SetInterfaceFocused(false);
  SetWindowLockState(false);
  _cinematic.Reset();
  CommonScene::UnRegisterKeyEvent(_key);
  CommonScene::UnRegisterMouseEvent(_mouse);
  CommonScene::UnRegisterTouchEvent(_touch);
  _pageEvents.Clear();
}

void InputHandler::HandleReload() {
  SetInterfaceFocused(false);
  SetWindowLockState(false);
}

// ---------------------------------------------------------------- page events

void InputHandler::HandleJoystickRequest(const std::string& text) {
  auto record = MyUtil::FromJson<std::optional<EventData::ZN::JoystickData>>(text);
  // Page numbers are hostile: a stick that is not finite is no stick.
  if (record && (!std::isfinite(record->X) || !std::isfinite(record->Y))) {
    Logger::LogException("a joystick payload holds a value that is not a finite number", true);
    record.reset();
  }
  // One nonzero axis is enough to hold the stick. The axes are swapped on storing: X 0.6 and Y
  // -0.8 become (-0.8, 0.6). Nothing is raised here; Update sends the position on each frame.
  if (record && (record->X != 0.0f || record->Y != 0.0f)) {
    _joystickPosition = glm::vec2(record->Y, record->X);
    SetUsingJoystick(true);
    return;
  }
  // Only the change from held to released goes on, so repeated (0, 0) payloads raise a single
  // release.
  if (!IsUsingJoystick()) return;
  SetUsingJoystick(false);
  // An empty std::any means release; while the stick is held, Update sends a vector instead, so
  // listeners tell the two apart by content.
  if (ObjectEventChannelSO* channel = _joystickEvent.Get()) channel->RaiseEvent(std::any());
}

void InputHandler::HandleInterfaceFocus(const std::string& text) {
  const auto record = MyUtil::FromJson<std::optional<EventData::ZN::Mouseover>>(text);
  // The value is inverted: Status true means the pointer is over the world, so the interface is
  // not focused. A payload that does not decode also leaves the input with the world.
  SetInterfaceFocused(record ? !record->Status : false);
}

void InputHandler::HandleWindowsBlocked(const std::string& text) {
  const auto record = MyUtil::FromJson<std::optional<EventData::ZN::WindowsBlocked>>(text);
  SetWindowLockState(record ? record->Status : false);
}

// ---------------------------------------------------------------- input

void InputHandler::HandleKeyInputEvent(const engine::HtmlKeyEvent& event) {
  // Key releases are dropped here, so one press acts once. The window lock is not consulted for
  // keys, unlike for the mouse.
  if (IsInterfaceFocused() || _isCinematic || !event.Pressed) return;
  const std::string name = Lower(engine::KeyName(event.KeyCode));
  if (name == "escape") {
    if (ViewportManager::Target() != ViewportManager::NO_TARGET) ViewportManager::SetTarget(ViewportManager::NO_TARGET);
  } else if (name == "space") {
    LootManager::LootClosestItem();
  }
}

void InputHandler::HandleMouseInputEvent(const engine::HtmlMouseEvent& event) {
  if (IsInterfaceFocused() || IsWindowLockState() || _isCinematic) return;
  const std::string_view control = engine::MouseButtonName(event.Button);
  const bool left = control == "leftButton";
  if ((!left && control != "rightButton") || !event.Pressed) return;
  try {
    const std::optional<engine::Ray> ray = CameraManager::ScreenToWorld();
    if (!ray) return;
    // Stamped before picking, so it counts even if the ray hits nothing. It keeps Update from
    // handling the same press again: after a press at 10.0, Update leaves the mouse alone until
    // the time has passed 10.2.
    Statics().lastInputTime = Now();
    // Only the left button picks objects. A right click goes straight to the ground, so a skill
    // can be aimed at a point beneath a unit.
    if (left && ClickOnObject(*ray)) return;
    ClickOnTerrain(*ray, false, left);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void InputHandler::HandleTouchInputEvent(const engine::HtmlTouchEvents& events) {
  if (IsInterfaceFocused() || _isCinematic) return;
  if (events.Touches.empty()) return;
  // Only the first touch counts, and only in the frame it begins; further fingers and moves do
  // nothing.
  const engine::Touch& touch = events.Touches.front();
  if (touch.Phase != engine::TouchPhase::Began) return;
  try {
    // Touch positions are whole pixels.
    const float x = static_cast<float>(static_cast<int>(touch.Position.x));
    const float y = static_cast<float>(static_cast<int>(touch.Position.y));
    const std::optional<engine::Ray> ray = CameraManager::ScreenToWorld(x, y);
    if (!ray) return;
    // The last argument makes a tap behave as a left click: it walks and does not use a skill.
    if (!ClickOnObject(*ray)) ClickOnTerrain(*ray, false, true);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void InputHandler::Update() {
  if (_isCinematic) return;
  // Tested before focus and lock, so a held stick keeps reporting even while the interface has the
  // focus.
  if (IsUsingJoystick()) {
    if (ObjectEventChannelSO* channel = _joystickEvent.Get()) {
      // Listeners must unpack exactly this shape: a vector of two std::any, first the glm::vec2,
      // then a bool.
      channel->RaiseEvent(std::any(std::vector<std::any>{std::any(_joystickPosition), std::any(true)}));
    }
    return;
  }
  if (IsInterfaceFocused() || IsWindowLockState()) return;
  if (Now() - Statics().lastInputTime <= HELD_INPUT_DELAY) return;
  try {
    const std::optional<engine::Ray> ray = CameraManager::ScreenToWorld();
    if (!ray) return;
    if (MyUtil::IsLeftClick() && ClickOnObject(*ray)) return;
    // With fromUpdate true the last argument is ignored; ClickOnTerrain reads the button state
    // itself and gives up if neither button is down.
    ClickOnTerrain(*ray, true, false);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

// ---------------------------------------------------------------- picking

bool InputHandler::ClickOnObject(const engine::Ray& ray) {
  engine::RaycastHit hit;
  if (!engine::Physics::Raycast(ray, RAY_LENGTH, engine::Physics::MaskOf(engine::Physics::LAYER_UNITS), hit)) {
    return false;
  }
  if (!hit.collider) return false;
  engine::GameObject* object = hit.collider->GetGameObject();
  // The collider may sit on a child of the unit or item, hence the search through the parents. If
  // both components are found, WorldObjectCollider wins.
  if (auto* collider = object->GetComponentInParent<WorldObjectCollider>(true)) {
    collider->HandleClick();
  } else if (auto* loot = object->GetComponentInParent<LootObject>(true)) {
    LootManager::Loot(loot->Index(), true);
  }
  // Also true when the hit object has neither component, which stops the caller from walking to
  // the ground behind it.
  return true;
}

bool InputHandler::ClickOnTerrain(const engine::Ray& ray, bool fromUpdate, bool isLeftClick) {
  if (IsUsingJoystick()) return false;
  const CharacterManager* character = CharacterManager::Instance();
  if (!character || character->MovementType() != CharacterManager::MOVEMENT_CLICK_TO_WALK) return false;
  // Walk uses the own player without a null check and relies on this test.
  if (!ViewportManager::GetPlayerMine()) return false;
  engine::RaycastHit hit;
  if (!engine::Physics::Raycast(ray, RAY_LENGTH, engine::Physics::MaskOf(engine::Physics::LAYER_GROUND), hit)) {
    return false;
  }
  // Ground outside the map makes no tile to walk to or aim at.
  if (!PathFinder::IsOnMap(hit.point.x, hit.point.z)) return false;
  // A fresh press trusts isLeftClick; a call from Update asks for the current buttons, and left
  // wins if both are down.
  bool walk = false;
  if (!fromUpdate) {
    walk = isLeftClick;
  } else if (MyUtil::IsLeftClick()) {
    walk = true;
  } else if (!MyUtil::IsRightClick()) {
    return false;
  }
  if (walk) return Walk(hit.point);
  AttackManager::ProcessAttack(ViewportManager::NO_TARGET, true, hit.point);
  return true;
}

// Expects an existing own player and a point on the map, both checked by ClickOnTerrain. False
// means that no walk order was sent.
bool InputHandler::Walk(glm::vec3 point) {
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  const float speed = me->MovementSpeed();
  // Written as a negation so that NaN is refused along with zero and negative speeds; the speed is
  // a divisor below.
  if (!(speed > 0.0f)) return false;
  const glm::vec3 at = me->GetTransform()->Position();
  // A point on the player's own tile is no walk: (12.7, 5.1) and (12.2, 5.9) both floor to (12,
  // 5).
  if (std::floor(point.x) == std::floor(at.x) && std::floor(point.z) == std::floor(at.z)) return false;
  // Height is left out. The wait between orders grows with walking time: with the default fields,
  // distance 10 at speed 5 gives 10 * 0.15 / 5 = 0.3; distance 2 gives 0.06, raised to 0.15;
  // distance 40 gives 1.2, cut to 0.5.
  const float distance = glm::length(glm::vec2(point.x - at.x, point.z - at.z));
  // Not std::clamp: content may give the bounds in the wrong order.
  const float interval =
      std::max(_movementMinInterval, std::min(distance * _movementMultiplier / speed, _movementMaxInterval));
  // An order that comes too soon is dropped, not queued; a button still held tries again in a
  // later Update.
  if (!_clickTime.Elapsed(interval)) return false;
  if (Vector3EventChannelSO* channel = _terrainClickEvent.Get()) channel->RaiseEvent(point);
  return true;
}
