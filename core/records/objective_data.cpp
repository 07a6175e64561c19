/*
 * Reads a quest objective from a packet and turns it into a progress fraction, a colour and
 * display text. Build first collects the arguments as strings, in an order set by isObjective,
 * then copies the format while replacing its numbered placeholders.
 */
#include "core/records/objective_data.h"

#include "core/packets/in_packet.h"

// The reads must keep this order, since each one takes the next bytes of the packet: condition,
// parameter count, parameters, optional amount, target.
ObjectiveData::ObjectiveData(InPacket& packet, bool isAmount) {
  ConditionId = packet.GetUInt16();
  const std::uint8_t count = packet.GetUInt8();
  Params.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ObjectiveParam param;
    param.Id = packet.GetInt32();
    param.Type = packet.GetUInt8();
    param.Name = packet.GetString();
    Params.push_back(std::move(param));
  }
  Amount = isAmount ? packet.GetInt32() : 0;
  MaxAmount = packet.GetInt32();
}

float ObjectiveData::Progress() const {
  // Guards the division; the result is not capped, so 15 of 10 gives 1.5.
  if (MaxAmount <= 0) return 0.0f;
  return static_cast<float>(Amount) / static_cast<float>(MaxAmount);
}

std::string ObjectiveDefines::GetParamValue(const ObjectiveParam* param) {
  if (param == nullptr) return {};
  if (!param->Name.empty()) return param->Name;
  if (param->Type == 1 || param->Type == 3) return {};
  return std::to_string(param->Id);
}

glm::vec4 ObjectiveDefines::GetColor(const ObjectiveData* objectiveData) {
  if (objectiveData != nullptr) {
    if (objectiveData->State == 1) return {26.0f / 255.0f, 1.0f, 128.0f / 255.0f, 1.0f};
    if (objectiveData->State == 2) return {0.4f, 0.4f, 0.4f, 1.0f};
  }
  return {1.0f, 1.0f, 1.0f, 1.0f};
}

std::string ObjectiveDefines::Build(const ObjectiveData* objectiveData, bool isObjective) {
  // An empty format gives an empty result, whatever the arguments are.
  return Build(objectiveData, isObjective, {});
}

std::string ObjectiveDefines::Build(const ObjectiveData* objectiveData, bool isObjective, std::string_view format) {
  if (objectiveData == nullptr) return {};
  std::vector<std::string> args;
  if (isObjective) {
    for (const auto& param : objectiveData->Params) args.push_back(GetParamValue(&param));
    args.push_back(std::to_string(objectiveData->Amount));
    args.push_back(std::to_string(objectiveData->MaxAmount));
  } else {
    // The target moves to index 0 here. With no parameters, amount 3 and target 10, "{0}/{1}"
    // gives "3/10" for an objective, but "10/{1}" in this branch.
    args.push_back(std::to_string(objectiveData->MaxAmount));
    for (const auto& param : objectiveData->Params) args.push_back(GetParamValue(&param));
  }
  // {n} takes argument n; an index without an argument stays as written.
  std::string text;
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] == '{') {
      const std::size_t close = format.find('}', i + 1);
      // Accepts one to three characters between the braces, so "{}" stays as written and the index
      // cannot pass 999.
      if (close != std::string_view::npos && close > i + 1 && close - i <= 4) {
        std::size_t index = 0;
        bool digits = true;
        for (std::size_t k = i + 1; k < close; ++k) {
          if (format[k] < '0' || format[k] > '9') {
            digits = false;
            break;
          }
          index = index * 10 + static_cast<std::size_t>(format[k] - '0');
        }
        if (digits && index < args.size()) {
          text += args[index];
          // Continues after the brace, so braces inside an inserted argument are not expanded.
          i = close + 1;
          continue;
        }
      }
    }
    // Copies a single character, so in "{{0}" the first brace is kept and "{0}" is still replaced.
    text += format[i++];
  }
  return text;
}
