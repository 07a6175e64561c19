#pragma once
// The controllers of character select and character create, and the
// class-change preview. The pages list the characters, run the creation
// form and send the player's choices to the game server themselves; the
// scenes show the chosen character as a 3D preview behind the page, open
// the gameplay scene when the server confirms the choice, return to the
// login scene when the game-server link drops, and report focus and pause.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "shell/common_scene.h"

class InPacket;
class WorldPlayer;
namespace engine {
class Camera;
}

// Drop, focus and pause, shared by character select and create.
class CharacterSceneBase : public CommonScene {
 public:
  // Game-server packets 50 and 51: one byte, 1 or 0.
  static constexpr std::uint16_t APPLICATION_FOCUS = 50;
  static constexpr std::uint16_t APPLICATION_PAUSE = 51;

  void HandleGameServerDisconnect() override;
  void HandleApplicationFocus(bool focused);
  void HandleApplicationPause(bool paused);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  void SendState(std::uint16_t code, bool value);
  engine::SubscriptionSet _application;
};

class CharacterSelectScene : public CharacterSceneBase {
 public:
  static inline const glm::vec3 DEFAULT_PLAYER_POSITION{0.0f, -0.95f, 4.0f};
  static constexpr float PLAYER_DIRECTION = 180.0f;

  static void Describe(engine::TypeBuilder<CharacterSelectScene>& type);

  void HandleCharacterSelect(const std::string& json);
  // Game-server packet 5: the chosen character's world and position.
  void HandleCharacterPlay(InPacket& packet);

  WorldPlayer* Player() const { return _player.Get(); }
  glm::vec3 _playerPosition = DEFAULT_PLAYER_POSITION;

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  bool CreatePlayer();
  engine::Ref<WorldPlayer> _player;
  engine::Subscription _characterPlay;
};

class CharacterCreateScene : public CharacterSceneBase {
 public:
  static void Describe(engine::TypeBuilder<CharacterCreateScene>& type);
};

// Two preview players beside a camera, for the page's class-change screen;
// works in whichever scene holds it, through the scene base's static bridge.
class ChangeClassPreview : public engine::Component {
 public:
  static constexpr float PLAYER_DIRECTION = 150.0f;
  static constexpr float TARGET_DIRECTION = 195.0f;

  static void Describe(engine::TypeBuilder<ChangeClassPreview>& type);

  void HandlePreview(const std::string& json);
  void HandlePreviewTarget(const std::string& json);

  WorldPlayer* Player() const { return _player.Get(); }
  WorldPlayer* TargetPlayer() const { return _targetPlayer.Get(); }
  void SetCamera(engine::Camera* camera);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<WorldPlayer> CreatePlayer(float direction);
  void ApplyPreview(WorldPlayer* player, const std::string& json);

  engine::Ref<engine::Camera> _camera;
  engine::Ref<WorldPlayer> _player;
  engine::Ref<WorldPlayer> _targetPlayer;
  engine::SubscriptionSet _pageEvents;
};
