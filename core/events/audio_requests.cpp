/*
 * Forwards clip requests to the player kept in the current context's slot, so each context has its
 * own.
 */
#include "core/events/audio_requests.h"

#include "engine/objects/context.h"

namespace {
struct AudioState {
  engine::Event<const AudioEventData&> player;
};
AudioState& State() { return engine::Context::Current().Slot<AudioState>(); }
}  // namespace

void AudioRequests::PlayClip(const AudioEventData& request) { State().player.Raise(request); }

engine::Subscription AudioRequests::SetPlayer(Player player) {
  AudioState& state = State();
  // Add alone would append a second player beside the old one.
  state.player.Clear();
  return state.player.Add(std::move(player));
}

bool AudioRequests::HasPlayer() { return !State().player.Empty(); }
