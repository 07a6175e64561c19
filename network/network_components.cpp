/*
 * Ties three component classes to fixed name strings, so renaming a class leaves the templates
 * working while changing a string breaks them.
 */
#include "network/network_components.h"

#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "network/connect_server_service.h"
#include "engine/objects/component_type.h"

void RegisterNetworkComponents() {
  engine::ComponentTypes::Register<NetworkDispatcher>("NetworkDispatcher");
  engine::ComponentTypes::Register<NetworkManager>("NetworkManager");
  engine::ComponentTypes::Register<ConnectServerService>("ConnectServerService");
}
