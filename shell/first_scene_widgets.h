#pragma once
// The first scene's engine-drawn widgets: the spinner, the download panel
// (a text line and two progress bars), the container of branch buttons and
// the new-version panel (a text and a button). Headless, like every widget:
// each keeps the state a backend would draw, tests read it and press buttons.
//
//   ProgressBar      an image filled from 0 to 1
//   FirstSceneButton a button: click actions, an interactable switch
//   FirstSceneWidgets::Build  the whole widget tree, ready to hand to the
//                    update manager (the client's first scene and tests)
//
// Registered for templates as "ProgressBar" and "FirstSceneButton".

#include <functional>
#include <string>

#include "engine/objects/component.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "engine/scenes/template.h"
#include "engine/presentation/widgets.h"

class UpdateManager;

class ProgressBar : public engine::Image {
 public:
  // 0..1; anything outside (and NaN) is clamped.
  float FillAmount() const noexcept { return _fillAmount; }
  void SetFillAmount(float value) noexcept;

  static void Describe(engine::TypeBuilder<ProgressBar>& type);

 private:
  float _fillAmount = 0.0f;
};

class FirstSceneButton : public engine::Component {
 public:
  bool Interactable() const noexcept { return _interactable; }
  void SetInteractable(bool value) noexcept { _interactable = value; }

  // A press: runs the click actions when the button is interactable and its
  // object is active in the hierarchy. True when the actions ran.
  bool Press();
  // Click actions, run in the order added.
  [[nodiscard]] engine::Subscription AddClick(std::function<void()> action);
  std::size_t ClickCount() const { return _onClick.Count(); }

  static void Describe(engine::TypeBuilder<FirstSceneButton>& type);

 private:
  bool _interactable = true;
  engine::Event<> _onClick;
};

// The widget tree of the first scene. Everything hangs under `Root`; the
// panels start hidden. The widgets belong to the first scene and go with
// it: the update manager then sends its progress to the page. The UI
// system's host must outlive them when the manager does (the UI system and
// its fonts serve every later page), so the first scene passes its own.
struct FirstSceneWidgets {
  engine::Ref<engine::GameObject> Root;
  engine::Ref<engine::GameObject> Spinner;
  engine::Ref<engine::GameObject> DownloadContent;
  engine::Ref<engine::TextLabel> DownloadText;
  engine::Ref<ProgressBar> DownloadProgress;
  engine::Ref<ProgressBar> DownloadProgressGlobal;
  engine::Ref<engine::GameObject> ButtonsContent;
  engine::Ref<engine::GameObject> NewVersionContent;
  engine::Ref<engine::TextLabel> NewVersionText;
  engine::Ref<FirstSceneButton> NewVersionButton;
  engine::Ref<engine::TextLabel> NewVersionButtonText;
  engine::Ref<engine::GameObject> UISystemHost;

  // One branch button: a label and a button among its children.
  static engine::Template ButtonTemplate();
  // Creates the tree (under `parent` when given). `uiSystemHost` becomes
  // UISystemHost; without one the tree holds its own.
  static FirstSceneWidgets Build(engine::Transform* parent = nullptr, engine::GameObject* uiSystemHost = nullptr);
  // Hands every widget and the button template to the update manager.
  void AttachTo(UpdateManager& manager) const;

  // The branch buttons now in the container, in order, and their captions.
  std::vector<FirstSceneButton*> BranchButtons() const;
  std::vector<std::string> BranchCaptions() const;
  bool SpinnerShown() const;
  bool DownloadShown() const;
  bool ButtonsShown() const;
  bool NewVersionShown() const;
};
