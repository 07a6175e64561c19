/*
 * Checks the engine's rotation helpers against turns whose result is known: measuring an angle,
 * blending, stepping toward a target and looking along a direction. Most tests run a table of
 * cases through one helper and compare rotations with SameRotation, which itself relies on
 * engine::Angle, so a fault in Angle can show up in the other tests as well. The last test needs a
 * running engine, because it checks that a transform's LookAt agrees with LookRotation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/math.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "testing/frame_pump.h"

namespace {

using engine::Euler;

// Tolerance in degrees for angles, and also used for plain lengths and components near 1.
constexpr float EPS = 1e-3f;

glm::quat Yaw(float degrees) { return Euler(0, degrees, 0); }

// Same rotation, whichever sign the quaternion has.
::testing::AssertionResult SameRotation(const glm::quat& actual, const glm::quat& expected) {
  // Angle gives 0 for q and -q, so no sign has to be matched first. Anything under 0.01 degrees
  // passes, and a NaN angle fails. The Euler angles below serve only the failure message.
  const float angle = engine::Angle(actual, expected);
  if (std::isfinite(angle) && angle < 0.01f) return ::testing::AssertionSuccess();
  const glm::vec3 e = engine::EulerAngles(actual);
  return ::testing::AssertionFailure() << "off by " << angle << " degrees; euler (" << e.x << ", " << e.y << ", "
                                       << e.z << ")";
}

TEST(Rotation, AngleIsTheShorterTurnBetweenTwoRotations) {
  struct Case {
    glm::quat a, b;
    float degrees;
  };
  // The 0.01 degree row needs care in Angle: the cosine of half that angle is about 1 - 4e-9,
  // which rounds to 1 in a float, so an arccosine would give 0 and miss the tolerance of 0.001. In
  // the last row the inputs have lengths 2 and 3.
  const Case cases[] = {
      {engine::QUAT_IDENTITY, engine::QUAT_IDENTITY, 0},
      {engine::QUAT_IDENTITY, -engine::QUAT_IDENTITY, 0},  // the same rotation
      {engine::QUAT_IDENTITY, Yaw(90), 90},
      {Yaw(10), Yaw(-10), 20},
      {engine::QUAT_IDENTITY, Yaw(270), 90},
      {engine::QUAT_IDENTITY, Euler(180, 0, 0), 180},
      {Euler(0, 0, 30), Euler(0, 0, 30) * Euler(45, 0, 0), 45},
      {Yaw(40), Yaw(40.01f), 0.01f},  // small angles stay precise
      {glm::quat(2, 0, 0, 0), Yaw(60) * 3.0f, 60},  // lengths do not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_NEAR(engine::Angle(c.a, c.b), c.degrees, c.degrees < 1 ? 1e-3f : EPS);
    // The measure has to be symmetric, so the same angle is expected with the arguments swapped.
    EXPECT_NEAR(engine::Angle(c.b, c.a), c.degrees, c.degrees < 1 ? 1e-3f : EPS);
  }
}

TEST(Rotation, SlerpClampsItsFractionAndTakesTheShortWay) {
  struct Case {
    glm::quat a, b;
    float t;
    glm::quat clamped, unclamped;
  };
  // The two expected columns differ only where t is outside 0 to 1. For a quarter turn, t = 2
  // stops at 90 degrees when clamped and goes on to 180 when not, and t = -0.5 stays at the start
  // or goes back to -45.
  const Case cases[] = {
      {engine::QUAT_IDENTITY, Yaw(90), 0.5f, Yaw(45), Yaw(45)},
      {engine::QUAT_IDENTITY, Yaw(90), 0, engine::QUAT_IDENTITY, engine::QUAT_IDENTITY},
      {engine::QUAT_IDENTITY, Yaw(90), 1, Yaw(90), Yaw(90)},
      {engine::QUAT_IDENTITY, Yaw(90), 2, Yaw(90), Yaw(180)},
      {engine::QUAT_IDENTITY, Yaw(90), -0.5f, engine::QUAT_IDENTITY, Yaw(-45)},
      {Yaw(10), Yaw(350), 0.5f, Yaw(0), Yaw(0)},                    // through 0, not 180
      {Yaw(20), -Yaw(80), 0.5f, Yaw(50), Yaw(50)},                  // the other sign of the same end
      {Yaw(30), Yaw(30.0001f), 0.5f, Yaw(30), Yaw(30)},             // nearly equal: no division by ~0
      {Euler(90, 0, 0), Euler(0, 90, 0), 0.25f, engine::Slerp(Euler(90, 0, 0), Euler(0, 90, 0), 0.25f),
       engine::SlerpUnclamped(Euler(90, 0, 0), Euler(0, 90, 0), 0.25f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << " toward yaw " << engine::EulerAngles(c.b).y);
    EXPECT_TRUE(SameRotation(engine::Slerp(c.a, c.b, c.t), c.clamped));
    EXPECT_TRUE(SameRotation(engine::SlerpUnclamped(c.a, c.b, c.t), c.unclamped));
  }
  // Away from one axis the path keeps its speed: a quarter of the way is a quarter of the angle.
  const glm::quat a = Euler(90, 0, 0);
  const glm::quat b = Euler(0, 90, 0);
  // The two quaternions have a dot product of 0.5, the cosine of 60 degrees, so the whole turn is
  // twice that, 120 degrees. A quarter of the way is then 30 from the start and 90 from the end.
  const float whole = engine::Angle(a, b);
  EXPECT_NEAR(engine::Angle(a, engine::Slerp(a, b, 0.25f)), whole * 0.25f, EPS);
  EXPECT_NEAR(engine::Angle(engine::Slerp(a, b, 0.25f), b), whole * 0.75f, EPS);
  // A fraction that is not a number leaves the rotation at its start instead of spreading NaN into
  // it.
  EXPECT_TRUE(SameRotation(engine::Slerp(a, b, std::numeric_limits<float>::quiet_NaN()), a));
}

TEST(Rotation, RotateTowardsStepsByAtMostTheGivenAngle) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Case {
    glm::quat from, to;
    float step;
    glm::quat expected;
  };
  // A negative step turns away from the target but never beyond its opposite. The target is 90
  // degrees off, so only 180 - 90 = 90 degrees are left in the other direction, and -500 ends at
  // yaw -90.
  const Case cases[] = {
      {engine::QUAT_IDENTITY, Yaw(90), 30, Yaw(30)},
      {engine::QUAT_IDENTITY, Yaw(90), 90, Yaw(90)},
      {engine::QUAT_IDENTITY, Yaw(90), 200, Yaw(90)},  // no overshoot
      {engine::QUAT_IDENTITY, Yaw(90), INF, Yaw(90)},
      {engine::QUAT_IDENTITY, Yaw(90), 0, engine::QUAT_IDENTITY},
      {engine::QUAT_IDENTITY, Yaw(90), -30, Yaw(-30)},   // away
      {engine::QUAT_IDENTITY, Yaw(90), -500, Yaw(-90)},  // away, up to the opposite of the target
      {Yaw(350), Yaw(20), 10, Yaw(0)},                    // the short way round
      {Yaw(45), Yaw(45), 5, Yaw(45)},
      {Euler(0, 0, 0), Euler(60, 0, 0), 15, Euler(15, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step);
    EXPECT_TRUE(SameRotation(engine::RotateTowards(c.from, c.to, c.step), c.expected));
  }
  // Turning a whole way in equal steps lands exactly on the target.
  glm::quat q = Euler(10, 20, 30);
  const glm::quat target = Euler(-40, 170, 5);
  // No turn is longer than 180 degrees, so 26 steps of 7 are enough and the limit of 1000 only
  // keeps a failure from hanging. The loop waits for an angle of exactly 0, so the last, shorter
  // step has to land on the target and not merely near it.
  for (int i = 0; i < 1000 && engine::Angle(q, target) > 0; ++i) q = engine::RotateTowards(q, target, 7);
  EXPECT_EQ(engine::Angle(q, target), 0.0f);
}

TEST(Rotation, LookRotationPutsForwardOnZAndKeepsUpAbove) {
  struct Case {
    glm::vec3 forward, up;
    glm::quat expected;
  };
  const glm::vec3 up = engine::VECTOR_UP;
  // Only the direction of forward counts, so (3, 0, 0) gives the same yaw as a unit vector.
  // Positive pitch looks down. A zero or NaN forward has no direction and yields identity.
  const Case cases[] = {
      {{0, 0, 1}, up, engine::QUAT_IDENTITY},
      {{3, 0, 0}, up, Yaw(90)},
      {{0, 0, -1}, up, Yaw(180)},
      {{-1, 0, 0}, up, Yaw(270)},
      {{0, -1, 1}, up, Euler(45, 0, 0)},  // pitch down
      {{0, 0, 1}, {1, 0, 0}, Euler(0, 0, -90)},  // rolled so up points at +x
      {{0, 0, 0}, up, engine::QUAT_IDENTITY},
      {{std::numeric_limits<float>::quiet_NaN(), 0, 1}, up, engine::QUAT_IDENTITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.forward.x << "," << c.forward.y << "," << c.forward.z);
    EXPECT_TRUE(SameRotation(engine::LookRotation(c.forward, c.up), c.expected));
  }
  // Straight up, with up along it: forward still holds, the rest is some proper rotation.
  const glm::quat skyward = engine::LookRotation({0, 5, 0});
  const glm::vec3 f = skyward * engine::VECTOR_FORWARD;
  EXPECT_NEAR(f.y, 1.0f, EPS);
  EXPECT_NEAR(glm::length(skyward), 1.0f, EPS);
}

TEST(Rotation, TransformLookAtUsesTheSameConvention) {
  testkit::TestEngine engine;
  engine::Transform* t = engine::GameObject::Create("Looker")->GetTransform();
  t->SetPosition({1, 2, 3});
  // Seen from (1, 2, 3) these lie along +x, behind, on a diagonal and almost straight up. The
  // 0.001 on z keeps the last one just off the up axis.
  const glm::vec3 targets[] = {{5, 2, 3}, {1, 2, -7}, {2, 4, 5}, {1, 10, 3.001f}};
  for (glm::vec3 target : targets) {
    SCOPED_TRACE(testing::Message() << target.x << "," << target.y << "," << target.z);
    t->LookAt(target);
    EXPECT_TRUE(SameRotation(t->Rotation(), engine::LookRotation(target - t->Position())));
    const glm::vec3 f = t->Forward();
    const glm::vec3 want = glm::normalize(target - t->Position());
    EXPECT_NEAR(glm::dot(f, want), 1.0f, 1e-5f);
  }
  t->LookAt({5, 2, 3});
  EXPECT_NEAR(t->EulerAngles().y, 90.0f, EPS);
  // LookRotation answers identity for a zero direction, so passing it on would reset the yaw to 0.
  // LookAt has to leave the 90 degrees from the call before.
  t->LookAt(t->Position());  // nothing to look at: the rotation stays
  EXPECT_NEAR(t->EulerAngles().y, 90.0f, EPS);
}

}  // namespace
