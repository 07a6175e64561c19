/*
 * Hands PageEvents two callbacks that forward to CommonScene's static calls, then enters the
 * component classes in ComponentTypes, each under a string equal to its class name. The callbacks
 * capture nothing, so they are tied to no particular scene object.
 */
#include "shell/shell_components.h"

#include "shell/common_scene.h"
#include "shell/external_url.h"
#include "shell/login_scene.h"
#include "shell/power_save_camera_controller.h"
#include "shell/update_manager.h"
#include "shell/character_select_scene.h"
#include "shell/first_scene_widgets.h"
#include "shell/server_select_scene.h"
#include "shell/world_scene.h"
#include "shell/input_handler.h"
#include "core/events/page_events.h"
#include "engine/objects/component_type.h"

void RegisterShellComponents() {
  // Folders below this one reach the page through the scene base.
  PageEvents::Bridge bridge;
  // The handler is moved into the scene base's own handler type. The caller's lifetime set is
  // passed through by reference, so the bridge lambda keeps no subscription itself.
  bridge.registerForEvent = [](std::string_view name, PageEvents::Handler handler, engine::SubscriptionSet& lifetime) {
    CommonScene::RegisterForEventExternal(name, CommonScene::Handler(std::move(handler)), lifetime);
  };
  bridge.triggerEvent = [](std::string_view name, std::string_view payload) {
    CommonScene::TriggerEventExternal(name, payload);
  };
  PageEvents::Serve(bridge);

  // Templates refer to the string, not the C++ type: when a class is renamed, its string has to
  // stay, or templates that use it no longer match.
  engine::ComponentTypes::Register<CommonScene>("CommonScene");
  engine::ComponentTypes::Register<HtmlViewUpdater>("HtmlViewUpdater");
  engine::ComponentTypes::Register<ExternalURL>("ExternalURL");
  engine::ComponentTypes::Register<LoginScene>("LoginScene");
  engine::ComponentTypes::Register<UpdateManager>("UpdateManager");
  engine::ComponentTypes::Register<CharacterSelectScene>("CharacterSelectScene");
  engine::ComponentTypes::Register<CharacterCreateScene>("CharacterCreateScene");
  engine::ComponentTypes::Register<ServerSelectScene>("ServerSelectScene");
  engine::ComponentTypes::Register<WorldScene>("WorldScene");
  engine::ComponentTypes::Register<InputHandler>("InputHandler");
  engine::ComponentTypes::Register<CursorHandler>("CursorHandler");
  engine::ComponentTypes::Register<PowerSaveCameraController>("PowerSaveCameraController");
  engine::ComponentTypes::Register<ChangeClassPreview>("ChangeClassPreview");
  engine::ComponentTypes::Register<ProgressBar>("ProgressBar");
  engine::ComponentTypes::Register<FirstSceneButton>("FirstSceneButton");
}
