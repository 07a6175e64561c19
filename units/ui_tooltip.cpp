/*
 * Carries tooltip requests from static calls to the manager through a ToolTipEvent channel.
 * Display and Hide look up the channel that Awake stored for the current context and raise an
 * event on it; the manager's subscription passes that to HandleDisplay, where empty text means
 * hide. _currentParent records the owner, which decides whether a hide applies and lets Update
 * drop a tooltip whose owner is gone.
 */
#include "units/ui_tooltip.h"

#include <utility>

#include "core/util/text_manager.h"
#include "engine/objects/context.h"

namespace {
struct LiveManager {
  engine::Ref<ToolTipEvent> channel;
};
LiveManager& Live() { return engine::Context::Current().Slot<LiveManager>(); }
}  // namespace

ToolTipEvent* UIToolTipManager::StaticDisplayEvent() { return Live().channel.Get(); }

void UIToolTipManager::Display(engine::Transform* rectangle, std::string text, bool isMiniMap) {
  if (ToolTipEvent* channel = StaticDisplayEvent()) {
    channel->RaiseEvent({engine::Ref<engine::Transform>(rectangle), std::move(text), isMiniMap});
  }
}

void UIToolTipManager::Display(engine::Transform* rectangle, std::int32_t textId) {
  Display(rectangle, TextManager::GetText(textId), false);
}

void UIToolTipManager::Hide(engine::Transform* rectangle) {
  if (ToolTipEvent* channel = StaticDisplayEvent()) {
    channel->RaiseEvent({engine::Ref<engine::Transform>(rectangle), std::string(), false});
  }
}

void UIToolTipManager::Awake() {
  Live().channel = _displayEvent;
  if (ToolTipEvent* channel = _displayEvent.Get()) {
    _listening = channel->OnEventRaised.Add([this](ToolTipEventData data) { HandleDisplay(data); });
  }
}

void UIToolTipManager::OnDestroy() {
  // The handler captures this, so it must not stay subscribed past the manager's life.
  _listening = {};
  Live().channel = {};
}

void UIToolTipManager::Update() {
  engine::GameObject* tip = _toolTipObject.Get();
  if (!tip || !tip->ActiveSelf()) return;
  engine::Transform* owner = _currentParent.Get();
  // A tooltip shown with a null rectangle also ends here, as it has no owner.
  if (!owner || !owner->GetGameObject()->ActiveInHierarchy()) DestroyToolTip();
}

void UIToolTipManager::HandleDisplay(const ToolTipEventData& data) {
  if (data.Text.empty()) {
    DestroyToolTip(data.RectTransform.Get());
    return;
  }
  // Must come before the text is written, because CreateToolTip first runs DestroyToolTip, which
  // empties the label.
  CreateToolTip(data.RectTransform.Get(), false);
  if (engine::TextLabel* label = _text.Get()) {
    if (label->Text() != data.Text) label->SetText(data.Text);
    label->SetAlignment(engine::TextAlignment::Left);
  }
}

void UIToolTipManager::CreateToolTip(engine::Transform* parent, bool /*useInMinimap*/) {
  DestroyToolTip();
  if (engine::GameObject* tip = _toolTipObject.Get()) tip->SetActive(true);
  // Set last, since DestroyToolTip above clears the owner.
  _currentParent = engine::Ref<engine::Transform>(parent);
}

void UIToolTipManager::DestroyToolTip() {
  if (engine::TextLabel* label = _text.Get()) {
    label->SetText(std::string());
    label->SetAlignment(engine::TextAlignment::Left);
  }
  if (engine::GameObject* tip = _toolTipObject.Get()) tip->SetActive(false);
  _currentParent = {};
}

void UIToolTipManager::DestroyToolTip(engine::Transform* parent) {
  // The null test keeps a hide without a rectangle from matching an empty owner.
  if (parent && parent == _currentParent.Get()) DestroyToolTip();
}

void ToolTipAttachment::Awake() {
  if (!_rectangle) _rectangle = engine::Ref<engine::Transform>(GetTransform());
}

void ToolTipAttachment::CreateToolTip() {
  if (TextID == -1) return;
  UIToolTipManager::Display(_rectangle.Get(), TextManager::GetText(TextID), false);
}
