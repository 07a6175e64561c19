// The older widget screens' text labels and tooltips.

#include <gtest/gtest.h>

#include <string>

#include "core/events/event_channels.h"
#include "core/util/text_manager.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/presentation/widgets.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"
#include "units/ui_text.h"
#include "units/ui_tooltip.h"

namespace {

// The object is returned inactive so that a test can add UIText and set its ID before the first
// enable. The caller has to activate it.
engine::TextLabel* Label(const char* name, const char* text) {
  engine::GameObject* go = engine::GameObject::Create(name);
  go->SetActive(false);
  auto* label = go->AddComponent<engine::TextLabel>();
  label->SetText(text);
  return label;
}

TEST(UITextLabel, WithoutAnIdTheLabelIsLeftAloneWithOneItFollowsTheEnableState) {
  testkit::TestEngine engine;
  // Both 0 and -1 mean that there is no id. Disabling the component and raising a language change
  // would touch a label that has one, so the unchanged text shows that such a label is ignored.
  for (int noId : {0, -1}) {
    engine::TextLabel* label = Label("Plain", "Authored");
    auto* text = label->GetGameObject()->AddComponent<UIText>();
    text->ID = noId;
    label->GetGameObject()->SetActive(true);
    text->SetEnabled(false);
    LanguageManager::OnChangeLanguage().Raise();
    EXPECT_EQ(label->Text(), "Authored") << noId;
  }

  engine::TextLabel* label = Label("WithId", "Authored");
  auto* text = label->GetGameObject()->AddComponent<UIText>();
  text->ID = 5;
  label->GetGameObject()->SetActive(true);
  EXPECT_EQ(label->Text(), "Authored");  // the table has no text 5: the authored one stays
  // The count is taken after activation, so later checks measure just the writes that follow.
  const int writes = label->TextChanges();
  text->SetEnabled(false);
  EXPECT_EQ(label->Text(), "");
  text->SetEnabled(true);
  EXPECT_EQ(label->Text(), "Authored");
  LanguageManager::OnChangeLanguage().Raise();
  // The two writes are the clearing on disable and the restoring on enable. The language change
  // finds the text already in place and adds none.
  EXPECT_EQ(label->TextChanges(), writes + 2);  // same text: not written again
  // Inactive, a language change does not write.
  label->GetGameObject()->SetActive(false);
  LanguageManager::OnChangeLanguage().Raise();
  EXPECT_EQ(label->Text(), "");
}

// The screen: a tooltip manager with its tooltip object, and two widgets.
class ToolTips : public ::testing::Test {
 protected:
  // The channel asset is created before the screen is instantiated, because the manager's
  // _displayEvent field refers to it by the name "Tooltip". Tip serves both as the text label and
  // as the object to show or hide, and it starts inactive.
  void SetUp() override {
    channel = engine::Assets().Create<ToolTipEvent>("Tooltip");
    const engine::Template screen = engine::Template::Parse("Screen", R"({
      "name": "Screen",
      "components": [{"type": "UIToolTipManager", "fields": {
        "_displayEvent": "Tooltip", "_text": {"ref": "Tip"}, "_toolTipObject": {"ref": "Tip"}}}],
      "children": [
        {"name": "Tip", "active": false, "components": [{"type": "TextLabel"}]},
        {"name": "Sword", "components": [{"type": "ToolTipAttachment", "fields": {"TextID": 7}}]},
        {"name": "Shield", "components": [{"type": "ToolTipAttachment"}]}
      ]})");
    root = screen.Instantiate();
    tip = root->GetTransform()->Find("Tip")->GetGameObject();
    sword = root->GetTransform()->Find("Sword");
    shield = root->GetTransform()->Find("Shield");
    manager = root->GetComponent<UIToolTipManager>();
  }
  std::string TipText() const { return tip->GetComponent<engine::TextLabel>()->Text(); }

  // The engine is a member, so it exists before SetUp runs and lasts for the whole test. The
  // pointers below own nothing.
  testkit::TestEngine engine;
  ToolTipEvent* channel = nullptr;
  engine::GameObject* root = nullptr;
  engine::GameObject* tip = nullptr;
  engine::Transform* sword = nullptr;
  engine::Transform* shield = nullptr;
  UIToolTipManager* manager = nullptr;
};

TEST_F(ToolTips, OneOwnerAtATimeAndOnlyTheOwnerHidesIt) {
  ASSERT_EQ(UIToolTipManager::StaticDisplayEvent(), channel);
  UIToolTipManager::Display(sword, "Sharp", false);
  EXPECT_TRUE(tip->ActiveSelf());
  EXPECT_EQ(TipText(), "Sharp");
  EXPECT_EQ(manager->CurrentParent(), sword);

  // Hide names the widget that asks. A widget that has lost the tooltip, or has not had it, cannot
  // close the one another widget is showing.
  UIToolTipManager::Hide(shield);  // not the owner
  EXPECT_TRUE(tip->ActiveSelf());
  UIToolTipManager::Display(shield, "Sturdy", false);  // replaces it
  EXPECT_EQ(manager->CurrentParent(), shield);
  EXPECT_EQ(TipText(), "Sturdy");
  UIToolTipManager::Hide(shield);
  EXPECT_FALSE(tip->ActiveSelf());
  EXPECT_EQ(TipText(), "");
  EXPECT_EQ(manager->CurrentParent(), nullptr);

  // An attachment shows its text id's text; without an id it shows nothing.
  shield->GetGameObject()->GetComponent<ToolTipAttachment>()->CreateToolTip();
  // Shield has no TextID in the template, so its request leaves the tooltip closed.
  EXPECT_FALSE(tip->ActiveSelf());
  sword->GetGameObject()->GetComponent<ToolTipAttachment>()->CreateToolTip();
  EXPECT_TRUE(tip->ActiveSelf());
  // The expected text is asked from TextManager and not written out, so the check does not depend
  // on what the text table holds for 7.
  EXPECT_EQ(TipText(), TextManager::GetText(7));
}

TEST_F(ToolTips, TheTooltipGoesWithinAFrameOfItsOwnerAndNothingShowsWithoutAManager) {
  UIToolTipManager::Display(sword, "Sharp", false);
  sword->GetGameObject()->SetActive(false);
  // Deactivating the owner does not call the manager, so the tooltip is still up at this point.
  // The manager notices during the next frame and hides it.
  EXPECT_TRUE(tip->ActiveSelf());
  engine.pump.Frame();
  EXPECT_FALSE(tip->ActiveSelf());

  engine::Destroy(root);
  engine.pump.Frame();
  // The static channel must be cleared along with the manager, since Display and Hide are static
  // and can still be called afterwards.
  EXPECT_EQ(UIToolTipManager::StaticDisplayEvent(), nullptr);
  int heard = 0;
  // The channel asset outlives the destroyed screen, so the test can listen on it directly. A
  // count of 0 shows that both calls stop before raising the event, and that null arguments do no
  // harm.
  auto sub = channel->OnEventRaised.Add([&](ToolTipEventData) { ++heard; });
  UIToolTipManager::Display(nullptr, "Ignored", false);
  UIToolTipManager::Hide(nullptr);
  EXPECT_EQ(heard, 0);
}

}  // namespace
