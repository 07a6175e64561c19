#include "core/scene_markers.h"
