/*
 * Fills a volume profile from parsed JSON. Load picks the effect kind by member name, finds or
 * adds its override, and hands the object to ForEachMember, which passes each parameter to a
 * lambda that checks and stores it. Values are stored as they are read, so those read before a
 * throw stay in the profile.
 */
#include "engine/presentation/volume_profile.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

namespace {

std::invalid_argument FieldError(const std::string& field, const std::string& problem) {
  return std::invalid_argument(field + ": " + problem);
}

float ReadFloat(const nlohmann::json& j, const std::string& field) {
  if (!j.is_number()) throw FieldError(field, "not a number");
  const float v = j.get<float>();
  // Checked after narrowing to float, so 1e39, finite as a double, is refused as well.
  if (!std::isfinite(v)) throw FieldError(field, "not a finite number");
  return v;
}

glm::vec4 ReadVec4(const nlohmann::json& j, const std::string& field) {
  if (!j.is_array() || j.size() != 4) throw FieldError(field, "not four numbers");
  glm::vec4 v;
  // The four components share one field name, so an error names the parameter but not the index.
  for (int i = 0; i < 4; ++i) v[i] = ReadFloat(j[static_cast<std::size_t>(i)], field);
  return v;
}

Color ReadColor(const nlohmann::json& j, const std::string& field) {
  Color c;
  if (j.is_string()) {
    if (!TryParseHtmlColor(j.get<std::string>(), c)) throw FieldError(field, "not an HTML colour");
    return c;
  }
  if (!j.is_array() || (j.size() != 3 && j.size() != 4)) throw FieldError(field, "not a colour");
  c.r = ReadFloat(j[0], field);
  c.g = ReadFloat(j[1], field);
  c.b = ReadFloat(j[2], field);
  // Alpha is optional and defaults to opaque: [1, 0, 0] gives (1, 0, 0, 1).
  c.a = j.size() == 4 ? ReadFloat(j[3], field) : 1.0f;
  return c;
}

// Calls `read` for each member of the override's object, refusing unknown ones.
template <typename F>
void ForEachMember(const nlohmann::json& object, const std::string& kind, VolumeComponent& component, F&& read) {
  if (!object.is_object()) throw FieldError(kind, "not an object");
  for (const auto& [name, value] : object.items()) {
    // The path used in errors: "bloom" and "threshold" give "bloom.threshold".
    const std::string field = kind + "." + name;
    // Handled here because every kind shares it; other names go to `read`, which returns false for
    // one it does not know, so a misspelt parameter is an error.
    if (name == "active") {
      if (!value.is_boolean()) throw FieldError(field, "not true or false");
      component.active = value.template get<bool>();
    } else if (!read(name, value, field)) {
      throw FieldError(field, "not a parameter of this override");
    }
  }
}

}  // namespace

void VolumeProfile::Load(const nlohmann::json& content) {
  if (!content.is_object()) throw FieldError("profile", "not an object");
  for (const auto& [kind, object] : content.items()) {
    if (kind == Bloom::KIND) {
      // Add throws when the kind is already present, so an existing override is reused. A second
      // Load therefore merges: parameters it does not name keep their values.
      auto& bloom = Has<Bloom>() ? *TryGet<Bloom>() : Add<Bloom>();
      ForEachMember(object, kind, bloom, [&](const std::string& name, const nlohmann::json& v, const std::string& f) {
        // Override returns void; the comma expression runs it and then yields true, so the lambda
        // returns bool on every path.
        if (name == "intensity") return bloom.intensity.Override(ReadFloat(v, f)), true;
        if (name == "threshold") return bloom.threshold.Override(ReadFloat(v, f)), true;
        return false;
      });
    } else if (kind == Vignette::KIND) {
      auto& vignette = Has<Vignette>() ? *TryGet<Vignette>() : Add<Vignette>();
      ForEachMember(object, kind, vignette,
                    [&](const std::string& name, const nlohmann::json& v, const std::string& f) {
                      if (name == "color") return vignette.color.Override(ReadColor(v, f)), true;
                      if (name == "intensity") return vignette.intensity.Override(ReadFloat(v, f)), true;
                      if (name == "smoothness") return vignette.smoothness.Override(ReadFloat(v, f)), true;
                      return false;
                    });
    } else if (kind == ChromaticAberration::KIND) {
      auto& ca = Has<ChromaticAberration>() ? *TryGet<ChromaticAberration>() : Add<ChromaticAberration>();
      ForEachMember(object, kind, ca, [&](const std::string& name, const nlohmann::json& v, const std::string& f) {
        if (name == "intensity") return ca.intensity.Override(ReadFloat(v, f)), true;
        return false;
      });
    } else if (kind == LiftGammaGain::KIND) {
      auto& lgg = Has<LiftGammaGain>() ? *TryGet<LiftGammaGain>() : Add<LiftGammaGain>();
      ForEachMember(object, kind, lgg, [&](const std::string& name, const nlohmann::json& v, const std::string& f) {
        if (name == "lift") return lgg.lift.Override(ReadVec4(v, f)), true;
        if (name == "gamma") return lgg.gamma.Override(ReadVec4(v, f)), true;
        if (name == "gain") return lgg.gain.Override(ReadVec4(v, f)), true;
        return false;
      });
    } else {
      // An unknown kind stops the load instead of being skipped.
      throw FieldError(kind, "not an override kind");
    }
  }
}

}  // namespace engine
