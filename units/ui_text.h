#pragma once
// UIText: a label of the older widget screens that can take its text from
// the text table by id. Id 0 and -1 mean no id: the label is left alone.
// With an id the label shows the text while the component is enabled and
// is emptied while it is disabled; a language change reads the text again.
// The text table of this client holds no texts, so labels keep the text the
// screen was made with. Main thread only.
//
// Template fields: "ID", "Text" (a TextLabel; default: the object's own
// unless "UseExternalText"), "UseExternalText".

#include <cstdint>
#include <string>

#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/presentation/widgets.h"

class UIText : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<UIText>& type) {
    type.Field("ID", &UIText::ID).Field("Text", &UIText::Text).Field("UseExternalText", &UIText::UseExternalText);
  }

  bool IsValid() const noexcept { return ID != 0 && ID != -1; }
  // The label shows the text (written only when it differs).
  void Assign();
  // The label is emptied.
  void Unassign();
  void HandleChangeLanguage();
  void SetTextId(std::int32_t id);
  const std::string& CurrentText() const noexcept { return _text; }

  std::int32_t ID = 0;
  engine::Ref<engine::TextLabel> Text;
  bool UseExternalText = false;

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  std::string _text;
  engine::Subscription _languageChanged;
};
