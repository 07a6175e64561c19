#pragma once
// LootObject: the component on a ground item's model; clicks find the model
// on the units layer and ask the loot manager for the item of this index.

#include <cstdint>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

class LootObject : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<LootObject>& type) { type.Field("_index", &LootObject::_index); }

  std::uint32_t Index() const noexcept { return _index; }
  void SetIndex(std::uint32_t index) noexcept { _index = index; }

 private:
  std::uint32_t _index = 0;
};
