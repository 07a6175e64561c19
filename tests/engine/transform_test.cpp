/*
 * Checks the transform hierarchy: how local and world placement follow from each other, how
 * parents and sibling order change, and which moves are refused. Make creates a named object,
 * optionally under a parent, and hands back its transform. Vectors are compared through Near,
 * because rotations bring rounding. Most tests work out a few placements by hand. A random test
 * runs thousands of moves against plain lists that hold the expected order.
 */
#include <gtest/gtest.h>

#include <glm/gtc/epsilon.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"

namespace {

// Absolute tolerance per component, fit for the small coordinates used here; angles in degrees are
// given a wider one where they are compared.
constexpr float EPS = 1e-4f;

::testing::AssertionResult Near(glm::vec3 a, glm::vec3 b, float eps = EPS) {
  // All three components must be within eps. The failure text carries both vectors, since
  // EXPECT_TRUE alone would report just false.
  if (glm::all(glm::epsilonEqual(a, b, eps))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

class TransformTest : public ::testing::Test {
 protected:
  engine::Transform* Make(const char* name, engine::Transform* parent = nullptr) {
    auto* go = engine::GameObject::Create(name);
    // Passing false keeps the local values, so a fresh object lands at its parent's origin and
    // takes on its rotation and scale.
    if (parent) go->GetTransform()->SetParent(parent, false);
    return go->GetTransform();
  }
  testkit::TestEngine engine;
};

TEST_F(TransformTest, WorldPlacementComposesThroughTheParentChain) {
  engine::Transform* root = Make("root");
  engine::Transform* child = Make("child", root);
  root->SetPosition({10, 0, 0});
  root->SetEulerAngles({0, 90, 0});
  root->SetLocalScale({2, 2, 2});
  // Scale comes first, then rotation, then translation: (0, 0, 1) becomes (0, 0, 2), the yaw turns
  // that to (2, 0, 0), and the root adds 10 on x, giving (12, 0, 0).
  child->SetLocalPosition({0, 0, 1});
  // +Z of the root points to +X after a 90 degree yaw; the scale doubles the offset.
  EXPECT_TRUE(Near(child->Position(), {12, 0, 0}));
  EXPECT_TRUE(Near(child->Forward(), {1, 0, 0}));
  EXPECT_TRUE(Near(child->LossyScale(), {2, 2, 2}));
  EXPECT_TRUE(Near(root->InverseTransformPoint(child->Position()), {0, 0, 1}));
  EXPECT_TRUE(Near(glm::vec3(root->WorldToLocalMatrix() * glm::vec4(12, 0, 0, 1)), {0, 0, 1}));
  // Moving the parent moves the cached child position too.
  root->SetPosition({0, 5, 0});
  // The child's position was read before the root moved, so a world value kept from that read must
  // be given up. The offset (2, 0, 0) stays and the root is now at (0, 5, 0).
  EXPECT_TRUE(Near(child->Position(), {2, 5, 0}));
  child->SetPosition({0, 5, 4});
  // Setting a world position works back to a local one. The offset from the root is (0, 0, 4);
  // undoing the yaw gives (-4, 0, 0), and dividing by the scale of 2 gives (-2, 0, 0).
  EXPECT_TRUE(Near(child->LocalPosition(), {-2, 0, 0}));
}

TEST_F(TransformTest, ReparentingKeepsWorldPlacementOrLocalValuesAsAsked) {
  engine::Transform* a = Make("a");
  engine::Transform* b = Make("b");
  a->SetPosition({5, 0, 0});
  a->SetEulerAngles({0, 45, 0});
  b->SetPosition({1, 2, 3});
  b->SetEulerAngles({0, 10, 0});

  b->SetParent(a, true);
  EXPECT_TRUE(Near(b->Position(), {1, 2, 3}));
  EXPECT_TRUE(Near(b->EulerAngles(), {0, 10, 0}));
  // To keep a world yaw of 10 under a parent turned by 45, the local yaw must be -35, which reads
  // back as 325.
  EXPECT_TRUE(Near(b->LocalEulerAngles(), {0, 325, 0}));

  engine::Transform* c = Make("c");
  c->SetLocalPosition({1, 0, 0});
  c->SetParent(a, false);
  EXPECT_TRUE(Near(c->LocalPosition(), {1, 0, 0}));
  EXPECT_TRUE(Near(c->Position(), a->TransformPoint({1, 0, 0})));

  // A null parent makes the transform a root. With true its world place is kept, so its local
  // position becomes what its world position was.
  c->SetParent(nullptr, true);
  EXPECT_EQ(c->Parent(), nullptr);
  EXPECT_TRUE(Near(c->LocalPosition(), a->TransformPoint({1, 0, 0})));
}

TEST_F(TransformTest, CyclesAndDestroyedParentsAreRefused) {
  engine::Transform* a = Make("a");
  engine::Transform* b = Make("b", a);
  engine::Transform* c = Make("c", b);
  EXPECT_THROW(a->SetParent(c), engine::Error);
  EXPECT_THROW(a->SetParent(a), engine::Error);
  // A refused move must leave the hierarchy as it was.
  EXPECT_EQ(a->Parent(), nullptr);
  engine::Transform* d = Make("d");
  // No frame is pumped afterwards, so a destroyed transform has to be refused at once, both as a
  // new parent and as the child being moved.
  engine::Destroy(d->GetGameObject());
  EXPECT_THROW(c->SetParent(d), engine::Error);
  EXPECT_THROW(d->SetParent(a), engine::Error);
}

TEST_F(TransformTest, EulerAnglesReadBackInZeroTo360) {
  struct Case {
    glm::vec3 in;
    glm::vec3 out;
  };
  // Negative and over-full turns come back within one turn: -90 as 270, 450 as 90. The literal
  // 359.99999f rounds to 360 as a float, so it tests that a full turn reads as 0 and not as 360.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},         {{0, -90, 0}, {0, 270, 0}},   {{0, 450, 0}, {0, 90, 0}},
      {{30, 60, 10}, {30, 60, 10}},   {{-30, 0, 0}, {330, 0, 0}},   {{0, 0, -45}, {0, 0, 315}},
      {{0, 359.99999f, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    glm::vec3 e = engine::EulerAngles(engine::Euler(c.in));
    EXPECT_TRUE(Near(e, c.out, 1e-3f)) << "in " << c.in.x << " " << c.in.y << " " << c.in.z;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(e[i], 0.0f);
      // The upper bound is exclusive; the tolerance above could not tell 360 from a value just
      // below it.
      EXPECT_LT(e[i], 360.0f);
    }
  }
  // Straight down: the yaw survives the gimbal case.
  glm::quat down = engine::Euler(90, 30, 0);
  EXPECT_TRUE(Near(down * engine::VECTOR_FORWARD, engine::Euler(engine::EulerAngles(down)) * engine::VECTOR_FORWARD));
}

TEST_F(TransformTest, ChildrenAreOrderedAndFoundByNameOrPath) {
  engine::Transform* root = Make("root");
  engine::Transform* a = Make("a", root);
  engine::Transform* b = Make("b", root);
  engine::Transform* c = Make("c", root);
  engine::Transform* deep = Make("deep", b);
  EXPECT_EQ(root->ChildCount(), 3u);
  EXPECT_EQ(root->GetChild(1), b);
  // Valid indices are 0 to 2. Reading past the end throws, unlike SetSiblingIndex below, which
  // accepts such an index.
  EXPECT_THROW(root->GetChild(3), engine::Error);
  EXPECT_EQ(root->Find("b/deep"), deep);
  EXPECT_EQ(root->Find("deep"), nullptr);  // direct children only
  EXPECT_EQ(root->Find("b/missing"), nullptr);
  EXPECT_EQ(c->GetSiblingIndex(), 2);
  // The order is now c, a, b, which moves a from index 0 to 1.
  c->SetAsFirstSibling();
  EXPECT_EQ(root->GetChild(0), c);
  EXPECT_EQ(a->GetSiblingIndex(), 1);
  a->SetSiblingIndex(99);  // clamped
  // Taking a out leaves c, b, so 99 comes down to 2, the last place.
  EXPECT_EQ(root->GetChild(2), a);
  EXPECT_TRUE(deep->IsChildOf(root));
  EXPECT_FALSE(root->IsChildOf(deep));
  EXPECT_EQ(deep->Root(), root);
  root->DetachChildren();
  EXPECT_EQ(root->ChildCount(), 0u);
  // Detaching lets go of direct children alone; deep stays under b.
  EXPECT_EQ(b->Find("deep"), deep);
}

TEST_F(TransformTest, MovingUnderAnInactiveParentRunsActivityHooksAndChangesScene) {
  auto* off = engine::GameObject::Create("off");
  off->SetActive(false);
  auto* go = engine::GameObject::Create("go");
  go->GetTransform()->SetParent(off->GetTransform());
  // The object's own switch was not touched: it is inactive through its parent, and leaving that
  // parent brings it back.
  EXPECT_FALSE(go->ActiveInHierarchy());
  go->GetTransform()->SetParent(nullptr);
  EXPECT_TRUE(go->ActiveInHierarchy());
  off->DontDestroyOnLoad();
  go->GetTransform()->SetParent(off->GetTransform());
  EXPECT_EQ(go->SceneId(), engine::PERSISTENT_SCENE);
}

TEST_F(TransformTest, RotateLookAtAndTranslate) {
  engine::Transform* t = Make("t");
  t->LookAt({0, 0, -5});
  EXPECT_TRUE(Near(t->Forward(), {0, 0, -1}));
  EXPECT_TRUE(Near(t->EulerAngles(), {0, 180, 0}));
  // Facing -Z, two units along its own z axis end at z = -2.
  t->Translate({0, 0, 2});  // along its own forward
  EXPECT_TRUE(Near(t->Position(), {0, 0, -2}));
  // In its own space this step would go towards -X because of the half turn; Space::World makes it
  // +X.
  t->Translate({1, 0, 0}, engine::Space::World);
  EXPECT_TRUE(Near(t->Position(), {1, 0, -2}));
  t->SetRotation(engine::QUAT_IDENTITY);
  t->Rotate({0, 90, 0});
  EXPECT_TRUE(Near(t->Forward(), {1, 0, 0}));
  t->SetPosition({1, 0, 0});
  // A quarter turn about the up axis takes +X to -Z, so (1, 0, 0) ends at (0, 0, -1).
  t->RotateAround({0, 0, 0}, engine::VECTOR_UP, 90);
  EXPECT_TRUE(Near(t->Position(), {0, 0, -1}));
  // Zero scale does not poison inverse queries.
  t->SetLocalScale({0, 1, 1});
  glm::vec3 p = t->InverseTransformPoint({3, 3, 3});
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

// Random moves among three parents and the root, checked against plain
// lists of children: re-parenting appends, SetSiblingIndex takes the child
// out and puts it back at the clamped index, destroying takes it out.
TEST_F(TransformTest, RandomMovesKeepSiblingOrderIndicesAndWorldPlacement) {
  // A fixed seed repeats the same sequence of moves on each run, so a step number in a failure
  // message can be reproduced.
  std::mt19937 rng(7);
  std::vector<engine::Transform*> parents{Make("p0"), Make("p1"), Make("p2")};
  // Expected children of each parent, in order. Children that are roots at the moment are in none
  // of the lists.
  std::map<engine::Transform*, std::vector<engine::Transform*>> model;
  std::vector<engine::Transform*> children;
  for (int i = 0; i < 48; ++i) {
    engine::Transform* c = Make(("c" + std::to_string(i)).c_str(), parents[0]);
    c->SetLocalPosition({static_cast<float>(i), 0, 0});
    children.push_back(c);
    model[parents[0]].push_back(c);
  }
  // Reads the current parent, so it must run before SetParent or Destroy changes it. For a root it
  // does nothing.
  auto takeOut = [&](engine::Transform* c) {
    if (engine::Transform* p = c->Parent()) {
      auto& list = model[p];
      list.erase(std::find(list.begin(), list.end(), c));
    }
  };
  auto fullCheck = [&](int step) {
    for (engine::Transform* p : parents) {
      const auto& expected = model[p];
      ASSERT_EQ(p->Children(), expected) << "step " << step << " under " << p->Name();
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(p->GetChild(i), expected[i]);
        ASSERT_EQ(expected[i]->GetSiblingIndex(), static_cast<int>(i));
      }
    }
  };

  for (int step = 0; step < 3000; ++step) {
    engine::Transform* c = children[rng() % children.size()];
    const unsigned roll = rng() % 100;
    if (roll < 45) {
      const unsigned to = rng() % 4;
      engine::Transform* parent = to < 3 ? parents[to] : nullptr;
      // Skipped because the model would append the child again; the checks at the end of the step
      // are skipped with it.
      if (parent == c->Parent()) continue;
      takeOut(c);
      c->SetParent(parent, rng() % 2 == 0);
      if (parent) model[parent].push_back(c);
    } else if (roll < 70 && c->Parent()) {
      auto& list = model[c->Parent()];
      // Reaches past both ends on purpose: with 5 children the values run from -3 to 7.
      const int index = static_cast<int>(rng() % (list.size() + 6)) - 3;
      list.erase(std::find(list.begin(), list.end(), c));
      // The size is read after the erase, so the clamp allows one place past the remaining
      // children. With 5 children, 4 remain, and an index of 7 becomes 4, the end.
      list.insert(list.begin() + std::clamp(index, 0, static_cast<int>(list.size())), c);
      c->SetSiblingIndex(index);
    } else if (roll < 80 && c->Parent()) {
      auto& list = model[c->Parent()];
      list.erase(std::find(list.begin(), list.end(), c));
      if (roll % 2 == 0) {
        list.push_back(c);
        c->SetAsLastSibling();
      } else {
        list.insert(list.begin(), c);
        c->SetAsFirstSibling();
      }
    } else if (roll < 83 && children.size() > 8) {
      // Rolls from 45 to 79 also arrive here when the chosen child is a root, so roots are
      // destroyed more often than the range of three suggests. The size test in the condition
      // stops this at 8 children.
      takeOut(c);
      engine::Destroy(c->GetGameObject());
      children.erase(std::find(children.begin(), children.end(), c));
      // After other rolls no frame follows, so later steps also run while a destroyed object has
      // not yet seen the end of a frame.
      if (roll == 80) engine.pump.Frame();
    } else {
      // World placement follows a parent moved while it has empty places.
      engine::Transform* p = parents[rng() % 3];
      // The three parents are roots that are moved but not turned or scaled, so a child's world
      // position is the plain sum checked below.
      p->SetLocalPosition({0, static_cast<float>(step), 0});
      for (engine::Transform* child : model[p])
        ASSERT_TRUE(Near(child->Position(), p->Position() + child->LocalPosition())) << "step " << step;
    }
    // Read without closing up the lists.
    for (engine::Transform* p : parents) ASSERT_EQ(p->ChildCount(), model[p].size()) << "step " << step;
    const auto& near = model[parents[step % 3]];
    if (!near.empty()) {
      engine::Transform* pick = near[rng() % near.size()];
      // Names are unique across all children, so the lookup by name must give exactly this one.
      ASSERT_EQ(parents[step % 3]->Find(pick->Name()), pick);
    }
    // Children and sibling indices are read in full at every seventh step only, which lets several
    // moves pile up between such reads.
    if (step % 7 == 0) fullCheck(step);
  }
  fullCheck(3000);
}

TEST_F(TransformTest, SiblingIndexMovesOnlyTheOneChildAndClamps) {
  engine::Transform* root = Make("root");
  std::vector<engine::Transform*> c;
  for (int i = 0; i < 5; ++i) c.push_back(Make(("c" + std::to_string(i)).c_str(), root));
  struct Case {
    int child;
    // Counts places after the child has been taken out: moving c0 to 3 in 0 1 2 3 4 leaves 1 2 3 4
    // and gives 1 2 3 0 4.
    int index;
    std::vector<int> order;
  };
  // Each case starts from the order the one before left.
  const std::vector<Case> cases{
      {0, 3, {1, 2, 3, 0, 4}},   // later
      {4, 1, {1, 4, 2, 3, 0}},   // earlier
      {1, -5, {1, 4, 2, 3, 0}},  // clamped to the front, where it is
      {2, 99, {1, 4, 3, 0, 2}},  // clamped to the back
      {3, 2, {1, 4, 3, 0, 2}},   // its own place
  };
  for (const Case& k : cases) {
    c[k.child]->SetSiblingIndex(k.index);
    std::vector<engine::Transform*> expected;
    for (int i : k.order) expected.push_back(c[i]);
    EXPECT_EQ(root->Children(), expected) << "c" << k.child << " to " << k.index;
    // Checks every sibling, since those the moved child has passed change index as well.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i]->GetSiblingIndex(), static_cast<int>(i));
  }
  // Roots keep creation order whatever they are asked.
  engine::Transform* other = Make("other");
  // Root places may include objects other than these two, so the test compares them and does not
  // assume fixed numbers.
  const int place = other->GetSiblingIndex();
  EXPECT_GT(place, root->GetSiblingIndex());
  other->SetSiblingIndex(0);
  EXPECT_EQ(other->GetSiblingIndex(), place);
}

}  // namespace
