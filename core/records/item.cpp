#include "core/records/item.h"

// Item::Get is constexpr; this unit keeps the build's one-file-per-class layout.
static_assert(Item::Get(13, 5) == 6661);
static_assert(Item::Get(0x80, 1) == 1);
