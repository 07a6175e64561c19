/*
 * Keeps a text in _text and moves it to or from the label: Awake chooses it, enabling writes it,
 * and disabling clears the label without losing it.
 */
#include "units/ui_text.h"

#include "core/util/text_manager.h"
#include "engine/objects/game_object.h"

void UIText::Awake() {
  if (!UseExternalText && !Text) Text = engine::Ref<engine::TextLabel>(GetComponent<engine::TextLabel>());
  if (!IsValid() || !Text) return;
  _text = Text->Text();
  // An id missing from the table leaves the label's own text in _text.
  if (TextManager::IsText(ID)) _text = TextManager::GetText(ID);
  _languageChanged = LanguageManager::OnChangeLanguage().Add([this] { HandleChangeLanguage(); });
}

void UIText::OnEnable() {
  if (IsValid()) Assign();
}

void UIText::OnDisable() {
  if (IsValid()) Unassign();
}

void UIText::OnDestroy() { _languageChanged = {}; }

void UIText::Assign() {
  engine::TextLabel* label = Text.Get();
  if (label && label->Text() != _text) label->SetText(_text);
}

void UIText::Unassign() {
  if (engine::TextLabel* label = Text.Get()) label->SetText(std::string());
}

void UIText::HandleChangeLanguage() {
  if (TextManager::IsText(ID)) _text = TextManager::GetText(ID);
  // An inactive label is not written; OnEnable writes the new text later.
  if (GetGameObject()->ActiveInHierarchy() && IsValid()) Assign();
}

void UIText::SetTextId(std::int32_t id) {
  ID = id;
  HandleChangeLanguage();
}
