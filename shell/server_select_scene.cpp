/*
 * Adds no fields: the type's description is the scene base's.
 */
#include "shell/server_select_scene.h"

#include "engine/objects/component_type.h"

void ServerSelectScene::Describe(engine::TypeBuilder<ServerSelectScene>& type) { CommonScene::Describe(type); }
