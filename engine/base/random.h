#pragma once
// Random numbers that repeat for a seed on every machine and library: the
// generator is xoshiro128** seeded through splitmix64, and ranges are made by
// our own arithmetic rather than std:: distributions.
//
// RandomSource is one generator. Random is the run's own, kept in the current
// context: game code calls Random::Range(...) and a test seeds it with
// Random::Seed(n) to get the same rolls every time. An unseeded context starts
// from the system's entropy.

#include <array>
#include <cstdint>

namespace engine {

class RandomSource {
 public:
  // Seeded from the system's entropy.
  RandomSource();
  explicit RandomSource(std::uint64_t seed) { Seed(seed); }

  void Seed(std::uint64_t seed) noexcept;
  // The next 32 raw bits.
  std::uint32_t Next() noexcept;
  // Uniform in [min, maxExclusive); min when maxExclusive <= min.
  int Range(int min, int maxExclusive) noexcept;
  // Uniform in [min, max], both ends included; either order; min when an end
  // is not finite.
  float Range(float min, float max) noexcept;
  // Uniform in [0, 1], both ends included.
  float Value() noexcept;

 private:
  std::array<std::uint32_t, 4> _state{};
};

class Random {
 public:
  // The current context's generator.
  static RandomSource& Source();
  static void Seed(std::uint64_t seed) { Source().Seed(seed); }
  static int Range(int min, int maxExclusive) { return Source().Range(min, maxExclusive); }
  static float Range(float min, float max) { return Source().Range(min, max); }
  static float Value() { return Source().Value(); }
};

}  // namespace engine
