#include "core/scene_markers.h"

ENGINE_REGISTER_COMPONENT(ButtonQuest)
ENGINE_REGISTER_COMPONENT(FontMaker)
