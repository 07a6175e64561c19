/*
 * Ties component classes to text names in the engine's type registry and gives the PlatformMask
 * values their own names. It creates no component; it has to run before anything looks these types
 * up by name.
 */
#include "core/core_components.h"

#include "core/scenes/scene_markers.h"
#include "core/scenes/screenshot_simple.h"
#include "core/scenes/pool_manager.h"
#include "core/events/event_channels.h"
#include "core/scenes/scene_loader.h"
#include "core/scenes/platform_content.h"
#include "engine/objects/component_type.h"

// The strings are lookup keys, separate from the C++ identifiers: a class can be renamed freely,
// but data that uses an old string no longer matches once the string changes. The mask spells
// "iOS", unlike the "IOS" of PlatformTypeName.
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
