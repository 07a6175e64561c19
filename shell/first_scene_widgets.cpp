/*
 * Builds the first scene's widget tree and reads its state back. Build creates the panels hidden
 * under one root, AttachTo then passes them to the update manager with a template for branch
 * buttons, and the query methods inspect whatever the tree holds at that moment. The container of
 * branch buttons starts empty, so captions and presses depend on buttons added to it after Build.
 */
#include "shell/first_scene_widgets.h"

#include <algorithm>
#include <cmath>

#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "shell/update_manager.h"

void ProgressBar::SetFillAmount(float value) noexcept {
  // NaN fails both comparisons in std::clamp and would pass through unchanged, so it becomes 0
  // first. Otherwise 1.7 is stored as 1 and -0.2 as 0.
  if (std::isnan(value)) value = 0.0f;
  _fillAmount = std::clamp(value, 0.0f, 1.0f);
}

void ProgressBar::Describe(engine::TypeBuilder<ProgressBar>& type) {
  engine::Graphic::Describe(type);
  type.Field("_fillAmount", &ProgressBar::_fillAmount);
}

bool FirstSceneButton::Press() {
  // A refused press returns before any action runs. An accepted one returns true even when no
  // click action has been added.
  if (!_interactable || !IsActiveAndEnabled()) return false;
  _onClick.Raise();
  return true;
}

engine::Subscription FirstSceneButton::AddClick(std::function<void()> action) { return _onClick.Add(std::move(action)); }

void FirstSceneButton::Describe(engine::TypeBuilder<FirstSceneButton>& type) {
  type.Field("_interactable", &FirstSceneButton::_interactable);
}

namespace {

engine::GameObject* Child(engine::GameObject* parent, std::string name) {
  engine::GameObject* object = engine::GameObject::Create(std::move(name));
  object->GetTransform()->SetParent(parent->GetTransform(), false);
  return object;
}

}  // namespace

engine::Template FirstSceneWidgets::ButtonTemplate() {
  return engine::Template::Parse("BranchButton", R"({
    "name": "BranchButton",
    "components": [{"type": "FirstSceneButton"}],
    "children": [{"name": "Label", "components": [{"type": "TextLabel"}]}]
  })");
}

FirstSceneWidgets FirstSceneWidgets::Build(engine::Transform* parent, engine::GameObject* uiSystemHost) {
  FirstSceneWidgets w;
  engine::GameObject* root = engine::GameObject::Create("FirstSceneCanvas");
  if (parent) root->GetTransform()->SetParent(parent, false);
  w.Root = root;

  w.Spinner = Child(root, "Spinner");
  w.Spinner->SetActive(false);

  engine::GameObject* download = Child(root, "DownloadContent");
  w.DownloadContent = download;
  w.DownloadText = Child(download, "DownloadText")->AddComponent<engine::TextLabel>();
  w.DownloadProgress = Child(download, "DownloadProgress")->AddComponent<ProgressBar>();
  w.DownloadProgressGlobal = Child(download, "DownloadProgressGlobal")->AddComponent<ProgressBar>();
  // Only the panel is switched off. Its text and bars keep their own active flags, so activating
  // the panel shows them together.
  download->SetActive(false);

  w.ButtonsContent = Child(root, "ButtonsContent");
  w.ButtonsContent->SetActive(false);

  engine::GameObject* newVersion = Child(root, "NewVersionContent");
  w.NewVersionContent = newVersion;
  w.NewVersionText = Child(newVersion, "NewVersionText")->AddComponent<engine::TextLabel>();
  engine::GameObject* button = Child(newVersion, "NewVersionButton");
  w.NewVersionButton = button->AddComponent<FirstSceneButton>();
  w.NewVersionButtonText = Child(button, "Caption")->AddComponent<engine::TextLabel>();
  // While the panel is inactive, pressing its button returns false, since the button is not active
  // in the hierarchy.
  newVersion->SetActive(false);

  // A host passed in is only referenced, not moved under the root, while the fallback is a child
  // of the root and shares its lifetime.
  w.UISystemHost = uiSystemHost ? uiSystemHost : Child(root, "UISystemHost");
  return w;
}

void FirstSceneWidgets::AttachTo(UpdateManager& manager) const {
  manager.SetSpinnerObject(Spinner.Get());
  manager.SetDownloadWidgets(DownloadContent.Get(), DownloadText.Get(), DownloadProgress.Get(),
                             DownloadProgressGlobal.Get());
  manager.SetButtonsContent(ButtonsContent.Get(), ButtonTemplate());
  manager.SetNewVersionWidgets(NewVersionContent.Get(), NewVersionText.Get(), NewVersionButton.Get(),
                               NewVersionButtonText.Get());
  manager.SetUISystemHost(UISystemHost.Get());
}

std::vector<FirstSceneButton*> FirstSceneWidgets::BranchButtons() const {
  std::vector<FirstSceneButton*> buttons;
  engine::GameObject* container = ButtonsContent.Get();
  if (!container) return buttons;
  for (engine::Transform* child : container->GetTransform()->Children()) {
    // A destroyed child can still be listed here. Without this check, replacing two buttons with
    // three could report five.
    if (child->GetGameObject()->IsDestroyed()) continue;
    // Looks only at the container's direct children, so the button component must sit on the top
    // object of the template.
    if (auto* button = child->GetGameObject()->GetComponent<FirstSceneButton>()) buttons.push_back(button);
  }
  return buttons;
}

std::vector<std::string> FirstSceneWidgets::BranchCaptions() const {
  std::vector<std::string> captions;
  for (FirstSceneButton* button : BranchButtons()) {
    // The label sits on a child object, and true includes inactive ones. A button without a label
    // adds an empty string, so captions keep the same indexes as BranchButtons.
    auto* label = button->GetGameObject()->GetComponentInChildren<engine::TextLabel>(true);
    captions.push_back(label ? label->Text() : std::string());
  }
  return captions;
}

namespace {
// Reads the object's own flag, so a panel can count as shown under an inactive parent. An empty
// reference counts as hidden.
bool Shown(const engine::Ref<engine::GameObject>& object) { return object && object->ActiveSelf(); }
}  // namespace

bool FirstSceneWidgets::SpinnerShown() const { return Shown(Spinner); }
bool FirstSceneWidgets::DownloadShown() const { return Shown(DownloadContent); }
bool FirstSceneWidgets::ButtonsShown() const { return Shown(ButtonsContent); }
bool FirstSceneWidgets::NewVersionShown() const { return Shown(NewVersionContent); }
