#include "engine/physics/collider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/math.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/physics.h"
#include "testing/frame_pump.h"

namespace {

using engine::Ray;
using engine::RaycastHit;

constexpr float EPS = 1e-4f;

void ExpectNear(glm::vec3 actual, glm::vec3 expected) {
  EXPECT_NEAR(actual.x, expected.x, EPS);
  EXPECT_NEAR(actual.y, expected.y, EPS);
  EXPECT_NEAR(actual.z, expected.z, EPS);
}

template <typename T>
T* Make(const char* name, glm::vec3 position = glm::vec3(0.0f), int layer = 0) {
  engine::GameObject* object = engine::GameObject::Create(name);
  object->SetLayer(layer);
  object->GetTransform()->SetPosition(position);
  return object->AddComponent<T>();
}

const Ray DOWN_AT(float x, float z) { return Ray{{x, 100.0f, z}, {0.0f, -1.0f, 0.0f}}; }

TEST(BoxCollider, HitsTheNearFaceWithItsNormal) {
  testkit::TestEngine engine;
  auto* box = Make<engine::BoxCollider>("Box");
  RaycastHit hit;
  ASSERT_TRUE(box->Raycast(Ray{{0, 0, -5}, {0, 0, 2}}, 100, hit));  // direction need not be unit length
  ExpectNear(hit.point, {0, 0, -0.5f});
  EXPECT_NEAR(hit.distance, 4.5f, EPS);
  ExpectNear(hit.normal, {0, 0, -1});
  EXPECT_EQ(hit.collider, box);
  EXPECT_EQ(hit.triangleIndex, -1);

  EXPECT_FALSE(box->Raycast(Ray{{0, 0, -5}, {0, 0, 1}}, 4.4f, hit));  // short of it
  EXPECT_FALSE(box->Raycast(Ray{{0, 0, -5}, {0, 0, -1}}, 100, hit));  // away from it
  EXPECT_FALSE(box->Raycast(Ray{{0, 0.6f, -5}, {0, 0, 1}}, 100, hit)); // passes above
  EXPECT_FALSE(box->Raycast(Ray{{0, 0, -5}, {0, 0, 0}}, 100, hit));
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(box->Raycast(Ray{{NaN, 0, -5}, {0, 0, 1}}, 100, hit));
  EXPECT_FALSE(box->Raycast(Ray{{0, 0, -5}, {0, 0, 1}}, 0, hit));
}

TEST(BoxCollider, FollowsItsObjectsTransform) {
  testkit::TestEngine engine;
  auto* box = Make<engine::BoxCollider>("Box", {10, 0, 0});
  box->SetCenter({0, 1, 0});
  box->SetSize({2, 2, 2});
  box->GetTransform()->SetLocalScale({2, 1, 1});  // x from 8 to 12
  box->GetTransform()->SetRotation(engine::Euler(0, 90, 0));  // now z from -2 to 2, x from 9 to 11
  RaycastHit hit;
  ASSERT_TRUE(box->Raycast(Ray{{0, 1, 0}, {1, 0, 0}}, 100, hit));
  ExpectNear(hit.point, {9, 1, 0});
  ExpectNear(hit.normal, {-1, 0, 0});
  ASSERT_TRUE(box->Raycast(Ray{{10, 1, -10}, {0, 0, 1}}, 100, hit));
  ExpectNear(hit.point, {10, 1, -2});
  // An oblique ray onto the top face.
  ASSERT_TRUE(box->Raycast(Ray{{7, 5, 0}, {1, -1, 0}}, 100, hit));
  ExpectNear(hit.point, {10, 2, 0});
  EXPECT_NEAR(hit.distance, 3 * std::sqrt(2.0f), EPS);
  ExpectNear(hit.normal, {0, 1, 0});
}

TEST(HeightfieldCollider, HeightsFollowTheTwoTrianglesOfEachCell) {
  testkit::TestEngine engine;
  auto* field = Make<engine::HeightfieldCollider>("Chunk", {16, 0, 32});
  std::vector<float> heights(engine::HeightfieldCollider::HEIGHT_COUNT, 0.0f);
  heights[1 * 17 + 1] = 4.0f;   // corner (1, 1)
  heights[16 * 17 + 16] = 2.0f; // the far corner
  field->SetHeights(heights);
  struct Case {
    float x, z, y;
  };
  const Case cases[] = {
      {17.0f, 33.0f, 4.0f},    // on the raised corner
      {16.5f, 32.5f, 2.0f},    // halfway along the diagonal to it
      {16.75f, 32.25f, 1.0f},  // triangle (0,0) (1,1) (1,0): height 4 z
      {16.25f, 32.75f, 1.0f},  // triangle (0,0) (0,1) (1,1): height 4 x
      {17.5f, 33.5f, 2.0f},    // the next cell down from the corner
      {31.5f, 47.5f, 1.0f},    // the far cell: half way up the diagonal to 2
      {20.0f, 40.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
    RaycastHit hit;
    ASSERT_TRUE(field->Raycast(DOWN_AT(c.x, c.z), 1000, hit));
    ExpectNear(hit.point, {c.x, c.y, c.z});
    EXPECT_NEAR(hit.distance, 100.0f - c.y, EPS);
    EXPECT_GT(hit.normal.y, 0.0f);
  }
  RaycastHit hit;
  EXPECT_FALSE(field->Raycast(DOWN_AT(15.9f, 40), 1000, hit));
  EXPECT_FALSE(field->Raycast(DOWN_AT(20, 48.1f), 1000, hit));
  EXPECT_FALSE(field->Raycast(DOWN_AT(20, 40), 99.0f, hit));  // ends 1 above the ground
}

TEST(HeightfieldCollider, AnObliqueRayMeetsTheSlopeWhereItCrossesIt) {
  testkit::TestEngine engine;
  auto* field = Make<engine::HeightfieldCollider>("Chunk");
  std::vector<float> heights(engine::HeightfieldCollider::HEIGHT_COUNT);
  for (int j = 0; j < 17; ++j)
    for (int i = 0; i < 17; ++i) heights[j * 17 + i] = 0.5f * i;  // y = x / 2
  field->SetHeights(heights);
  // From (0, 6, 8) toward +x and down at 45 degrees: 6 - t = t / 2 at t = 4.
  RaycastHit hit;
  ASSERT_TRUE(field->Raycast(Ray{{0, 6, 8}, {1, -1, 0}}, 100, hit));
  ExpectNear(hit.point, {4, 2, 8});
  EXPECT_NEAR(hit.distance, 4 * std::sqrt(2.0f), EPS);
  const glm::vec3 n = glm::normalize(glm::vec3(-0.5f, 1, 0));
  ExpectNear(hit.normal, n);
  // From outside the chunk, crossing its edge first.
  ASSERT_TRUE(field->Raycast(Ray{{-2, 3, 8}, {1, -0.5f, 0}}, 100, hit));  // 3 - t/2 = t/2 - 1 at x = 2
  ExpectNear(hit.point, {2, 1, 8});
  EXPECT_THROW(field->SetHeights(std::vector<float>(10)), engine::Error);
  EXPECT_THROW(field->SetCellSize(0), engine::Error);
}

TEST(MeshCollider, ReportsTheNearestTriangle) {
  testkit::TestEngine engine;
  auto* mesh = Make<engine::MeshCollider>("Mesh", {0, 1, 0});
  // Two squares of two triangles each, one above the other.
  mesh->SetMesh({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}, {0, 2, 0}, {4, 2, 0}, {4, 2, 4}, {0, 2, 4}},
                {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
  RaycastHit hit;
  ASSERT_TRUE(mesh->Raycast(DOWN_AT(3, 1), 1000, hit));
  ExpectNear(hit.point, {3, 3, 1});
  EXPECT_EQ(hit.triangleIndex, 2);
  ASSERT_TRUE(mesh->Raycast(DOWN_AT(1, 3), 1000, hit));
  EXPECT_EQ(hit.triangleIndex, 3);
  // From between the two: the lower one, seen from above.
  ASSERT_TRUE(mesh->Raycast(Ray{{1, 2, 3}, {0, -1, 0}}, 1000, hit));
  ExpectNear(hit.point, {1, 1, 3});
  EXPECT_EQ(hit.triangleIndex, 1);
  ExpectNear(hit.normal, {0, 1, 0});
  // From below, the normal faces the ray.
  ASSERT_TRUE(mesh->Raycast(Ray{{1, -5, 3}, {0, 1, 0}}, 1000, hit));
  ExpectNear(hit.normal, {0, -1, 0});
  EXPECT_FALSE(mesh->Raycast(DOWN_AT(5, 1), 1000, hit));
  EXPECT_THROW(mesh->SetMesh({{0, 0, 0}}, {0, 0}), engine::Error);
  EXPECT_THROW(mesh->SetMesh({{0, 0, 0}}, {0, 0, 1}), engine::Error);
}

TEST(Physics, TheNearestEnabledColliderOnTheMaskIsHit) {
  testkit::TestEngine engine;
  auto* near = Make<engine::BoxCollider>("Near", {0, 0, 5}, 3);
  auto* far = Make<engine::BoxCollider>("Far", {0, 0, 10}, 5);
  auto* ground = Make<engine::HeightfieldCollider>("Ground", {-8, -1, 0}, 5);
  const Ray ray{{0, 0, 0}, {0, 0, 1}};
  RaycastHit hit;
  ASSERT_TRUE(engine::Physics::Raycast(ray, 100, engine::Physics::ALL_LAYERS, hit));
  EXPECT_EQ(hit.collider, near);
  EXPECT_NEAR(hit.distance, 4.5f, EPS);
  ASSERT_TRUE(engine::Physics::Raycast(ray, 100, 1u << 5, hit));
  EXPECT_EQ(hit.collider, far);
  EXPECT_FALSE(engine::Physics::Raycast(ray, 100, 1u << 4, hit));
  EXPECT_FALSE(engine::Physics::Raycast(ray, 4.0f, engine::Physics::ALL_LAYERS, hit));

  near->SetEnabled(false);
  ASSERT_TRUE(engine::Physics::Raycast(ray, 100, engine::Physics::ALL_LAYERS, hit));
  EXPECT_EQ(hit.collider, far);
  EXPECT_TRUE(near->Raycast(ray, 100, hit));  // its own cast ignores the switch
  engine::DestroyImmediate(far->GetGameObject());
  EXPECT_FALSE(engine::Physics::Raycast(ray, 100, engine::Physics::ALL_LAYERS, hit));
  ASSERT_TRUE(engine::Physics::Raycast(DOWN_AT(1, 1), 1000, 1u << 5, hit));
  EXPECT_EQ(hit.collider, ground);
  ExpectNear(hit.point, {1, -1, 1});
  EXPECT_EQ(engine::Physics::ActiveColliders().size(), 1u);
}

}  // namespace
