/*
 * Holds the text choice and convenience constructors of the pop-up records, and two components
 * that show or hide their object when a channel is raised. Both subscribe in Awake and drop the
 * subscription in OnDestroy.
 */
#include "core/events/event_channels.h"

#include "core/util/text_manager.h"
#include "engine/base/error.h"
#include "engine/objects/game_object.h"

// ---- records ---------------------------------------------------------------

std::string PopUpText::GetText() const {
  // A known id wins over the literal text; an unknown one falls back to Text, which is empty if
  // only an id was given.
  if (TextManager::IsText(TextId)) return TextManager::GetText(TextId);
  return Text;
}

PopUpData::PopUpData(std::int32_t titleId, std::int32_t contentId) : TypePopUp(PopUpType::SIMPLE) {
  Title.TextId = titleId;
  Content.TextId = contentId;
}

PopUpData::PopUpData(std::string title, std::string content) : TypePopUp(PopUpType::SIMPLE) {
  Title.Text = std::move(title);
  Content.Text = std::move(content);
}

PopUpData::PopUpData(std::int32_t titleId, std::string content) : TypePopUp(PopUpType::SIMPLE) {
  Title.TextId = titleId;
  Content.Text = std::move(content);
}

PopUpData::PopUpData(std::string title, std::int32_t contentId) : TypePopUp(PopUpType::SIMPLE) {
  Title.Text = std::move(title);
  Content.TextId = contentId;
}

// ---- SwitchEvent -----------------------------------------------------------

void SwitchEvent::Describe(engine::TypeBuilder<SwitchEvent>& type) {
  type.Field("_switchEvent", &SwitchEvent::_switchEvent);
}

void SwitchEvent::Awake() {
  if (BoolEventChannelSO* channel = _switchEvent.Get()) {
    // The handler captures this, so the subscription must not outlive the component.
    _subscription = channel->OnEventRaised.Add([this](bool value) { HandleSwitch(value); });
  }
  // Channels keep no last value, so a true raised before this point is lost and the object stays
  // hidden until the next one.
  HandleSwitch(false);
}

void SwitchEvent::HandleSwitch(bool value) {
  // Hiding keeps the component subscribed, so a later true shows it again.
  if (engine::GameObject* object = GetGameObject(); object && !IsDestroyed()) object->SetActive(value);
}

void SwitchEvent::OnDestroy() { _subscription.Reset(); }

// ---- ToggleEvent -----------------------------------------------------------

void ToggleEvent::Describe(engine::TypeBuilder<ToggleEvent>& type) {
  type.Field("_toggleEvent", &ToggleEvent::_toggleEvent).Method("HandleToggle", &ToggleEvent::HandleToggle);
}

void ToggleEvent::Awake() {
  VoidEventChannelSO* channel = _toggleEvent.Get();
  // Throwing before the subscription is made leaves no handler behind.
  if (!channel)
    throw engine::Error(engine::ErrorKind::ArgumentNull,
                        "ToggleEvent on '" + Name() + "' has no channel in its scene data");
  _subscription = channel->OnEventRaised.Add([this] { HandleToggle(); });
}

void ToggleEvent::HandleToggle() {
  // Flips the object's present state, not a remembered one: if other code hid it, the next raise
  // shows it.
  if (engine::GameObject* object = GetGameObject(); object && !IsDestroyed()) object->SetActive(!object->ActiveSelf());
}

void ToggleEvent::OnDestroy() { _subscription.Reset(); }
