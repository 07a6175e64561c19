#pragma once
// PageServices: the services a scene controller offers its page, bound on
// the controller's page bridge when it wakes: scene change requests, quit,
// reading and writing the user settings, exception reports, the page's key-
// value store, sounds, opening addresses, and the language and mobile-
// interface notices that follow setting changes. The controller
// (CommonScene) owns it and keeps these operations under its own names.
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SettingsData;
class CommonScene;

class PageServices {
 public:
  explicit PageServices(CommonScene& scene) : _scene(scene) {}
  PageServices(const PageServices&) = delete;
  PageServices& operator=(const PageServices&) = delete;

  // Binds the services' page events on the controller's bridge, in order.
  void RegisterEvents();

  void HandleLoadSceneRequest(const std::string& text);
  void HandleExitRequest();
  void HandleSavedSettingsRequest();
  void HandleUpdateSettingsRequest(const std::string& text);
  void HandleExceptionRequest(const std::string& text);
  void HandleDataUpdateRequest(const std::string& text);
  void HandleDataRequest(const std::string& text);
  void HandlePlaySound(const std::string& text);
  void HandleOpenURL(const std::string& text);
  void HandleSettingValueChanged(const SettingsData& setting);
  void DisplayLoader(bool value);
  // Game-server packet 399 and connect-server packet 24 with the language,
  // then the page's language notice.
  void SendLanguage();

  // A decimal 32-bit integer with optional surrounding white space and sign.
  static std::optional<std::int32_t> ParseSceneId(std::string_view text);

 private:
  CommonScene& _scene;
};
