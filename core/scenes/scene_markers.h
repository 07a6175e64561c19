/*
 * Declares two components that only hold data: ButtonQuest adds nothing to its base, and FontMaker
 * describes a label reference and a language.
 */
#pragma once
// Scene components without behaviour that scene data refers to.

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/platform/device.h"
#include "engine/objects/ref.h"
#include "engine/presentation/widgets.h"

class ButtonQuest : public engine::Component {};

class FontMaker : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<FontMaker>& type) {
    type.Field("_text", &FontMaker::_text).Field("_language", &FontMaker::_language);
  }

 private:
  engine::Ref<engine::TextLabel> _text;
  // English holds until the described field is given another value.
  engine::SystemLanguage _language = engine::SystemLanguage::English;
};
