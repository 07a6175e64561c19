#pragma once
// ServerSelectScene: the controller of the server-select scene, the first
// interactive scene when the update data enables server selection. The page
// lists the servers and talks to the connect server through the scene base's
// relays; it moves on with the base's scene-change request once a server is
// chosen. There is no game-server link in this scene (loading it closes
// one), so a drop notice sends the player nowhere.

#include "shell/common_scene.h"

class ServerSelectScene : public CommonScene {
 public:
  static void Describe(engine::TypeBuilder<ServerSelectScene>& type);
};
