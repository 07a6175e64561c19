#pragma once
// ItemManager: item models shown outside a unit's gear (a skill that shows
// the caster's weapon). BuildItem asks for the record's model as the unit's
// gear would (item bundle and path, the record's model name) on behalf of an
// owner held weakly: an owner gone by the time the model arrives gets
// nothing, and the model goes straight back to its pool. The caller's values
// travel with the request in the load record (Params).
//
//   ItemManager::BuildItem(*this, unit.GetEquipmentData(0) ? ... : nullptr,
//       [](SkillWeapon& skill, engine::GameObject* item, AsyncData& data) { skill.Show(item); },
//       {std::any(skillId)});
//
// Main thread only.

#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "content/async_data.h"
#include "content/owner_load.h"
#include "units/equipment_data.h"

class ItemManager {
 public:
  template <typename Owner>
  using Callback = std::function<void(Owner&, engine::GameObject*, AsyncData&)>;

  // Nothing without a record, or for a model name that is not a safe name.
  // Returns the loader's request (null when nothing was asked).
  template <typename Owner>
  static std::shared_ptr<AssetLoaderData> BuildItem(Owner& owner, const std::shared_ptr<const EquipmentData>& record,
                                                    Callback<Owner> callback, const std::vector<std::any>& values) {
    if (!record || !record->HasSafeModelName()) return nullptr;
    auto data = std::make_shared<AsyncData>();
    data->Params = values;
    return OwnerLoad<Owner>::Request(owner, record->Bundle(), record->ItemPath(), record->ModelName, data,
                                     std::move(callback));
  }
};
