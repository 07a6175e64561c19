/*
 * Asks the platform layer on every call, so a later attached application is noticed.
 */
#include "core/report/windows_util.h"

#include "core/config/platform_access.h"
#include "engine/platform/application.h"

std::string WindowsUtil::GetWindowName() {
  const engine::Application* app = PlatformAccess::GetApplication();
  return app ? app->ProductName() : std::string();
}
