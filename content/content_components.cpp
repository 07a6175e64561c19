/*
 * Registers AssetLoader with the engine's component types under the name "AssetLoader".
 */
#include "content/content_components.h"

#include "content/asset_loader.h"
#include "engine/objects/component_type.h"

void RegisterContentComponents() {
  engine::ComponentTypes::Register<AssetLoader>("AssetLoader");
}
