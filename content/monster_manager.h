#pragma once
// MonsterManager: the monster tables of the bundle "database" (models,
// scales, effects, sounds); a shared manager kept as a data asset, made on
// first use. Init (called by the boot once the bundle is loaded, after
// DatabaseManager::Load) reloads MonsterModel, MonsterScale, MonsterEffect
// and MonsterSound in that order, under the same failure rule: a table that
// fails keeps what it read, is reported and drops the bundle.
//
// The lookups are static and answer with their fallback values while no
// manager exists (shutdown). Main thread only.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "content/monster_records.h"
#include "core/util/singleton.h"

class MonsterManager : public SingletonScriptable<MonsterManager> {
 public:
  static constexpr std::string_view MONSTER_MODEL_TABLE = "MonsterModel";
  static constexpr std::string_view MONSTER_SCALE_TABLE = "MonsterScale";
  static constexpr std::string_view MONSTER_EFFECT_TABLE = "MonsterEffect";
  static constexpr std::string_view MONSTER_SOUND_TABLE = "MonsterSound";
  static constexpr std::string_view EFFECT_PREFIX = "Effect_";

  MonsterManager();

  // Reloads the four tables from scratch.
  void Init() override;

  // The model of a monster; the id itself when not listed.
  static std::uint16_t GetModel(std::uint16_t id);
  // The scale of a monster; 1 when not listed.
  static float GetScale(std::uint16_t id);
  // Every effect of the monster, and every effect of its model marked common
  // to the model, in table order.
  static std::vector<MonsterEffect> GetEffects(std::uint16_t id, std::uint16_t model);
  // The model's sounds, or null. Good until the next Init.
  static const MonsterSound* GetSoundData(std::uint16_t model);

  // Plays the file at `id` of the list (a random one when `id` is negative
  // or past the end) with AudioManager::PlayClip; nothing for no list or an
  // empty one.
  static void PlayCommonSound(const std::vector<std::string>* list, std::int32_t id);
  // A random move sound of the model, if it has any.
  static void PlayMoveSound(std::uint16_t model);

  // Re-seeds the generator behind the random choices (tests).
  void SeedRandom(std::uint32_t seed) { _random.seed(seed); }

  std::size_t ModelCount() const { return _monsterModel.size(); }
  std::size_t ScaleCount() const { return _monsterScale.size(); }
  std::size_t EffectCount() const { return _monsterEffect.size(); }
  std::size_t SoundCount() const { return _monsterSound.size(); }

 private:
  void LoadMonsterModel();
  void LoadMonsterScale();
  void LoadMonsterEffect();
  void LoadMonsterSound();

  std::map<std::uint16_t, MonsterModel> _monsterModel;
  std::map<std::uint16_t, MonsterScale> _monsterScale;
  std::vector<MonsterEffect> _monsterEffect;
  std::map<std::uint16_t, MonsterSound> _monsterSound;
  std::mt19937 _random;
};
