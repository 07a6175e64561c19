#include "core/scenes/scene_markers.h"
