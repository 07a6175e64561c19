#pragma once
// Row records of the monster tables.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct MonsterModel {
  std::uint16_t Id = 0;
  std::uint16_t Model = 0;
};

struct MonsterScale {
  std::uint16_t Id = 0;
  float Scale = 1.0f;
};

struct MonsterEffect {
  std::uint16_t Id = 0;
  // "Effect_" followed by the effect number.
  std::string Effect;
  // The bone the effect goes on.
  std::string Node;
  bool DestroyOnDie = false;
  // Applies to every monster of the model whose id this is.
  bool ModelCommon = false;
  bool ApplyOnChild = false;

  bool operator==(const MonsterEffect&) const = default;
};

struct MonsterSound {
  std::vector<std::string> Idle;
  std::vector<std::string> Attack;
  std::vector<std::string> Interrupt;
  std::vector<std::string> Die;
  std::vector<std::string> Move;
  // Skill id to sound file.
  std::map<std::int32_t, std::string> SpecialAttack;
};
