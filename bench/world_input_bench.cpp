// A screen-point pick among 500 units: the world input's ray through a
// screen point of the main camera (CameraManager::ScreenToWorld) and its
// pick on the units layer (InputHandler::ClickOnObject), with 500 capsule
// click shapes on the units layer and as many other shapes on the ground
// layer that the pick must skip. The anchor is a hand-written loop over the
// same 500 capsules as plain numbers (nearest ray-capsule hit, no engine):
// "x_anchor" is the pick's time over the anchor's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/platform/application.h"
#include "engine/presentation/camera.h"
#include "shell/input_handler.h"
#include "testing/frame_pump.h"
#include "world/camera_manager.h"

namespace {

constexpr int UNITS = 500;
constexpr float RADIUS = 0.5f;
constexpr float HEIGHT = 2.0f;

glm::vec3 Place(int i) { return {20.5f + static_cast<float>(i % 25) * 2.0f, 0.0f, 30.5f + static_cast<float>(i / 25) * 2.0f}; }

struct Capsule {
  glm::vec3 a;  // lower centre
  glm::vec3 b;  // upper centre
};

// The nearest hit distance of a ray on a vertical capsule, if any.
std::optional<float> HitCapsule(glm::vec3 o, glm::vec3 d, const Capsule& c) {
  // The cylinder part (vertical axis), then the two caps.
  std::optional<float> best;
  const glm::vec2 oc(o.x - c.a.x, o.z - c.a.z);
  const glm::vec2 dd(d.x, d.z);
  const float qa = glm::dot(dd, dd);
  const float qb = 2.0f * glm::dot(oc, dd);
  const float qc = glm::dot(oc, oc) - RADIUS * RADIUS;
  const float disc = qb * qb - 4.0f * qa * qc;
  if (qa > 0.0f && disc >= 0.0f) {
    const float t = (-qb - std::sqrt(disc)) / (2.0f * qa);
    const float y = o.y + d.y * t;
    if (t >= 0.0f && y >= c.a.y && y <= c.b.y) best = t;
  }
  for (const glm::vec3& centre : {c.a, c.b}) {
    const glm::vec3 oc3 = o - centre;
    const float b = glm::dot(oc3, d);
    const float cc = glm::dot(oc3, oc3) - RADIUS * RADIUS;
    const float h = b * b - cc;
    if (h < 0.0f) continue;
    const float t = -b - std::sqrt(h);
    if (t >= 0.0f && (!best || t < *best)) best = t;
  }
  return best;
}

struct Crowd {
  Crowd() {
    engine.context.App().SetScreenSize(1280, 720);
    engine::GameObject* cameraObject = engine::GameObject::Create("Main Camera");
    camera = cameraObject->AddComponent<engine::Camera>();
    camera->SetFieldOfView(40.0f);
    const glm::vec3 centre = Place(UNITS / 2);
    cameraObject->GetTransform()->SetPosition(centre + glm::vec3(0.0f, 20.0f, -20.0f));
    cameraObject->GetTransform()->LookAt(centre);
    CameraManager::SetCamera(camera);
    for (int i = 0; i < UNITS; ++i) {
      engine::GameObject* unit = engine::GameObject::Create("unit");
      unit->SetLayer(engine::Physics::LAYER_UNITS);
      unit->GetTransform()->SetPosition(Place(i));
      auto* shape = unit->AddComponent<engine::CapsuleCollider>();
      shape->SetCenter({0.0f, 1.0f, 0.0f});
      shape->SetRadius(RADIUS);
      shape->SetHeight(HEIGHT);
      capsules.push_back({Place(i) + glm::vec3(0.0f, RADIUS, 0.0f), Place(i) + glm::vec3(0.0f, HEIGHT - RADIUS, 0.0f)});
      engine::GameObject* other = engine::GameObject::Create("ground piece");
      other->SetLayer(engine::Physics::LAYER_GROUND);
      other->GetTransform()->SetPosition(Place(i) + glm::vec3(1.0f, 0.0f, 1.0f));
      other->AddComponent<engine::SphereCollider>()->SetRadius(0.7f);
    }
    input = engine::GameObject::Create("World")->AddComponent<InputHandler>();
    engine.pump.Frame();
    // Screen points of a spread of the units on screen.
    for (int i = 0; i < UNITS; i += 3) {
      const auto at = camera->WorldToScreenPoint(Place(i) + glm::vec3(0.0f, 1.0f, 0.0f));
      if (at && at->x >= 0.0f && at->x <= 1280.0f && at->y >= 0.0f && at->y <= 720.0f) points.push_back({at->x, at->y});
    }
  }

  testkit::TestEngine engine;
  engine::Camera* camera = nullptr;
  InputHandler* input = nullptr;
  std::vector<Capsule> capsules;
  std::vector<glm::vec2> points;
};

void BM_ScreenPointPickAmong500Units(benchmark::State& state) {
  Crowd crowd;
  std::size_t next = 0;
  int hits = 0;
  auto pick = [&] {
    const glm::vec2 p = crowd.points[next++ % crowd.points.size()];
    const std::optional<engine::Ray> ray = CameraManager::ScreenToWorld(p.x, p.y);
    return ray && crowd.input->ClickOnObject(*ray);
  };
  auto anchor = [&] {
    const glm::vec2 p = crowd.points[next++ % crowd.points.size()];
    const engine::Ray ray = crowd.camera->ScreenPointToRay(p);
    const glm::vec3 d = glm::normalize(ray.direction);
    std::optional<float> best;
    for (const Capsule& c : crowd.capsules) {
      const auto t = HitCapsule(ray.origin, d, c);
      if (t && *t <= InputHandler::RAY_LENGTH && (!best || *t < *best)) best = t;
    }
    return best.has_value();
  };
  // The anchor's time per pick, measured once outside the timed loop.
  constexpr int ANCHOR_ROUNDS = 2000;
  const auto start = std::chrono::steady_clock::now();
  int anchorHits = 0;
  for (int i = 0; i < ANCHOR_ROUNDS; ++i) anchorHits += anchor() ? 1 : 0;
  const double anchorSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / ANCHOR_ROUNDS;
  benchmark::DoNotOptimize(anchorHits);

  const auto pickStart = std::chrono::steady_clock::now();
  std::int64_t picks = 0;
  for (auto _ : state) {
    hits += pick() ? 1 : 0;
    ++picks;
  }
  const double pickSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pickStart).count() / static_cast<double>(picks);
  state.counters["units"] = UNITS;
  state.counters["points"] = static_cast<double>(crowd.points.size());
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(picks);
  state.counters["anchor_hit_share"] = static_cast<double>(anchorHits) / ANCHOR_ROUNDS;
  state.counters["anchor_us"] = anchorSeconds * 1e6;
  state.counters["x_anchor"] = pickSeconds / anchorSeconds;
}
BENCHMARK(BM_ScreenPointPickAmong500Units)->Unit(benchmark::kMicrosecond);

}  // namespace
