/*
 * Passes sound requests to at most one installed player, held in the current engine context.
 */
#include "shell/common_scene_audio.h"

#include "engine/context.h"

namespace {
struct AudioState {
  engine::Event<const AudioEventData&> player;
};
AudioState& State() { return engine::Context::Current().Slot<AudioState>(); }
}  // namespace

void CommonSceneAudio::PlayClip(const AudioEventData& request) { State().player.Raise(request); }

engine::Subscription CommonSceneAudio::SetPlayer(Player player) {
  AudioState& state = State();
  // Clearing first keeps an earlier player from receiving the same request too.
  state.player.Clear();
  return state.player.Add(std::move(player));
}

bool CommonSceneAudio::HasPlayer() { return !State().player.Empty(); }
