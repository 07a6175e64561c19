#pragma once
// Where the scene base hands the page's sound requests. The audio manager's
// request entry (AudioManager::PlayClip) is not there yet; until it is, the
// program installs it here. Without a player a request does nothing, as
// when no audio manager exists.

#include <functional>

#include "core/event_channels.h"
#include "engine/event.h"

class CommonSceneAudio {
 public:
  using Player = std::function<void(const AudioEventData&)>;

  static void PlayClip(const AudioEventData& request);
  // Replaces the player for this run; dropping the token removes it.
  [[nodiscard]] static engine::Subscription SetPlayer(Player player);
  static bool HasPlayer();
};
