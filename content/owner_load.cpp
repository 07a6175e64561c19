#include "content/owner_load.h"

#include <vector>

#include "content/asset_loader.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/transform.h"

namespace {

// The pooled objects below `root`, nearest first: what is below one of
// them goes with it and is not listed.
void CollectPooled(engine::Transform* root, std::vector<engine::Ref<engine::GameObject>>& out) {
  for (engine::Transform* child : root->Children()) {
    if (!child) continue;
    engine::GameObject* object = child->GetGameObject();
    if (object && object->GetComponent<PoolReference>()) {
      out.emplace_back(object);
    } else {
      CollectPooled(child, out);
    }
  }
}

}  // namespace

void GiveBackNestedPooled(engine::GameObject* root) {
  if (!root) return;
  std::vector<engine::Ref<engine::GameObject>> nested;
  CollectPooled(root->GetTransform(), nested);
  // Collected first: giving back moves objects out of the walked tree.
  for (const engine::Ref<engine::GameObject>& object : nested) GiveBackToPool(object.Get());
}

void GiveBackToPool(engine::GameObject* instance) {
  if (!instance) return;
  GiveBackNestedPooled(instance);
  PoolManager::Despawn(instance);
}

void SendOwnerLoad(std::shared_ptr<AssetLoaderData> request) { AssetLoader::LoadGameObject(std::move(request)); }
