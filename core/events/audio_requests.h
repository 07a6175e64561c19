#pragma once
// Where requests to play a clip go from folders below the audio manager
// (the page's sounds through the scene base, monster sounds): to the one
// player installed for the run. Without a player a request does nothing, as
// when no audio manager exists.

#include <functional>

#include "core/events/event_channels.h"
#include "engine/base/event.h"

class AudioRequests {
 public:
  using Player = std::function<void(const AudioEventData&)>;

  static void PlayClip(const AudioEventData& request);
  // Replaces the player for this run; dropping the token removes it.
  [[nodiscard]] static engine::Subscription SetPlayer(Player player);
  static bool HasPlayer();
};
