#pragma once
// EngineExtensions: small conveniences over engine objects: finding or
// adding components, children, interface groups, label text and alpha,
// particle colour, animation playback and item icons, manifest text lines.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "core/records/animation_data.h"
#include "engine/presentation/animator.h"
#include "engine/presentation/color.h"
#include "engine/base/error.h"
#include "engine/objects/game_object.h"
#include "engine/presentation/particle_system.h"
#include "engine/objects/ref.h"
#include "engine/scenes/template.h"
#include "engine/presentation/widgets.h"

class EngineExtensions {
 public:
  // What SetItemIcon asks the asset loader for: the item sprite of a type,
  // index and icon version, shown on `SpriteRenderer` when it arrives, made
  // opaque there when `IsAlpha` is set.
  struct ItemIconRequest {
    engine::Ref<engine::SpriteDisplay> SpriteRenderer;
    int IconType = 0;
    int IconIndex = 0;
    std::uint32_t Version = 0;
    bool IsAlpha = false;
  };
  using ItemIconLoader = std::function<void(const ItemIconRequest& request)>;
  // The asset loader installs itself here (per run); without one an icon
  // request leaves the display transparent.
  static void SetItemIconLoader(ItemIconLoader loader);

  // ---- components and copies ----
  // The object's component T, added when it has none. Null object: argument-null.
  template <typename T>
  static T* GetOrAddComponent(engine::GameObject* object);
  template <typename T>
  static T* GetOrAddComponent(engine::Component* component);
  // A copy of the template object under `parent` (local placement) and the
  // copy's component T; a copy without T is destroyed and null returned.
  // Null for a missing template.
  template <typename T>
  static T* CreateInstance(const engine::GameObject* templateObject, engine::Transform* parent);
  template <typename T>
  static T* CreateInstance(const engine::Template* templateObject, engine::Transform* parent);

  // ---- interface ----
  // Input and hit testing follow `enabled`; the alpha is minAlpha when `alpha`
  // is set and the group is not enabled, else maxAlpha.
  static void SetState(engine::CanvasGroup* group, bool enabled, bool alpha, float maxAlpha, float minAlpha);
  // Sets the text only when it differs (byte for byte).
  static void SetTextAndClear(engine::TextLabel* label, std::string_view text);
  static void Reset(engine::TextLabel* label);
  // Replaces only the alpha of the colour.
  static void SetAlpha(engine::SpriteDisplay* display, float value);
  static void SetAlpha(engine::Graphic* graphic, float value);
  // One constant start colour.
  static void SetColor(engine::ParticleSystem* particleSystem, const engine::Color& color);
  // Makes the display transparent, then asks the asset loader for the item
  // sprite, to be shown opaque when it arrives.
  static void SetItemIcon(engine::SpriteDisplay* display, int iconType, int iconIndex, std::uint32_t version);

  // ---- hierarchy ----
  static std::vector<engine::Transform*> GetChilds(const engine::Transform* transform);
  // The first direct child named exactly `name`; else the first match of the
  // same search in each child's subtree, children in order. The start
  // transform itself is not tested.
  static engine::Transform* GetChild(const engine::Transform* transform, std::string_view name);
  static void DestroyChilds(engine::Transform* transform);
  static void SetChildsActive(engine::Transform* transform, bool value);
  // Names from the root down to the transform, joined by "/".
  static std::string GetHierarchyPath(const engine::Transform* transform);

  // The clip's name; none for a missing clip.
  template <typename Clip>
  static std::optional<std::string> GetClipName(const Clip* clip) {
    if (!clip) return std::nullopt;
    return std::string(clip->Name());
  }

  // ---- animation ----
  // Nothing for a missing record or animator; else the animator's speed
  // becomes the record's and its state plays, in fixed time when the record
  // says so. The second form starts a normal play at `normalizedTime` on
  // layer 0 (a fixed-time record ignores it).
  static void PlayAnimationData(engine::Animator* animator, const AnimationData* data);
  static void PlayAnimationData(engine::Animator* animator, const AnimationData* data, float normalizedTime);
  // False without an animator or controller; else whether layer 0 plays that state.
  static bool IsCurrentAnimation(const engine::Animator* animator, std::int32_t animationHash);
  // As above, and the state's normalised time has reached 1.
  static bool IsAnimationFinished(const engine::Animator* animator, std::int32_t animationHash);
  static bool HasParam(const engine::Animator* animator, std::int32_t nameHash);

  // ---- values and text ----
  static glm::vec2 ToFloor(glm::vec2 vector);
  // The text without every character that is not a Unicode letter or decimal digit.
  static std::string SanitizeIsLetterOrDigit(std::string_view dirtyString);
  // The value of the first line of a bundle manifest that starts with
  // `lookFor` (after trimming): the rest of that line from one character
  // past the label on; "" when no line matches.
  static std::string GetManifestValue(std::string_view manifestRawText, std::string_view lookFor);
  static std::string GetManifestHash(std::string_view manifestRawText) {
    return GetManifestValue(manifestRawText, "Hash:");
  }
  static std::string GetManifestCRC(std::string_view manifestRawText) {
    return GetManifestValue(manifestRawText, "CRC:");
  }
};

template <typename T>
T* EngineExtensions::GetOrAddComponent(engine::GameObject* object) {
  if (!object) throw engine::Error(engine::ErrorKind::ArgumentNull, "GetOrAddComponent: no object");
  if (T* existing = object->GetComponent<T>()) return existing;
  return object->AddComponent<T>();
}

template <typename T>
T* EngineExtensions::GetOrAddComponent(engine::Component* component) {
  if (!component) throw engine::Error(engine::ErrorKind::ArgumentNull, "GetOrAddComponent: no component");
  return GetOrAddComponent<T>(component->GetGameObject());
}

template <typename T>
T* EngineExtensions::CreateInstance(const engine::GameObject* templateObject, engine::Transform* parent) {
  if (!templateObject || templateObject->IsDestroyed()) return nullptr;
  engine::GameObject* copy = engine::Instantiate(templateObject, parent, false);
  if (T* component = copy->GetComponent<T>()) return component;
  engine::Destroy(copy);
  return nullptr;
}

template <typename T>
T* EngineExtensions::CreateInstance(const engine::Template* templateObject, engine::Transform* parent) {
  if (!templateObject) return nullptr;
  engine::GameObject* copy = templateObject->Instantiate(parent);
  if (T* component = copy->GetComponent<T>()) return component;
  engine::Destroy(copy);
  return nullptr;
}
