// Handles and the memory of engine objects: an object made with new shares
// one block with its life token, every other object has a token of its own.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"

namespace {

class Plain : public engine::Component {
 public:
  Plain() = default;
  explicit Plain(int v) : value(v) {}
  int value = 0;
};

class ThrowsWhenMade : public engine::Component {
 public:
  ThrowsWhenMade() { throw std::runtime_error("no"); }
};

// Holds another component by value: the inner one lies in the outer's block.
class Outer : public engine::Component {
 public:
  Plain inner{7};
  std::string padding = std::string(64, 'x');
};

class ObjectMemory : public ::testing::Test {
 protected:
  testkit::TestEngine engine;
};

TEST_F(ObjectMemory, HandlesKeptPastTheFreeReadNoneAndLetTheMemoryGo) {
  std::vector<engine::Ref<engine::Component>> kept;
  std::vector<engine::Ref<engine::GameObject>> objects;
  for (int i = 0; i < 50; ++i) {
    auto* go = engine::GameObject::Create("o");
    kept.emplace_back(go->AddComponent<Plain>(i));
    kept.emplace_back(go->GetTransform());
    objects.emplace_back(go);
  }
  for (auto& o : objects) engine::Destroy(o);
  engine.pump.Frame();
  for (const auto& r : kept) EXPECT_FALSE(r);
  for (const auto& r : objects) EXPECT_EQ(r.Get(), nullptr);
  // Copies and drops after the free; the sanitizers see any misuse or leak.
  auto copies = kept;
  kept.clear();
  copies.clear();
  objects.clear();
}

TEST_F(ObjectMemory, AConstructorThatThrowsLeavesTheNextObjectItsOwnToken) {
  auto* go = engine::GameObject::Create("o");
  EXPECT_THROW(go->AddComponent<ThrowsWhenMade>(), std::runtime_error);
  // Made on the stack right after: not in any block.
  {
    Plain onStack(3);
    engine::Ref<Plain> r(&onStack);
    EXPECT_EQ(r->value, 3);
  }
  Plain* next = go->AddComponent<Plain>(5);
  engine::Ref<Plain> handle(next);
  EXPECT_EQ(handle->value, 5);
  engine::Destroy(next);
  EXPECT_FALSE(handle);
  engine.pump.Frame();
  EXPECT_EQ(go->GetComponent<Plain>(), nullptr);
}

TEST_F(ObjectMemory, AnObjectInsideAnotherHasItsOwnLife) {
  auto* go = engine::GameObject::Create("o");
  Outer* outer = go->AddComponent<Outer>();
  engine::Ref<Outer> outerRef(outer);
  engine::Ref<Plain> innerRef(&outer->inner);
  EXPECT_EQ(innerRef->value, 7);
  engine::Destroy(go);
  EXPECT_FALSE(outerRef);
  EXPECT_TRUE(innerRef);  // never part of the world: alive until its memory goes
  engine.pump.Frame();
  EXPECT_FALSE(innerRef);
  auto shared = std::make_shared<Plain>(9);  // made outside the engine's new
  engine::Ref<Plain> sharedRef(shared.get());
  shared.reset();
  EXPECT_FALSE(sharedRef);
}

}  // namespace
