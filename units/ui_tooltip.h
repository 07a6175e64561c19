#pragma once
// Tooltips of the older widget screens. One UIToolTipManager at a time is
// live (the last one created); it listens to its ToolTipEvent channel and
// shows at most one tooltip, owned by one widget rectangle: showing another
// replaces it, hiding through a rectangle that is not the owner does
// nothing, and the tooltip goes once its owner is no longer active. The
// manager does not place the tooltip; the screen does. Requests while no
// manager is live are ignored. ToolTipAttachment and UIToolTip are the
// widget-side pieces a screen wires to its events. Main thread only.
//
// Template fields: UIToolTipManager "_displayEvent" (a ToolTipEvent data
// asset), "_text" (TextLabel), "_toolTipObject"; ToolTipAttachment
// "_rectangle" (default: its own object), "TextID"; UIToolTip "TextID",
// "IsPointerEnter", "IsPointerDown".

#include <cstdint>
#include <string>

#include "core/events/event_channels.h"
#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"
#include "engine/presentation/widgets.h"

class UIToolTipManager : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<UIToolTipManager>& type) {
    type.Field("_displayEvent", &UIToolTipManager::_displayEvent)
        .Field("_text", &UIToolTipManager::_text)
        .Field("_toolTipObject", &UIToolTipManager::_toolTipObject);
  }

  // Raises the live manager's channel; nothing without one.
  static void Display(engine::Transform* rectangle, std::string text, bool isMiniMap);
  static void Display(engine::Transform* rectangle, std::int32_t textId);
  static void Hide(engine::Transform* rectangle);
  // The channel of the live manager, or null.
  static ToolTipEvent* StaticDisplayEvent();

  void HandleDisplay(const ToolTipEventData& data);
  void CreateToolTip(engine::Transform* parent, bool useInMinimap);
  void DestroyToolTip();
  // Only when `parent` owns the tooltip shown.
  void DestroyToolTip(engine::Transform* parent);
  engine::Transform* CurrentParent() const noexcept { return _currentParent.Get(); }

 protected:
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  engine::Ref<ToolTipEvent> _displayEvent;
  engine::Ref<engine::TextLabel> _text;
  engine::Ref<engine::GameObject> _toolTipObject;
  engine::Ref<engine::Transform> _currentParent;
  engine::Subscription _listening;
};

class ToolTipAttachment : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<ToolTipAttachment>& type) {
    type.Field("_rectangle", &ToolTipAttachment::_rectangle)
        .Field("TextID", &ToolTipAttachment::TextID)
        .Method("CreateToolTip", &ToolTipAttachment::CreateToolTip);
  }
  // Shows the text of TextID over this widget; nothing for -1.
  void CreateToolTip();

  std::int32_t TextID = -1;

 protected:
  void Awake() override;

 private:
  engine::Ref<engine::Transform> _rectangle;
};

class UIToolTip : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<UIToolTip>& type) {
    type.Field("TextID", &UIToolTip::TextID)
        .Field("IsPointerEnter", &UIToolTip::IsPointerEnter)
        .Field("IsPointerDown", &UIToolTip::IsPointerDown);
  }
  engine::Transform* Rectangle() const noexcept { return _rectangle.Get(); }

  std::int32_t TextID = 0;
  bool IsPointerEnter = true;
  bool IsPointerDown = true;

 protected:
  void Awake() override { _rectangle = engine::Ref<engine::Transform>(GetTransform()); }

 private:
  engine::Ref<engine::Transform> _rectangle;
};
