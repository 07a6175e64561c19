#pragma once
// PlatformContent: marks scene content meant for some platforms only. When
// the component is created its object is destroyed unless its platforms
// include Android, the platform this client is.

#include <cstdint>

#include "engine/objects/component.h"

namespace engine {
template <typename T>
class TypeBuilder;
}  // namespace engine

enum class PlatformMask : std::int32_t {
  None = 0,
  Desktop = 1,
  Android = 2,
  iOS = 4,
  WebGL = 8,
  Editor = 16,
};

constexpr PlatformMask operator|(PlatformMask a, PlatformMask b) {
  return static_cast<PlatformMask>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}
constexpr PlatformMask operator&(PlatformMask a, PlatformMask b) {
  return static_cast<PlatformMask>(static_cast<std::int32_t>(a) & static_cast<std::int32_t>(b));
}
constexpr bool HasPlatform(PlatformMask set, PlatformMask platform) {
  return (set & platform) != PlatformMask::None;
}

class PlatformContent : public engine::Component {
 public:
  // The platform this client runs as.
  static constexpr PlatformMask RUNNING_PLATFORM = PlatformMask::Android;

  PlatformContent() = default;
  explicit PlatformContent(PlatformMask platforms) : _platforms(platforms) {}

  PlatformMask Platforms() const noexcept { return _platforms; }

  static void Describe(engine::TypeBuilder<PlatformContent>& type);

 protected:
  void Awake() override;

 private:
  PlatformMask _platforms = PlatformMask::None;
};
