#include "core/core_components.h"

#include "core/scene_markers.h"
#include "core/screenshot_simple.h"
#include "core/pool_manager.h"
#include "core/event_channels.h"
#include "core/scene_loader.h"
#include "core/platform_content.h"
#include "engine/objects/component_type.h"

void RegisterCoreComponents() {
  engine::ComponentTypes::Register<ButtonQuest>("ButtonQuest");
  engine::ComponentTypes::Register<FontMaker>("FontMaker");
  engine::ComponentTypes::Register<ScreenshotSimple>("ScreenshotSimple");
  engine::ComponentTypes::Register<PoolReference>("PoolReference");
  engine::ComponentTypes::Register<SwitchEvent>("SwitchEvent");
  engine::ComponentTypes::Register<ToggleEvent>("ToggleEvent");
  engine::ComponentTypes::Register<SceneLoader>("SceneLoader");
  engine::ComponentTypes::Register<PlatformContent>("PlatformContent");
  // Templates name the platforms ("Android") or give the mask as a number.
  engine::RegisterEnum<PlatformMask>({{"None", PlatformMask::None},
                                      {"Desktop", PlatformMask::Desktop},
                                      {"Android", PlatformMask::Android},
                                      {"iOS", PlatformMask::iOS},
                                      {"WebGL", PlatformMask::WebGL},
                                      {"Editor", PlatformMask::Editor}},
                                     true);
}
