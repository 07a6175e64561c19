#pragma once
// ExternalURL: the in-client browser. Its own HTML view (not the scene
// controller's) shows the addresses a page asks to open inside the client.
// Only http and https addresses are loaded. The component must sit on an
// active object to listen; its view may start hidden (an inactive child).

#include <string>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/html/html_view.h"
#include "engine/objects/ref.h"
#include "core/events/event_data.h"

class ExternalURL : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<ExternalURL>& type);

  // Shows the object and the view's object and loads the address into the view.
  void HandleOpenURL(const EventData::ZN::OpenURL& record);

  engine::HtmlView* View() const { return _view.Get(); }
  void SetView(engine::HtmlView* view) { _view = engine::Ref<engine::HtmlView>(view); }

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<engine::HtmlView> _view;
  engine::Subscription _onLoadURL;
};
