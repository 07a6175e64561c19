#pragma once
// Quest objectives as the game server sends them, and their display helpers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec4.hpp>

class InPacket;

struct ObjectiveParam {
  std::int32_t Id = 0;
  std::uint8_t Type = 0;
  std::string Name;
};

class ObjectiveData {
 public:
  ObjectiveData() = default;
  // Reads one objective; the amount is on the wire only when `isAmount`.
  ObjectiveData(InPacket& packet, bool isAmount);

  std::uint16_t ConditionId = 0;
  std::vector<ObjectiveParam> Params;
  std::int32_t Amount = 0;     // progress so far
  std::int32_t MaxAmount = 0;  // target
  // 0 when read; the quest panel sets it from the byte after the record.
  std::uint8_t State = 0;

  // Amount / MaxAmount; 0 when there is no target (MaxAmount 0 or less).
  float Progress() const;
};

class ObjectiveDefines {
 public:
  // The parameter's name when it has one; otherwise the empty text for
  // types 1 and 3 and the id in decimal for the others; empty for none.
  static std::string GetParamValue(const ObjectiveParam* param);
  // State 1 green, state 2 grey, anything else (or none) white; opaque.
  static glm::vec4 GetColor(const ObjectiveData* objectiveData);
  // The objective's text: `format` with {0}, {1}... replaced by the
  // arguments (with `isObjective` each parameter's value, then Amount and
  // MaxAmount; otherwise MaxAmount, then each parameter's value). The client
  // holds no format text for the conditions, so the plain form gives the
  // empty text. Empty for no objective.
  static std::string Build(const ObjectiveData* objectiveData, bool isObjective);
  static std::string Build(const ObjectiveData* objectiveData, bool isObjective, std::string_view format);
};
