#include "core/platform_content.h"

#include "engine/component_type.h"
#include "engine/game_object.h"

namespace {
// Templates name the platforms ("Android") or give the mask as a number.
const bool PLATFORM_MASK_NAMES = [] {
  engine::RegisterEnum<PlatformMask>({{"None", PlatformMask::None},
                                      {"Desktop", PlatformMask::Desktop},
                                      {"Android", PlatformMask::Android},
                                      {"iOS", PlatformMask::iOS},
                                      {"WebGL", PlatformMask::WebGL},
                                      {"Editor", PlatformMask::Editor}},
                                     true);
  return true;
}();
}  // namespace

ENGINE_REGISTER_COMPONENT(PlatformContent);

void PlatformContent::Describe(engine::TypeBuilder<PlatformContent>& type) {
  type.Field("_platforms", &PlatformContent::_platforms);
}

void PlatformContent::Awake() {
  // The client is always playing: there is no authoring tool around it.
  if (!HasPlatform(_platforms, RUNNING_PLATFORM)) engine::Destroy(GetGameObject());
}
