/*
 * Null-tolerant helpers that act directly on the engine objects passed in: the functions here
 * return quietly or give an empty result when their object is missing. The one piece of shared
 * state is the icon loader, kept in a slot of the current engine Context: SetItemIconLoader fills
 * it and SetItemIcon reads it, so the loader has to be installed before icons are requested. The
 * text helpers at the end work on plain strings and touch no engine object.
 */
#include "core/util/engine_extensions.h"

#include <cmath>

#include "core/util/unicode_classes.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"

namespace {

struct ItemIconHook {
  EngineExtensions::ItemIconLoader loader;
};

constexpr std::string_view TRIM_CHARACTERS = " \t\v\f\r\n";

// Returns a view into `text`, not a copy, so the result is valid only while the original
// characters live. Text of nothing but whitespace gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(TRIM_CHARACTERS);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(TRIM_CHARACTERS);
  return text.substr(first, last - first + 1);
}

}  // namespace

void EngineExtensions::SetItemIconLoader(ItemIconLoader loader) {
  // Replaces a loader set earlier in the same Context; an empty function turns icon loading off,
  // because SetItemIcon tests for it.
  engine::Context::Current().Slot<ItemIconHook>().loader = std::move(loader);
}

// ---- interface ----------------------------------------------------------------

void EngineExtensions::SetState(engine::CanvasGroup* group, bool enabled, bool alpha, float maxAlpha, float minAlpha) {
  if (!group) return;
  group->SetInteractable(enabled);
  group->SetBlocksRaycasts(enabled);
  // With `alpha` false the group gets maxAlpha even when disabled, so it stops taking input
  // without changing its look.
  group->SetAlpha(alpha && !enabled ? minAlpha : maxAlpha);
}

void EngineExtensions::SetTextAndClear(engine::TextLabel* label, std::string_view text) {
  // Comparing first avoids handing the label a text it already shows.
  if (!label || label->Text() == text) return;
  label->SetText(std::string(text));
}

void EngineExtensions::Reset(engine::TextLabel* label) {
  if (label) label->SetText(std::string());
}

void EngineExtensions::SetAlpha(engine::SpriteDisplay* display, float value) {
  if (!display) return;
  engine::Color c = display->GetColor();
  c.a = value;
  display->SetColor(c);
}

void EngineExtensions::SetAlpha(engine::Graphic* graphic, float value) {
  if (!graphic) return;
  engine::Color c = graphic->GetColor();
  c.a = value;
  graphic->SetColor(c);
}

void EngineExtensions::SetColor(engine::ParticleSystem* particleSystem, const engine::Color& color) {
  if (particleSystem) particleSystem->SetStartColor(engine::ParticleStartColor::Constant(color));
}

void EngineExtensions::SetItemIcon(engine::SpriteDisplay* display, int iconType, int iconIndex, std::uint32_t version) {
  if (!display) return;
  // Done before the loader is looked up, so the previous icon is hidden even when no loader is
  // installed.
  SetAlpha(display, 0.0f);
  const ItemIconHook* hook = engine::Context::Current().FindSlot<ItemIconHook>();
  if (!hook || !hook->loader) return;
  ItemIconRequest request;
  // The request carries a Ref instead of the raw pointer, since the sprite may arrive after this
  // call has returned.
  request.SpriteRenderer = engine::Ref<engine::SpriteDisplay>(display);
  request.IconType = iconType;
  request.IconIndex = iconIndex;
  request.Version = version;
  request.IsAlpha = true;
  hook->loader(request);
}

// ---- hierarchy ------------------------------------------------------------------

std::vector<engine::Transform*> EngineExtensions::GetChilds(const engine::Transform* transform) {
  if (!transform) return {};
  return transform->Children();
}

engine::Transform* EngineExtensions::GetChild(const engine::Transform* transform, std::string_view name) {
  if (!transform) return nullptr;
  for (engine::Transform* child : transform->Children()) {
    if (child->Name() == name) return child;
  }
  // A second pass, so a direct child wins over a deeper match under an earlier sibling. With
  // children A and B, where A also holds a child named B, searching for "B" gives the direct
  // child.
  for (engine::Transform* child : transform->Children()) {
    if (engine::Transform* found = GetChild(child, name)) return found;
  }
  return nullptr;
}

void EngineExtensions::DestroyChilds(engine::Transform* transform) {
  if (!transform) return;
  // A copy: destroying may change the child list.
  const std::vector<engine::Transform*> children = transform->Children();
  for (engine::Transform* child : children) engine::Destroy(child->GetGameObject());
}

void EngineExtensions::SetChildsActive(engine::Transform* transform, bool value) {
  if (!transform) return;
  // Held as a separate list, because activating an object may run code that changes the children.
  const std::vector<engine::Transform*> children = transform->Children();
  for (engine::Transform* child : children) child->GetGameObject()->SetActive(value);
}

std::string EngineExtensions::GetHierarchyPath(const engine::Transform* transform) {
  if (!transform) return "";
  std::vector<const engine::Transform*> chain;
  // Collected from the transform up to the root, then read backwards below, so root "A" with child
  // "B" and grandchild "C" gives "A/B/C".
  for (const engine::Transform* t = transform; t; t = t->Parent()) chain.push_back(t);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += (*it)->Name();
  }
  return path;
}

// ---- animation --------------------------------------------------------------------

void EngineExtensions::PlayAnimationData(engine::Animator* animator, const AnimationData* data) {
  if (!animator || !data) return;
  // The speed is set on the animator itself and stays in force until something sets it again.
  animator->SetSpeed(data->Speed);
  if (data->IsFixedTime()) {
    animator->PlayInFixedTime(data->AnimationHash);
  } else {
    animator->Play(data->AnimationHash);
  }
}

void EngineExtensions::PlayAnimationData(engine::Animator* animator, const AnimationData* data, float normalizedTime) {
  if (!animator || !data) return;
  animator->SetSpeed(data->Speed);
  if (data->IsFixedTime()) {
    animator->PlayInFixedTime(data->AnimationHash);
  } else {
    animator->Play(data->AnimationHash, 0, normalizedTime);
  }
}

bool EngineExtensions::IsCurrentAnimation(const engine::Animator* animator, std::int32_t animationHash) {
  if (!animator || !animator->HasController()) return false;
  // The hash is compared with the state's short name. HasState must agree as well, so a matching
  // hash alone is not enough.
  return animator->GetCurrentAnimatorStateInfo(0).shortNameHash == animationHash &&
         animator->HasState(0, animationHash);
}

bool EngineExtensions::IsAnimationFinished(const engine::Animator* animator, std::int32_t animationHash) {
  if (!IsCurrentAnimation(animator, animationHash)) return false;
  // Tests for reaching or passing 1, as a frame's step can carry the time beyond it without
  // landing on it exactly.
  return animator->GetCurrentAnimatorStateInfo(0).normalizedTime >= 1.0f;
}

bool EngineExtensions::HasParam(const engine::Animator* animator, std::int32_t nameHash) {
  return animator && animator->HasParameter(nameHash);
}

// ---- values and text --------------------------------------------------------------

glm::vec2 EngineExtensions::ToFloor(glm::vec2 vector) { return {std::floor(vector.x), std::floor(vector.y)}; }

// Works on whole code points: NextCodePoint moves `pos` past one character, and the bytes from
// `start` to `pos` are copied unchanged when it is kept. "a-b 1" becomes "ab1".
std::string EngineExtensions::SanitizeIsLetterOrDigit(std::string_view dirtyString) {
  std::string out;
  out.reserve(dirtyString.size());
  std::size_t pos = 0;
  while (pos < dirtyString.size()) {
    // A null hook means no loader was set in this Context, and the display then stays transparent.
    const std::size_t start = pos;
    const char32_t cp = UnicodeClasses::NextCodePoint(dirtyString, pos);
    // Malformed bytes decode as U+FFFD, which is no letter: they go too.
    if (UnicodeClasses::IsLetterOrDigit(cp)) out.append(dirtyString.substr(start, pos - start));
  }
  return out;
}

std::string EngineExtensions::GetManifestValue(std::string_view manifestRawText, std::string_view lookFor) {
  std::size_t start = 0;
  while (start < manifestRawText.size()) {
    std::size_t end = manifestRawText.find_first_of("\r\n", start);
    // The last line may have no line break; the end of the text then closes it.
    if (end == std::string_view::npos) end = manifestRawText.size();
    const std::string_view line = Trim(manifestRawText.substr(start, end - start));
    // Steps over one break character. A "\r\n" pair therefore yields an extra empty line, which
    // the next check skips. This must come before that `continue`, or the loop would never
    // advance.
    start = end + 1;
    if (line.empty() || line.substr(0, lookFor.size()) != lookFor) continue;
    // Skips the label and the one character after it (the space).
    const std::size_t from = lookFor.size() + 1;
    // For "CRC: 123" and the label "CRC:", `from` is 5 and the result is "123". A bare "CRC:" has
    // length 4, so the bounds test gives "" where substr would throw.
    return from < line.size() ? std::string(line.substr(from)) : std::string();
  }
  return "";
}
