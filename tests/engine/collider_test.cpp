/*
 * Casts rays at box, heightfield, mesh, sphere and capsule colliders and compares the point,
 * normal and distance with values worked out by hand. Each test starts its own engine, places
 * colliders on new objects, and mostly casts at one collider directly; the scene-wide cast, which
 * picks the nearest enabled collider on a layer mask, has tests of its own. Misses matter as much
 * as hits: rays that fall short, look away or just pass by must report nothing. The last tests set
 * colliders up from a template and check the world bounds of each shape.
 */
#include "engine/physics/collider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/math.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/physics.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"

namespace {

using engine::Ray;
using engine::RaycastHit;

// An absolute tolerance for single-precision results. The near misses below use offsets of 0.01 or
// more, well clear of it.
constexpr float EPS = 1e-4f;

void ExpectNear(glm::vec3 actual, glm::vec3 expected) {
  EXPECT_NEAR(actual.x, expected.x, EPS);
  EXPECT_NEAR(actual.y, expected.y, EPS);
  EXPECT_NEAR(actual.z, expected.z, EPS);
}

// Creates an object, places it and adds the collider, in that order. The engine has to exist
// first, because GameObject::Create is static and is not told which engine to use. The pointer is
// not the caller's to delete.
template <typename T>
T* Make(const char* name, glm::vec3 position = glm::vec3(0.0f), int layer = 0) {
  engine::GameObject* object = engine::GameObject::Create(name);
  object->SetLayer(layer);
  object->GetTransform()->SetPosition(position);
  return object->AddComponent<T>();
}

// Starts at height 100 and looks straight down with a unit direction, so the distance of a hit is
// 100 minus the height of the surface.
const Ray DOWN_AT(float x, float z) { return Ray{{x, 100.0f, z}, {0.0f, -1.0f, 0.0f}}; }

TEST(BoxCollider, HitsTheNearFaceWithItsNormal) {
  testkit::TestEngine engine;
  auto* box = Make<engine::BoxCollider>("Box");
  RaycastHit hit;
  // The box has its default size of 1, so its near face is at z = -0.5. The distance is 4.5 in
  // world units although the direction has length 2; counted in steps of the direction it would be
  // 2.25.
  ASSERT_TRUE(box->Raycast(Ray{{0, 0, -5}, {0, 0, 2}}, 100, hit));  // direction need not be unit length
  ExpectNear(hit.point, {0, 0, -0.5f});
  EXPECT_NEAR(hit.distance, 4.5f, EPS);
  ExpectNear(hit.normal, {0, 0, -1});
  EXPECT_EQ(hit.collider, box);
  EXPECT_EQ(hit.triangleIndex, -1);

  // The face is 4.5 away, just beyond this limit.
  EXPECT_FALSE(box->Raycast(Ray{{0, 0, -5}, {0, 0, 1}}, 4.4f, hit));  // short of it
  EXPECT_FALSE(box->Raycast(Ray{{0, 0, -5}, {0, 0, -1}}, 100, hit));  // away from it
  EXPECT_FALSE(box->Raycast(Ray{{0, 0.6f, -5}, {0, 0, 1}}, 100, hit)); // passes above
  // A direction of zero length cannot be normalised and has to count as a miss, as do the NaN
  // origin and the zero range below.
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
  // The box is 2 deep along its local z, which the turn lays along world x: from 10 - 1 to 10 + 1.
  ExpectNear(hit.point, {9, 1, 0});
  ExpectNear(hit.normal, {-1, 0, 0});
  ASSERT_TRUE(box->Raycast(Ray{{10, 1, -10}, {0, 0, 1}}, 100, hit));
  ExpectNear(hit.point, {10, 1, -2});
  // An oblique ray onto the top face.
  ASSERT_TRUE(box->Raycast(Ray{{7, 5, 0}, {1, -1, 0}}, 100, hit));
  // The top is at y = 2, the centre's 1 plus half the height. The ray drops 3 from y = 5 and moves
  // 3 along x, from 7 to 10, which lies within the box.
  ExpectNear(hit.point, {10, 2, 0});
  EXPECT_NEAR(hit.distance, 3 * std::sqrt(2.0f), EPS);
  ExpectNear(hit.normal, {0, 1, 0});
}

TEST(HeightfieldCollider, HeightsFollowTheTwoTrianglesOfEachCell) {
  testkit::TestEngine engine;
  // The field starts at its object's position and spans 16 cells of size 1 each way, so it covers
  // x from 16 to 32 and z from 32 to 48.
  auto* field = Make<engine::HeightfieldCollider>("Chunk", {16, 0, 32});
  std::vector<float> heights(engine::HeightfieldCollider::HEIGHT_COUNT, 0.0f);
  // Heights are stored row by row along z, with 17 to a row for 16 cells: the index is z * 17 + x.
  heights[1 * 17 + 1] = 4.0f;   // corner (1, 1)
  heights[16 * 17 + 16] = 2.0f; // the far corner
  field->SetHeights(heights);
  struct Case {
    float x, z, y;
  };
  // Points off the corners tell the two triangles from a smooth blend. At (16.75, 32.25) the local
  // position is (0.75, 0.25): the triangle gives 4 * 0.25 = 1, where bilinear blending would give
  // 4 * 0.75 * 0.25 = 0.75. At the middle of the next cell the diagonal from 4 to 0 gives 2, where
  // blending would give 1.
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
    // The raised corners tilt the triangles, so the exact normal varies; it must point upward in
    // every case.
    EXPECT_GT(hit.normal.y, 0.0f);
  }
  RaycastHit hit;
  // Just off the low x edge at 16, and in the next line just past the high z edge at 48.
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
  // For a surface y = x / 2 the normal is (-slope, 1, 0) brought to unit length.
  const glm::vec3 n = glm::normalize(glm::vec3(-0.5f, 1, 0));
  ExpectNear(hit.normal, n);
  // From outside the chunk, crossing its edge first.
  ASSERT_TRUE(field->Raycast(Ray{{-2, 3, 8}, {1, -0.5f, 0}}, 100, hit));  // 3 - t/2 = t/2 - 1 at x = 2
  // The ray is above the field's edge at x = 0, where its height is 2 and the ground's is 0. It
  // must enter there and go on through the cells to x = 2, where both are at height 1.
  ExpectNear(hit.point, {2, 1, 8});
  // The height list must have exactly HEIGHT_COUNT entries, and a cell needs a size above zero.
  EXPECT_THROW(field->SetHeights(std::vector<float>(10)), engine::Error);
  EXPECT_THROW(field->SetCellSize(0), engine::Error);
}

TEST(MeshCollider, ReportsTheNearestTriangle) {
  testkit::TestEngine engine;
  // The object stands at y = 1, so the two squares lie at world heights 1 and 3.
  auto* mesh = Make<engine::MeshCollider>("Mesh", {0, 1, 0});
  // Two squares of two triangles each, one above the other.
  mesh->SetMesh({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}, {0, 2, 0}, {4, 2, 0}, {4, 2, 4}, {0, 2, 4}},
                {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
  RaycastHit hit;
  ASSERT_TRUE(mesh->Raycast(DOWN_AT(3, 1), 1000, hit));
  ExpectNear(hit.point, {3, 3, 1});
  // The index counts triangles and not vertices: triangle 2 is made of the indices 4, 5, 6. It
  // covers the half of the upper square where x is greater than z, as at (3, 1), and triangle 3
  // covers the other half, as at (1, 3).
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
  // The same triangles answer from both sides, with the normal turned toward the side the ray
  // comes from.
  ExpectNear(hit.normal, {0, -1, 0});
  EXPECT_FALSE(mesh->Raycast(DOWN_AT(5, 1), 1000, hit));
  // Two indices do not make a triangle. In the next line there are three, but index 1 is out of
  // range for a single vertex.
  EXPECT_THROW(mesh->SetMesh({{0, 0, 0}}, {0, 0}), engine::Error);
  EXPECT_THROW(mesh->SetMesh({{0, 0, 0}}, {0, 0, 1}), engine::Error);
}

TEST(Physics, TheNearestEnabledColliderOnTheMaskIsHit) {
  testkit::TestEngine engine;
  auto* near = Make<engine::BoxCollider>("Near", {0, 0, 5}, 3);
  auto* far = Make<engine::BoxCollider>("Far", {0, 0, 10}, 5);
  // The flat field lies at y = -1, below the ray at y = 0 and parallel to it, so it shares layer 5
  // with the far box without getting in the way.
  auto* ground = Make<engine::HeightfieldCollider>("Ground", {-8, -1, 0}, 5);
  const Ray ray{{0, 0, 0}, {0, 0, 1}};
  RaycastHit hit;
  ASSERT_TRUE(engine::Physics::Raycast(ray, 100, engine::Physics::ALL_LAYERS, hit));
  EXPECT_EQ(hit.collider, near);
  EXPECT_NEAR(hit.distance, 4.5f, EPS);
  // The mask takes layer 5 alone, so the near box on layer 3 is passed over although it stands in
  // front.
  ASSERT_TRUE(engine::Physics::Raycast(ray, 100, 1u << 5, hit));
  EXPECT_EQ(hit.collider, far);
  // No collider is on layer 4.
  EXPECT_FALSE(engine::Physics::Raycast(ray, 100, 1u << 4, hit));
  // The nearest face is 4.5 away, so a range of 4 ends before it.
  EXPECT_FALSE(engine::Physics::Raycast(ray, 4.0f, engine::Physics::ALL_LAYERS, hit));

  near->SetEnabled(false);
  ASSERT_TRUE(engine::Physics::Raycast(ray, 100, engine::Physics::ALL_LAYERS, hit));
  EXPECT_EQ(hit.collider, far);
  EXPECT_TRUE(near->Raycast(ray, 100, hit));  // its own cast ignores the switch
  engine::DestroyImmediate(far->GetGameObject());
  // With the near box switched off and the far one destroyed, nothing is left in the ray's path.
  EXPECT_FALSE(engine::Physics::Raycast(ray, 100, engine::Physics::ALL_LAYERS, hit));
  ASSERT_TRUE(engine::Physics::Raycast(DOWN_AT(1, 1), 1000, 1u << 5, hit));
  EXPECT_EQ(hit.collider, ground);
  ExpectNear(hit.point, {1, -1, 1});
  // The field alone remains: a disabled collider and a destroyed one both drop out of the list.
  EXPECT_EQ(engine::Physics::ActiveColliders().size(), 1u);
}

TEST(SphereCollider, HitsItsSurfaceWithAnOutwardNormal) {
  testkit::TestEngine engine;
  auto* sphere = Make<engine::SphereCollider>("Ball", {0, 0, 10});
  sphere->SetCenter({0, 1, 0});
  sphere->SetRadius(2);
  struct Case {
    const char* what;
    Ray ray;
    float maxDistance;
    bool hits;
    glm::vec3 point, normal;
  };
  // With radius 2, a ray one unit above the centre meets the surface sqrt(4 - 1) in front of it.
  // The normal there is that offset divided by the radius, (0, 1, -s) / 2.
  const float s = std::sqrt(3.0f);  // the chord at height 1 above the centre
  // The world centre is (0, 1, 10), so the sphere spans z from 8 to 12 and y from -1 to 3. A ray
  // that starts inside hits at once: the point is its own origin, the distance 0, and the normal
  // faces back along the ray.
  const Case cases[] = {
      {"head on", {{0, 1, 0}, {0, 0, 3}}, 100, true, {0, 1, 8}, {0, 0, -1}},
      {"from above", DOWN_AT(0, 10), 1000, true, {0, 3, 10}, {0, 1, 0}},
      {"off centre", {{0, 2, 0}, {0, 0, 1}}, 100, true, {0, 2, 10 - s}, {0, 0.5f, -s / 2}},
      {"grazing the top", {{0, 3, 0}, {0, 0, 1}}, 100, true, {0, 3, 10}, {0, 1, 0}},
      {"just over the top", {{0, 3.01f, 0}, {0, 0, 1}}, 100, false, {}, {}},
      {"short of it", {{0, 1, 0}, {0, 0, 1}}, 7.9f, false, {}, {}},
      {"looking away", {{0, 1, 0}, {0, 0, -1}}, 100, false, {}, {}},
      {"behind the origin", {{0, 1, 13}, {0, 0, 1}}, 100, false, {}, {}},
      {"from inside", {{0, 1, 10.5f}, {1, 0, 0}}, 100, true, {0, 1, 10.5f}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RaycastHit hit;
    ASSERT_EQ(sphere->Raycast(c.ray, c.maxDistance, hit), c.hits);
    // On a miss the point and normal of the case are empty and must not be compared.
    if (!c.hits) continue;
    ExpectNear(hit.point, c.point);
    ExpectNear(hit.normal, c.normal);
    EXPECT_NEAR(hit.distance, glm::length(c.point - c.ray.origin), EPS);
    EXPECT_EQ(hit.collider, sphere);
  }
  // An uneven scale stretches it into an ellipsoid: 4 wide on x, 2 on z.
  sphere->GetTransform()->SetLocalScale({2, 1, 1});
  RaycastHit hit;
  ASSERT_TRUE(sphere->Raycast(Ray{{-10, 1, 10}, {1, 0, 0}}, 100, hit));
  // The scale doubles the radius of 2 along x, so the surface is met at -4. Along z it stays at 8,
  // as the second ray shows.
  ExpectNear(hit.point, {-4, 1, 10});
  ExpectNear(hit.normal, {-1, 0, 0});
  ASSERT_TRUE(sphere->Raycast(Ray{{0, 1, 0}, {0, 0, 1}}, 100, hit));
  ExpectNear(hit.point, {0, 1, 8});
  EXPECT_THROW(sphere->SetRadius(std::numeric_limits<float>::infinity()), engine::Error);
}

TEST(CapsuleCollider, MeetsTheSideWallAndTheRoundEndsOnEachAxis) {
  testkit::TestEngine engine;
  // Radius 1, height 6: the end centres are 2 either side of the centre, the tips 3.
  struct Case {
    const char* what;
    Ray ray;
    bool hits;
    glm::vec3 point, normal;  // for axis y; the other axes turn the case with them
  };
  // A point at 45 degrees on an end of radius 1 is h away from the end's centre on both axes, as h
  // * h + h * h = 1. The end centre is at height 2, hence the height 2 + h in the cases.
  const float h = std::sqrt(0.5f);
  // The second case strikes at height 2, exactly where the straight wall meets the round end. The
  // slanting ray starts 5 back on both axes from the 45 degree point, so it arrives head on.
  const Case cases[] = {
      {"the wall", {{-10, 0, 0}, {1, 0, 0}}, true, {-1, 0, 0}, {-1, 0, 0}},
      {"the wall by the end", {{-10, 2, 0}, {1, 0, 0}}, true, {-1, 2, 0}, {-1, 0, 0}},
      {"the upper end", {{-10, 2 + h, 0}, {1, 0, 0}}, true, {-h, 2 + h, 0}, {-h, h, 0}},
      {"the tip", {{0, 10, 0}, {0, -1, 0}}, true, {0, 3, 0}, {0, 1, 0}},
      {"the lower tip", {{0, -10, 0}, {0, 1, 0}}, true, {0, -3, 0}, {0, -1, 0}},
      {"past the tip", {{-10, 3.05f, 0}, {1, 0, 0}}, false, {}, {}},
      {"beside it", {{-10, 0, 1.05f}, {1, 0, 0}}, false, {}, {}},
      {"along it outside", {{1.05f, 10, 0}, {0, -1, 0}}, false, {}, {}},
      {"slanting onto the end", {{-h - 5, 2 + h + 5, 0}, {1, -1, 0}}, true, {-h, 2 + h, 0}, {-h, h, 0}},
      {"from inside", {{0, 2.5f, 0}, {0, 0, 1}}, true, {0, 2.5f, 0}, {0, 0, -1}},
  };
  // The cases are written for axis y; swapping y with the capsule's axis carries them onto the others.
  auto onAxis = [](glm::vec3 v, int axis) {
    // For axis 1 this swaps a component with itself and leaves the case as written. A swap mirrors
    // space instead of turning it, which does no harm because a capsule is symmetric.
    std::swap(v[1], v[axis]);
    return v;
  };
  for (int axis = 0; axis < 3; ++axis) {
    auto* capsule = Make<engine::CapsuleCollider>("Capsule", {5, 0, 0});
    capsule->SetRadius(1);
    capsule->SetHeight(6);
    capsule->SetDirection(axis);
    const glm::vec3 at{5, 0, 0};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << ": " << c.what);
      // The offset of the object is added to positions only. Directions and normals do not change
      // when the object is moved.
      const Ray ray{onAxis(c.ray.origin, axis) + at, onAxis(c.ray.direction, axis)};
      RaycastHit hit;
      ASSERT_EQ(capsule->Raycast(ray, 100, hit), c.hits);
      if (!c.hits) continue;
      ExpectNear(hit.point, onAxis(c.point, axis) + at);
      ExpectNear(hit.normal, onAxis(c.normal, axis));
    }
    engine::DestroyImmediate(capsule->GetGameObject());
  }
  // Shorter than its two ends: a sphere of the radius.
  auto* squat = Make<engine::CapsuleCollider>("Squat");
  squat->SetRadius(1.5f);
  // A height of 1 is less than the two radii together, which come to 3, so no straight part is
  // left and the top lies one radius up, at 1.5.
  squat->SetHeight(1);
  RaycastHit hit;
  ASSERT_TRUE(squat->Raycast(Ray{{0, 10, 0}, {0, -1, 0}}, 100, hit));
  ExpectNear(hit.point, {0, 1.5f, 0});
  // Valid axes are 0 to 2, as the loop above uses them.
  EXPECT_THROW(squat->SetDirection(3), engine::Error);
  EXPECT_THROW(squat->SetDirection(-1), engine::Error);
  EXPECT_THROW(squat->SetHeight(std::numeric_limits<float>::quiet_NaN()), engine::Error);
}

TEST(CapsuleCollider, FollowsItsObjectsRotation) {
  testkit::TestEngine engine;
  auto* capsule = Make<engine::CapsuleCollider>("Lying", {0, 1, 0});
  capsule->SetRadius(0.5f);
  capsule->SetHeight(4);
  capsule->SetDirection(engine::CapsuleCollider::AXIS_Z);
  capsule->GetTransform()->SetRotation(engine::Euler(0, 90, 0));  // its z axis now runs along world x
  RaycastHit hit;
  ASSERT_TRUE(capsule->Raycast(Ray{{-10, 1, 0}, {1, 0, 0}}, 100, hit));
  // Half the height of 4 reaches from the centre to the tip, so the capsule runs from x = -2 to 2
  // at height 1.
  ExpectNear(hit.point, {-2, 1, 0});
  ExpectNear(hit.normal, {-1, 0, 0});
  ASSERT_TRUE(capsule->Raycast(DOWN_AT(1.4f, 0), 1000, hit));
  // The straight part ends at x = 1.5, one radius before the tip. At 1.4 the ray still meets the
  // wall, whose top is at 1 + 0.5.
  ExpectNear(hit.point, {1.4f, 1.5f, 0});
  EXPECT_FALSE(capsule->Raycast(DOWN_AT(0, 0.6f), 1000, hit));
}

TEST(Colliders, TemplatesSetTheirFieldsAndTheirLayersFilterCasts) {
  testkit::TestEngine engine;
  // The centres are written once as a list and once as an object with x, y and z, and both forms
  // must be read. The three children stand in a row along z, each on its own layer.
  const char* JSON = R"({"name": "Units", "children": [
    {"name": "Ball", "layer": 10, "transform": {"position": [0, 0, 10]},
     "components": [{"type": "SphereCollider", "fields": {"_center": [0, 1, 0], "_radius": 2}}]},
    {"name": "Pet", "layer": 12, "transform": {"position": [0, 0, 20]},
     "components": [{"type": "CapsuleCollider",
                     "fields": {"_center": {"x": 0, "y": 1, "z": 0}, "_radius": 0.5, "_height": 3, "_direction": 0}}]},
    {"name": "Bad", "layer": 8, "transform": {"position": [0, 0, 30]},
     "components": [{"type": "CapsuleCollider", "fields": {"_direction": 7}}]}
  ]})";
  engine::Template tmpl = engine::Template::Parse("units.json", JSON);
  engine::GameObject* root = tmpl.Instantiate();
  auto* ball = root->GetTransform()->Find("Ball")->GetGameObject()->GetComponent<engine::SphereCollider>();
  auto* pet = root->GetTransform()->Find("Pet")->GetGameObject()->GetComponent<engine::CapsuleCollider>();
  ASSERT_NE(ball, nullptr);
  ASSERT_NE(pet, nullptr);
  ExpectNear(ball->Center(), {0, 1, 0});
  EXPECT_EQ(ball->Radius(), 2.0f);
  EXPECT_EQ(pet->Height(), 3.0f);
  EXPECT_EQ(pet->Direction(), engine::CapsuleCollider::AXIS_X);

  using engine::Physics;
  // Runs at height 1 through both centres, with the ball in front of the pet, so the mask alone
  // decides which one is reported.
  const Ray ray{{0, 1, 0}, {0, 0, 1}};
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(ray, 100, Physics::MaskOf(Physics::LAYER_UNITS), hit));
  EXPECT_EQ(hit.collider, ball);
  ASSERT_TRUE(Physics::Raycast(ray, 100, Physics::MaskOf(Physics::LAYER_PETS), hit));
  EXPECT_EQ(hit.collider, pet);
  // The pet stands at z = 20 and lies along x, so the ray meets its side one radius earlier, at
  // 19.5.
  EXPECT_NEAR(hit.distance, 19.5f, EPS);
  // An axis no capsule has: the capsule is kept but answers no ray.
  EXPECT_FALSE(Physics::Raycast(ray, 100, Physics::MaskOf(Physics::LAYER_GROUND), hit));
  // Layers run from 0 to 31, one for each bit of the mask. Outside that range the mask is empty,
  // whereas shifting a 32-bit value that far would be undefined in C++.
  EXPECT_EQ(Physics::MaskOf(32), 0u);
  EXPECT_EQ(Physics::MaskOf(-1), 0u);
}

TEST(Colliders, BoundsAreTheWorldBoxAroundEachShape) {
  testkit::TestEngine engine;
  const glm::quat yaw90 = engine::Euler(0, 90, 0);
  const glm::quat yaw45 = engine::Euler(0, 45, 0);
  const float r2 = std::sqrt(2.0f);

  auto* box = Make<engine::BoxCollider>("Box", {10, 0, 0});
  box->SetCenter({1, 0, 0});
  box->SetSize({2, 4, 6});
  auto* turnedBox = Make<engine::BoxCollider>("TurnedBox", {0, 0, 0});
  turnedBox->SetSize({2, 2, 2});
  // Turned by 45 degrees about y, the 2 by 2 base shows its diagonal along x and z, which makes 2
  // * sqrt(2), while the height stays 2.
  turnedBox->GetTransform()->SetRotation(yaw45);
  auto* sphere = Make<engine::SphereCollider>("Sphere", {0, 5, 0});
  sphere->SetRadius(1);
  auto* ellipsoid = Make<engine::SphereCollider>("Ellipsoid", {0, 0, 0});
  ellipsoid->SetRadius(1);
  ellipsoid->GetTransform()->SetLocalScale({3, 1, 1});
  ellipsoid->GetTransform()->SetRotation(yaw90);  // long axis onto world z
  auto* capsule = Make<engine::CapsuleCollider>("Capsule", {0, 0, 0});
  capsule->SetRadius(0.5f);
  capsule->SetHeight(3);
  capsule->SetDirection(engine::CapsuleCollider::AXIS_X);
  capsule->SetCenter({0, 1, 0});
  auto* field = Make<engine::HeightfieldCollider>("Field", {16, 0, 0});
  std::vector<float> heights(engine::HeightfieldCollider::HEIGHT_COUNT, 1.0f);
  // One low and one high point are enough to set the vertical extent from -2 to 3, so its centre
  // is 0.5 and its size 5.
  heights[5] = -2.0f;
  heights[200] = 3.0f;
  field->SetHeights(heights);
  // Set after the heights, so the bounds must follow a later change of cell size: 16 cells of 0.5
  // make 8 units a side, centred at 16 + 4 = 20 on x.
  field->SetCellSize(0.5f);
  auto* mesh = Make<engine::MeshCollider>("Mesh", {0, 0, 0});
  mesh->SetMesh({{0, 0, 0}, {2, 0, 0}, {0, 0, 1}}, {0, 1, 2});
  mesh->GetTransform()->SetRotation(yaw90);  // (2,0,0) onto (0,0,-2); (0,0,1) onto (1,0,0)
  // With no mesh set, the bounds shrink to a point of zero size at the object's position.
  auto* empty = Make<engine::MeshCollider>("Empty", {4, 5, 6});

  struct Case {
    const char* what;
    const engine::Collider* collider;
    glm::vec3 center, size;
  };
  // The turned sphere has radius 3 along its local x, which now lies on world z, hence a size of 6
  // there. The turned mesh spans x from 0 to 1 and z from -2 to 0, which gives the centre (0.5, 0,
  // -1).
  const Case cases[] = {
      {"box", box, {11, 0, 0}, {2, 4, 6}},
      {"box turned 45 degrees", turnedBox, {0, 0, 0}, {2 * r2, 2, 2 * r2}},
      {"sphere", sphere, {0, 5, 0}, {2, 2, 2}},
      {"scaled and turned sphere", ellipsoid, {0, 0, 0}, {2, 2, 6}},
      {"capsule", capsule, {0, 1, 0}, {3, 1, 1}},
      {"heightfield", field, {20, 0.5f, 4}, {8, 5, 8}},
      {"mesh", mesh, {0.5f, 0, -1}, {1, 0, 2}},
      {"empty mesh", empty, {4, 5, 6}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::Bounds b = c.collider->Bounds();
    ExpectNear(b.center, c.center);
    ExpectNear(b.size, c.size);
  }
  // Bounds follow the transform as it moves, and the collider's switch does not matter.
  capsule->GetTransform()->SetPosition({0, 0, 7});
  capsule->SetEnabled(false);
  ExpectNear(capsule->Bounds().center, {0, 1, 7});
  // The capsule reaches half its height, 1.5, along x and its radius, 0.5, along y and z from the
  // centre (0, 1, 7).
  ExpectNear(capsule->Bounds().Min(), {-1.5f, 0.5f, 6.5f});
}

}  // namespace
