/*
 * Loads the monster tables for models, scales, effects and sounds, and answers static lookups from
 * them. The lookups go through Instance and fall back to neutral answers when there is no manager,
 * so callers need no check of their own. Models, scales and effects are keyed by monster id, but
 * sounds by model number, so an id has to pass through GetModel before it is used for a sound.
 * Sounds are picked from a list by PlayCommonSound and leave through the audio request seam.
 */
#include "content/monster_manager.h"

#include "content/table_reader.h"
#include "core/events/event_channels.h"
#include "core/events/audio_requests.h"

namespace {

// AudioManager::PlayClip(name): a clip of the sound bundle family, once, no
// flags, through the run's audio request seam.
void PlayClipByName(const std::string& name) {
  AudioEventData data;
  data.Asset = name;
  AudioRequests::PlayClip(data);
}

}  // namespace

// The generator is seeded once per manager; PlayCommonSound draws its random picks from it.
MonsterManager::MonsterManager() : _random(std::random_device{}()) {}

void MonsterManager::Init() {
  MarkInitialized();
  LoadMonsterModel();
  LoadMonsterScale();
  LoadMonsterEffect();
  LoadMonsterSound();
}

// A monster has exactly one model, so a repeated id is a format error and not a silent choice
// between rows.
void MonsterManager::LoadMonsterModel() {
  _monsterModel.clear();
  FileReader::LoadTable(MONSTER_MODEL_TABLE, [&](LineReader& row) {
    MonsterModel record;
    record.Id = row.GetUInt16();
    record.Model = row.GetUInt16();
    if (!_monsterModel.try_emplace(record.Id, record).second)
      throw TableFormatError("MonsterModel: the monster id " + std::to_string(record.Id) + " is listed twice");
  });
}

// Unlike in the model table, a repeated id is passed over and the first scale stays.
void MonsterManager::LoadMonsterScale() {
  _monsterScale.clear();
  FileReader::LoadTable(MONSTER_SCALE_TABLE, [&](LineReader& row) {
    MonsterScale record;
    record.Id = row.GetUInt16();
    record.Scale = row.GetFloat();
    _monsterScale.try_emplace(record.Id, record);
  });
}

// Kept as a plain list because a monster can have several effects and GetEffects matches a row in
// two ways. Without the clear, a second load would double every effect.
void MonsterManager::LoadMonsterEffect() {
  _monsterEffect.clear();
  FileReader::LoadTable(MONSTER_EFFECT_TABLE, [&](LineReader& row) {
    MonsterEffect record;
    record.Id = row.GetUInt16();
    // The row holds only a number; the effect's name is the prefix followed by that number in
    // decimal.
    record.Effect = std::string(EFFECT_PREFIX) + std::to_string(row.GetInt32());
    record.Node = row.GetString();
    record.DestroyOnDie = row.GetBool();
    record.ModelCommon = row.GetBool();
    record.ApplyOnChild = row.GetBool();
    _monsterEffect.push_back(std::move(record));
  });
}

// A row is a model number followed by any number of kind and file pairs, with a skill number after
// the file for AttackSpecial. For example 12, Idle, a, AttackSpecial, b, 5 gives model 12 the idle
// clip a and the clip b for skill 5. An unknown kind uses up two fields, so one that carried a
// third would shift the pairs after it.
void MonsterManager::LoadMonsterSound() {
  _monsterSound.clear();
  FileReader::LoadTable(MONSTER_SOUND_TABLE, [&](LineReader& row) {
    const std::uint16_t model = row.GetUInt16();
    MonsterSound sound;
    while (!row.IsEmpty()) {
      // Held as a view and compared after the next field is read, so it relies on the row's text
      // staying in place meanwhile.
      const std::string_view kind = row.GetStringView();
      std::string file = row.GetString();
      if (kind == "Idle") {
        sound.Idle.push_back(std::move(file));
      } else if (kind == "Attack") {
        sound.Attack.push_back(std::move(file));
      } else if (kind == "Interrupt") {
        sound.Interrupt.push_back(std::move(file));
      } else if (kind == "Die") {
        sound.Die.push_back(std::move(file));
      } else if (kind == "Move") {
        sound.Move.push_back(std::move(file));
      } else if (kind == "AttackSpecial") {
        const std::int32_t skill = row.GetInt32();
        if (!sound.SpecialAttack.try_emplace(skill, std::move(file)).second)
          throw TableFormatError("MonsterSound: model " + std::to_string(model) + " lists the skill " +
                                 std::to_string(skill) + " twice");
      }
      // Any other kind is read and ignored.
    }
    // All sounds of a model must stand in one row; a second row is refused, not merged.
    if (!_monsterSound.try_emplace(model, std::move(sound)).second)
      throw TableFormatError("MonsterSound: the model id " + std::to_string(model) + " is listed twice");
  });
}

// Without a manager or a row, the monster id itself serves as the model number.
std::uint16_t MonsterManager::GetModel(std::uint16_t id) {
  const MonsterManager* self = Instance();
  if (!self) return id;
  auto it = self->_monsterModel.find(id);
  return it != self->_monsterModel.end() ? it->second.Model : id;
}

float MonsterManager::GetScale(std::uint16_t id) {
  const MonsterManager* self = Instance();
  if (!self) return 1.0f;
  auto it = self->_monsterScale.find(id);
  return it != self->_monsterScale.end() ? it->second.Scale : 1.0f;
}

// Returns copies in table order. For id 20 with model 7, rows of 20 always match, while rows of 7
// match only when marked ModelCommon. A row that meets both conditions is still added once.
std::vector<MonsterEffect> MonsterManager::GetEffects(std::uint16_t id, std::uint16_t model) {
  std::vector<MonsterEffect> effects;
  const MonsterManager* self = Instance();
  if (!self) return effects;
  for (const MonsterEffect& effect : self->_monsterEffect) {
    if (effect.Id == id || (effect.Id == model && effect.ModelCommon)) effects.push_back(effect);
  }
  return effects;
}

// The pointer refers into the sound table and is good only until that table is loaded again. Null
// means no manager or no row for the model.
const MonsterSound* MonsterManager::GetSoundData(std::uint16_t model) {
  const MonsterManager* self = Instance();
  if (!self) return nullptr;
  auto it = self->_monsterSound.find(model);
  return it != self->_monsterSound.end() ? &it->second : nullptr;
}

// Plays the clip at position id, or a random one when id is outside the list. With three clips, 1
// plays the second, while -1 and 3 both pick at random.
void MonsterManager::PlayCommonSound(const std::vector<std::string>* list, std::int32_t id) {
  if (!list || list->empty()) return;
  const auto count = static_cast<std::int64_t>(list->size());
  std::int64_t index = id;
  if (index < 0 || index >= count) {
    // The manager is needed only for its generator, so a position within the list plays even
    // without one.
    MonsterManager* self = Instance();
    if (!self) return;
    // Both bounds are inclusive, hence count - 1; the early return for an empty list keeps the
    // range valid.
    std::uniform_int_distribution<std::int64_t> pick(0, count - 1);
    index = pick(self->_random);
  }
  PlayClipByName((*list)[static_cast<std::size_t>(index)]);
}

void MonsterManager::PlayMoveSound(std::uint16_t model) {
  const MonsterSound* sound = GetSoundData(model);
  if (!sound) return;
  // -1 is never a valid position, so this asks for a random clip; a model without move sounds
  // stays silent.
  PlayCommonSound(&sound->Move, -1);
}
