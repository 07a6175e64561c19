#include "core/scenes/platform_content.h"

#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"

void PlatformContent::Describe(engine::TypeBuilder<PlatformContent>& type) {
  type.Field("_platforms", &PlatformContent::_platforms);
}

void PlatformContent::Awake() {
  // The client is always playing: there is no authoring tool around it.
  if (!HasPlatform(_platforms, RUNNING_PLATFORM)) engine::Destroy(GetGameObject());
}
