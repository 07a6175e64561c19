#include "engine/base/random.h"

#include <cmath>
#include <random>

#include "engine/objects/context.h"

namespace engine {

namespace {

std::uint64_t SplitMix64(std::uint64_t& x) noexcept {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr std::uint32_t Rotl(std::uint32_t x, int k) noexcept { return (x << k) | (x >> (32 - k)); }

// The engine's slot: a generator seeded from entropy when the context first asks.
struct ContextRandom {
  RandomSource source;
};

}  // namespace

RandomSource::RandomSource() {
  std::random_device device;
  Seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

void RandomSource::Seed(std::uint64_t seed) noexcept {
  std::uint64_t x = seed;
  const std::uint64_t lo = SplitMix64(x);
  const std::uint64_t hi = SplitMix64(x);
  _state = {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(lo >> 32), static_cast<std::uint32_t>(hi),
            static_cast<std::uint32_t>(hi >> 32)};
  // An all-zero state would stay zero for ever.
  if ((_state[0] | _state[1] | _state[2] | _state[3]) == 0) _state[0] = 1;
}

std::uint32_t RandomSource::Next() noexcept {
  const std::uint32_t result = Rotl(_state[1] * 5, 7) * 9;
  const std::uint32_t t = _state[1] << 9;
  _state[2] ^= _state[0];
  _state[3] ^= _state[1];
  _state[1] ^= _state[2];
  _state[0] ^= _state[3];
  _state[2] ^= t;
  _state[3] = Rotl(_state[3], 11);
  return result;
}

int RandomSource::Range(int min, int maxExclusive) noexcept {
  if (maxExclusive <= min) return min;
  const std::uint32_t span =
      static_cast<std::uint32_t>(static_cast<std::int64_t>(maxExclusive) - static_cast<std::int64_t>(min));
  // Draws below the threshold would favour the low values; they are thrown back.
  const std::uint32_t threshold = (0u - span) % span;
  std::uint32_t r = Next();
  while (r < threshold) r = Next();
  return static_cast<int>(static_cast<std::int64_t>(min) + r % span);
}

float RandomSource::Value() noexcept {
  // 24 bits, the float's precision, spread over [0, 1] with both ends reachable.
  return static_cast<float>(Next() >> 8) / 16777215.0f;
}

float RandomSource::Range(float min, float max) noexcept {
  if (!std::isfinite(min) || !std::isfinite(max)) return min;
  const double u = Value();
  // In double, so the widest float ranges do not overflow; clamped against rounding.
  const double lo = std::fmin(min, max);
  const double hi = std::fmax(min, max);
  const double v = static_cast<double>(min) + (static_cast<double>(max) - static_cast<double>(min)) * u;
  return static_cast<float>(std::fmin(std::fmax(v, lo), hi));
}

RandomSource& Random::Source() { return Context::Current().Slot<ContextRandom>().source; }

}  // namespace engine
