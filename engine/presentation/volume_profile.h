#pragma once
// Post-processing volume profiles, headless.
//
// A profile holds at most one override of each effect kind (bloom, vignette,
// chromatic aberration, lift-gamma-gain). An override is switched on or off
// as a whole (`active`) and each of its parameters is either left to the
// renderer's default or overridden with a value. Nothing is drawn; the
// profile keeps what a renderer would apply, so tests can read it. A profile
// is a data asset: scene data and components refer to it by name.

#include <memory>
#include <string_view>
#include <typeindex>
#include <vector>

#include <glm/vec4.hpp>
#include <nlohmann/json_fwd.hpp>

#include "engine/presentation/color.h"
#include "engine/objects/data_asset.h"
#include "engine/base/error.h"

namespace engine {

template <typename T>
struct VolumeParameter {
  T value{};
  bool overrideState = false;

  VolumeParameter() = default;
  explicit VolumeParameter(T initial) : value(initial) {}
  // Sets the value and marks it as overridden.
  void Override(T v) {
    value = v;
    overrideState = true;
  }
};

class VolumeComponent {
 public:
  virtual ~VolumeComponent() = default;
  // The content name of the kind ("bloom", "vignette", ...).
  virtual std::string_view Kind() const = 0;
  bool active = true;
};

class Bloom final : public VolumeComponent {
 public:
  static constexpr std::string_view KIND = "bloom";
  std::string_view Kind() const override { return KIND; }
  VolumeParameter<float> intensity{0.0f};
  VolumeParameter<float> threshold{0.9f};
};

class Vignette final : public VolumeComponent {
 public:
  static constexpr std::string_view KIND = "vignette";
  std::string_view Kind() const override { return KIND; }
  VolumeParameter<Color> color{Color(0, 0, 0, 1)};
  VolumeParameter<float> intensity{0.0f};
  VolumeParameter<float> smoothness{0.2f};
};

class ChromaticAberration final : public VolumeComponent {
 public:
  static constexpr std::string_view KIND = "chromatic_aberration";
  std::string_view Kind() const override { return KIND; }
  VolumeParameter<float> intensity{0.0f};
};

class LiftGammaGain final : public VolumeComponent {
 public:
  static constexpr std::string_view KIND = "lift_gamma_gain";
  std::string_view Kind() const override { return KIND; }
  // x, y, z tint the red, green and blue channels, w all three; 0 is neutral.
  VolumeParameter<glm::vec4> lift{glm::vec4(0.0f)};
  VolumeParameter<glm::vec4> gamma{glm::vec4(0.0f)};
  VolumeParameter<glm::vec4> gain{glm::vec4(0.0f)};
};

class VolumeProfile : public DataAsset {
 public:
  // Adds the override of kind T; invalid-operation when there is one.
  template <typename T>
  T& Add();
  // The override of kind T, or nullptr.
  template <typename T>
  T* TryGet() const;
  template <typename T>
  bool Has() const {
    return TryGet<T>() != nullptr;
  }
  template <typename T>
  void Remove();
  std::size_t Count() const { return _components.size(); }

  // Content form: an object with a member per kind to add, each an object of
  // "active" (bool) and the parameters to override: bloom "intensity",
  // "threshold"; vignette "color" ([r, g, b(, a)] or an HTML colour),
  // "intensity", "smoothness"; chromatic_aberration "intensity";
  // lift_gamma_gain "lift", "gamma", "gain" ([x, y, z, w]). Throws
  // std::invalid_argument naming the field ("vignette.color").
  void Load(const nlohmann::json& content);

 private:
  std::vector<std::unique_ptr<VolumeComponent>> _components;
};

template <typename T>
T& VolumeProfile::Add() {
  if (Has<T>()) throw Error(ErrorKind::InvalidOperation, "the profile already has this override");
  auto component = std::make_unique<T>();
  T& ref = *component;
  _components.push_back(std::move(component));
  return ref;
}

template <typename T>
T* VolumeProfile::TryGet() const {
  for (const auto& c : _components) {
    if (auto* t = dynamic_cast<T*>(c.get())) return t;
  }
  return nullptr;
}

template <typename T>
void VolumeProfile::Remove() {
  std::erase_if(_components, [](const auto& c) { return dynamic_cast<T*>(c.get()) != nullptr; });
}

}  // namespace engine
