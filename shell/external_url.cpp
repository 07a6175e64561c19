#include "shell/external_url.h"

#include "core/report/logger.h"
#include "engine/platform/application.h"
#include "engine/objects/game_object.h"
#include "shell/common_scene.h"

void ExternalURL::Describe(engine::TypeBuilder<ExternalURL>& type) { type.Field("_view", &ExternalURL::_view); }

void ExternalURL::Awake() {
  if (!_view) {
    if (auto* view = GetComponentInChildren<engine::HtmlView>(true)) _view = engine::Ref<engine::HtmlView>(view);
  }
  _onLoadURL = CommonScene::OnLoadURL().Add([this](const EventData::ZN::OpenURL& record) { HandleOpenURL(record); });
}

void ExternalURL::OnDestroy() { _onLoadURL.Reset(); }

void ExternalURL::HandleOpenURL(const EventData::ZN::OpenURL& record) {
  try {
    // The page chooses the address: web addresses only, so a page cannot
    // point the in-client view at local files or other schemes.
    const engine::WebAddress address = engine::WebAddress::Parse(record.url.value_or(""));
    GetGameObject()->SetActive(true);
    engine::HtmlView* view = _view.Get();
    if (!view) return;
    // Loads now when the native view exists, else as soon as the view shows.
    view->SetUrl(address.Text);
    view->GetGameObject()->SetActive(true);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}
