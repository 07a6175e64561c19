/*
 * Runs whole frames through a test engine and compares the hooks that probe components write to a
 * shared log, so the order of creation, updates and destruction is pinned down exactly. Adding a
 * probe to an active object runs Awake and OnEnable inside the call; pumping a frame then runs
 * Start, the update passes and, at the end, the pending destroys. Destroy acts in two stages:
 * handles and lookups lose the object at once, while OnDestroy and the destructor wait for the end
 * of the frame. Raw probe pointers therefore must not be used after the frame that frees them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

using enginetest::AddProbe;
using enginetest::HookLog;
using enginetest::Probe;
using Strings = std::vector<std::string>;

// Gives the tests a fresh engine and an empty log. The engine is a member, so it exists before the
// constructor body sets the fixed step. Members are destroyed in reverse order, so the fixture
// lets go of its log pointer before the engine goes down.
class Lifecycle : public ::testing::Test {
 protected:
  // No physics steps unless a test asks for them: keeps the logs short.
  Lifecycle() { engine::Time::SetFixedDeltaTime(1000); }
  testkit::TestEngine engine;
  std::shared_ptr<HookLog> log = std::make_shared<HookLog>();
};

TEST_F(Lifecycle, HooksRunInTheDocumentedOrderAcrossFrames) {
  engine::Time::SetFixedDeltaTime(0.02);
  Probe* p = AddProbe(log, "a");
  EXPECT_EQ(log->Of("a"), (Strings{"Awake", "OnEnable"}));  // inside AddComponent

  engine.pump.Frame(0.02);  // exactly one physics step
  EXPECT_EQ(log->Of("a"), (Strings{"Awake", "OnEnable", "Start", "FixedUpdate", "Update", "LateUpdate"}));

  log->Clear();
  // From here p is usable only until the next frame ends, because its destructor runs there.
  engine::Destroy(p->GetGameObject());
  EXPECT_EQ(log->Of("a"), (Strings{"OnDisable"}));  // at the call
  engine.pump.Frame(0.02);
  // No further updates; OnDestroy at the end of the frame, before the destructor.
  EXPECT_EQ(log->Of("a"), (Strings{"OnDisable", "OnDestroy", "~Probe"}));
}

TEST_F(Lifecycle, ComponentAddedDuringUpdateStartsNextFrameBeforeItsFirstUpdate) {
  Probe* spawner = AddProbe(log, "spawner");
  Probe* late = nullptr;
  spawner->onUpdate = [&](Probe& self) {
    // The callback runs again in the second frame, and the check on late keeps it from adding
    // another probe. One added in the middle of the update pass takes no part in the rest of that
    // frame.
    if (!late) late = self.GetGameObject()->AddComponent<Probe>(log, "late");
  };
  engine.pump.Frame();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(log->Of("late"), (Strings{"Awake", "OnEnable"}));  // no LateUpdate before Start
  engine.pump.Frame();
  EXPECT_EQ(log->Of("late"), (Strings{"Awake", "OnEnable", "Start", "Update", "LateUpdate"}));
}

TEST_F(Lifecycle, ObjectDestroyedDuringUpdateGetsNoFurtherHooksAndItsHandleIsNoneAtOnce) {
  Probe* killer = AddProbe(log, "killer");
  Probe* victim = AddProbe(log, "victim");  // later in the update order
  engine::Ref<Probe> handle(victim);
  bool noneInsideTheSameUpdate = false;
  // The killer was added first, so it updates before the victim; in the other order the victim
  // would have logged an Update. Destroy empties the handle before it returns, though the memory
  // lasts until the end of the frame. Clearing the raw pointer keeps it from being used after
  // that.
  killer->onUpdate = [&](Probe&) {
    if (victim) {
      engine::Destroy(victim->GetGameObject());
      noneInsideTheSameUpdate = !handle;
      victim = nullptr;
    }
  };
  engine.pump.Frame();
  EXPECT_TRUE(noneInsideTheSameUpdate);
  EXPECT_FALSE(handle);
  EXPECT_EQ(handle.Get(), nullptr);
  // Started with the others before the update pass, but never updated.
  EXPECT_EQ(log->Of("victim"), (Strings{"Awake", "OnEnable", "Start", "OnDisable", "OnDestroy", "~Probe"}));
  EXPECT_THROW(handle->updates, engine::Error);  // no crash through a dead handle
}

TEST_F(Lifecycle, DestroyingAComponentAloneLeavesItsObject) {
  Probe* keep = AddProbe(log, "keep");
  Probe* drop = keep->GetGameObject()->AddComponent<Probe>(log, "drop");
  engine.pump.Frame();
  engine::Destroy(drop);
  EXPECT_EQ(keep->GetGameObject()->GetComponents<Probe>().size(), 1u);  // passed over at once
  engine.pump.Frame();
  EXPECT_EQ(log->Count("drop:OnDestroy"), 1u);
  EXPECT_EQ(log->Count("keep:Update"), 2u);
  // The transform cannot be destroyed on its own: the call throws and the object keeps it.
  EXPECT_THROW(engine::Destroy(keep->GetTransform()), engine::Error);
}

TEST_F(Lifecycle, DeactivatingAParentDisablesTheSubtreeAndReactivatingEnablesIt) {
  auto* parent = engine::GameObject::Create("parent");
  auto* child = engine::GameObject::Create("child");
  child->GetTransform()->SetParent(parent->GetTransform());
  Probe* p = AddProbe(log, "child", child);
  engine.pump.Frame();
  log->Clear();

  // Only the parent's own flag changes. The child keeps ActiveSelf true and is inactive through
  // its parent, so switching the parent back on is enough to bring it back. The second log has no
  // Awake or Start, since those do not run again.
  parent->SetActive(false);
  EXPECT_TRUE(child->ActiveSelf());
  EXPECT_FALSE(child->ActiveInHierarchy());
  EXPECT_FALSE(p->IsActiveAndEnabled());
  engine.pump.Frame();
  EXPECT_EQ(log->entries, (Strings{"child:OnDisable"}));

  parent->SetActive(true);
  engine.pump.Frame();
  EXPECT_EQ(log->entries, (Strings{"child:OnDisable", "child:OnEnable", "child:Update", "child:LateUpdate"}));
}

TEST_F(Lifecycle, ComponentsOnAnInactiveObjectWakeWhenItIsFirstActivated) {
  auto* go = engine::GameObject::Create("sleeper");
  go->SetActive(false);
  Probe* p = AddProbe(log, "s", go);
  // Disabling a component that has not woken yet logs nothing, not even OnDisable. Activation
  // later runs Awake in spite of the flag, while OnEnable and Start wait until it is enabled.
  p->SetEnabled(false);
  engine.pump.Frame();
  EXPECT_TRUE(log->entries.empty());
  go->SetActive(true);
  EXPECT_EQ(log->Of("s"), (Strings{"Awake"}));  // awake even while disabled
  p->SetEnabled(true);
  engine.pump.Frame();
  EXPECT_EQ(log->Of("s"), (Strings{"Awake", "OnEnable", "Start", "Update", "LateUpdate"}));
  // Destroying a never-awoken component runs no OnDestroy.
  auto* cold = engine::GameObject::Create("cold");
  cold->SetActive(false);
  AddProbe(log, "cold", cold);
  engine::DestroyImmediate(cold);
  EXPECT_EQ(log->Of("cold"), (Strings{"~Probe"}));
}

TEST_F(Lifecycle, HookThatDisablesItselfDuringAwakeNeverEnables) {
  auto* go = engine::GameObject::Create("x");
  // The object has to be inactive while the probe is added. On an active one Awake would already
  // have run inside AddProbe, before onAwake could be set.
  go->SetActive(false);
  Probe* p = AddProbe(log, "p", go);
  p->onAwake = [](Probe& self) { self.SetEnabled(false); };
  go->SetActive(true);
  engine.pump.Frames(2);
  EXPECT_EQ(log->Of("p"), (Strings{"Awake"}));
}

TEST_F(Lifecycle, ExceptionsInHooksAreReportedAndTheRestOfTheFrameRuns) {
  Probe* bad = AddProbe(log, "bad");
  Probe* good = AddProbe(log, "good");
  // The failing probe comes first in the update order, so the good one's count of 2 shows that the
  // pass goes on after the throw. Two frames give two reports, one for each throw.
  bad->onUpdate = [](Probe&) { throw std::runtime_error("boom"); };
  engine.pump.Frames(2);
  EXPECT_EQ(good->updates, 2);
  EXPECT_EQ(bad->updates, 2);  // still updated: one failure does not disable it
  ASSERT_EQ(engine.errors.Count(), 2u);
  EXPECT_EQ(engine.errors.Entries()[0].where, "Update of enginetest::Probe on 'bad'");
  EXPECT_EQ(engine.errors.Entries()[0].message, "boom");
}

TEST_F(Lifecycle, DestroyImmediateFromOwnUpdateIsSafeAndFreesAtTheEndOfTheFrame) {
  Probe* p = AddProbe(log, "self");
  p->onUpdate = [](Probe& self) {
    engine::DestroyImmediate(self.GetGameObject());
    // Still safe to touch: memory is kept until the end of the frame.
    self.updates += 100;
  };
  engine.pump.Frame();
  // LateUpdate is missing because the object is already destroyed when that pass comes, and the
  // destructor entry is last because freeing waits for the end of the frame.
  EXPECT_EQ(log->Of("self"), (Strings{"Awake", "OnEnable", "Start", "Update", "OnDisable", "OnDestroy", "~Probe"}));
  EXPECT_TRUE(engine::GameObject::All().empty());
}

TEST_F(Lifecycle, DestroyImmediateBetweenFramesFreesAtOnce) {
  Probe* p = AddProbe(log, "now");
  // No frame is running, so nothing holds the memory back: the destructor is logged before the
  // call returns, and p is dangling afterwards.
  engine::DestroyImmediate(p->GetGameObject());
  EXPECT_EQ(log->Of("now"), (Strings{"Awake", "OnEnable", "OnDisable", "OnDestroy", "~Probe"}));
}

TEST_F(Lifecycle, OnDestroyThatDestroysAnotherObjectIsHandledInTheSameFrame) {
  Probe* a = AddProbe(log, "a");
  Probe* b = AddProbe(log, "b");
  // This Destroy is made while the end-of-frame destroys are being worked through, so that work
  // has to pick up objects added on the way. Otherwise b would last until a second frame.
  a->onDestroy = [b](Probe&) { engine::Destroy(b->GetGameObject()); };
  engine::Destroy(a->GetGameObject());
  engine.pump.Frame();
  EXPECT_EQ(log->Count("b:~Probe"), 1u);
  EXPECT_TRUE(engine::GameObject::All().empty());
}

TEST_F(Lifecycle, DestroyingAParentDestroysChildrenAndDetachesFromItsParent) {
  auto* root = engine::GameObject::Create("root");
  auto* mid = engine::GameObject::Create("mid");
  auto* leaf = engine::GameObject::Create("leaf");
  mid->GetTransform()->SetParent(root->GetTransform());
  leaf->GetTransform()->SetParent(mid->GetTransform());
  AddProbe(log, "leaf", leaf);
  engine::Ref<engine::GameObject> leafRef(leaf);
  // The whole subtree counts as destroyed right away: the leaf's handle is empty and root has no
  // child before a frame has run. The hooks come later, and the leaf's single OnDestroy shows it
  // is not handled twice, once for itself and once through mid.
  engine::Destroy(mid);
  EXPECT_FALSE(leafRef);
  EXPECT_EQ(root->GetTransform()->ChildCount(), 0u);
  EXPECT_EQ(root->GetComponentInChildren<Probe>(), nullptr);
  engine.pump.Frame();
  EXPECT_EQ(engine::GameObject::All(), (std::vector<engine::GameObject*>{root}));
  EXPECT_EQ(log->Count("leaf:OnDestroy"), 1u);
}

TEST_F(Lifecycle, DestroyingAParentOfManyChildrenTakesThemAllAndLeavesItsSiblingsInOrder) {
  auto* top = engine::GameObject::Create("top");
  auto* before = engine::GameObject::Create("before");
  auto* parent = engine::GameObject::Create("parent");
  auto* after = engine::GameObject::Create("after");
  for (auto* go : {before, parent, after}) go->GetTransform()->SetParent(top->GetTransform());
  std::vector<engine::Ref<engine::GameObject>> children;
  std::vector<engine::GameObject*> movedOut;
  for (int i = 0; i < 300; ++i) {
    auto* child = engine::GameObject::Create("child");
    child->GetTransform()->SetParent(parent->GetTransform());
    AddProbe(log, "child", child);
    // Every third child gets a grandchild, 100 in all. It hangs below the child, so it shares that
    // child's fate in whatever follows.
    if (i % 3 == 0) AddProbe(log, "grandchild")->GetTransform()->SetParent(child->GetTransform());
    children.emplace_back(child);
  }
  // Some leave first, leaving empty places behind in the parent.
  for (int i = 0; i < 300; i += 4) {
    // Every fourth child leaves, 75 of the 300, so 225 stay. Each takes its grandchild along and
    // is no longer below the parent when that is destroyed.
    children[i]->GetTransform()->SetParent(nullptr);
    movedOut.push_back(children[i].Get());
  }
  const std::size_t stayed = 300 - movedOut.size();
  EXPECT_EQ(parent->GetTransform()->ChildCount(), stayed);

  engine::Destroy(parent);
  for (std::size_t i = 0; i < children.size(); ++i) EXPECT_EQ(children[i].IsAlive(), i % 4 == 0) << i;
  EXPECT_EQ(top->GetTransform()->Children(),
            (std::vector<engine::Transform*>{before->GetTransform(), after->GetTransform()}));
  EXPECT_EQ(after->GetTransform()->GetSiblingIndex(), 1);
  engine.pump.Frame();
  // One child in three has a probed grandchild; the moved-out ones took theirs along.
  std::size_t grandchildrenGone = 0;
  // Of the 100 indices divisible by 3, the 25 that are also divisible by 4 (0, 12, up to 288)
  // moved out, so 75 grandchildren go.
  for (std::size_t i = 0; i < 300; i += 3) grandchildrenGone += i % 4 != 0 ? 1 : 0;
  EXPECT_EQ(log->Count("child:OnDestroy"), stayed);
  EXPECT_EQ(log->Count("grandchild:OnDestroy"), grandchildrenGone);
  // Three named objects, 75 moved-out children and their 25 grandchildren remain, 103 in all.
  EXPECT_EQ(engine::GameObject::All().size(), 3 + movedOut.size() + (100 - grandchildrenGone));
  for (auto* go : movedOut) EXPECT_FALSE(go->IsDestroyed());
}

TEST_F(Lifecycle, ObjectsStayInCreationOrderThroughManyDestroys) {
  std::vector<engine::Ref<engine::GameObject>> made;
  for (int i = 0; i < 400; ++i) made.emplace_back(engine::GameObject::Create("o" + std::to_string(i)));
  std::vector<engine::GameObject*> kept;
  // Destroyed in waves, frames between, so the registry closes up more than once.
  for (int wave = 0; wave < 3; ++wave) {
    kept.clear();
    for (std::size_t i = 0; i < made.size(); ++i) {
      // Dead handles stay in the vector, so an index never shifts and its remainder by 3 picks the
      // same wave throughout.
      if (!made[i]) continue;
      if (i % 3 != static_cast<std::size_t>(wave)) {
        kept.push_back(made[i].Get());
      } else {
        engine::Destroy(made[i]);
      }
    }
    engine.pump.Frame();
    // Made after the destroys, so they come last.
    made.emplace_back(engine::GameObject::Create("late" + std::to_string(wave)));
    kept.push_back(made.back().Get());
    EXPECT_EQ(engine::GameObject::All(), kept) << "wave " << wave;
  }
  // Object 1 has remainder 1 and goes in wave 1.
  EXPECT_EQ(engine::GameObject::Find("o1"), nullptr);
  // The late ones joined the list at places 400, 401 and 402.
  EXPECT_EQ(engine::GameObject::Find("late0"), nullptr);
  // Place 400 has remainder 1, so late0 goes in wave 1; 401 has remainder 2, so late1 goes in wave
  // 2. Then late2 is made after the last wave and is the one object left.
  EXPECT_EQ(engine::GameObject::Find("late1"), nullptr);
  EXPECT_EQ(engine::GameObject::Find("late2"), kept.back());
}

TEST_F(Lifecycle, DestroyImmediateOfObjectsAndComponentsAlreadyWaitingToBeDestroyed) {
  std::vector<Probe*> objects, components;
  for (int i = 0; i < 6; ++i) {
    objects.push_back(AddProbe(log, "object"));
    components.push_back(AddProbe(log, "component"));
  }
  for (int i = 0; i < 6; ++i) {
    // Both kinds wait for the end of the frame: objects whole, and components whose objects are to
    // stay.
    engine::Destroy(objects[i]->GetGameObject());
    engine::Destroy(components[i]);
  }
  // Out of the end-of-frame list in another order than they went in.
  for (int i : {3, 0, 5}) {
    // Reading the object through a waiting probe works because its memory is still there.
    // Destroying it now must also take it off the waiting list, or the end of the frame would
    // handle it again; the final counts of 6 rule that out. Each index comes up once, as its
    // pointers dangle afterwards.
    engine::DestroyImmediate(objects[i]->GetGameObject());
    engine::DestroyImmediate(components[i]);
  }
  EXPECT_EQ(log->Count("object:~Probe"), 3u);
  EXPECT_EQ(log->Count("component:~Probe"), 3u);
  engine.pump.Frame();
  EXPECT_EQ(log->Count("object:OnDestroy"), 6u);
  EXPECT_EQ(log->Count("component:OnDestroy"), 6u);
  EXPECT_EQ(log->Count("object:~Probe"), 6u);
  EXPECT_EQ(log->Count("component:~Probe"), 6u);
  EXPECT_EQ(engine::GameObject::All().size(), 6u);  // the objects of the components stay
}

TEST_F(Lifecycle, DelayedDestroyUsesGameTime) {
  auto* go = engine::GameObject::Create("temp");
  engine::Ref<engine::GameObject> ref(go);
  engine::Destroy(go, 0.5);
  // After 0.4 seconds the delay of 0.5 has not run out; the further 0.1 reaches it.
  engine.pump.RunFor(0.4, 0.1);
  EXPECT_TRUE(ref);
  engine.pump.RunFor(0.1, 0.1);
  EXPECT_FALSE(ref);
}

TEST_F(Lifecycle, ContextTeardownRunsDestroyHooksOfEverything) {
  auto log2 = std::make_shared<HookLog>();
  {
    // The inner engine becomes current while it lives, so the probe lands there and not in the
    // fixture's engine. Leaving the scope runs the destroy hooks without another frame, and log2
    // is declared outside so that the last entries can still be read.
    testkit::TestEngine other;
    AddProbe(log2, "x");
    other.pump.Frame();
  }
  EXPECT_EQ(log2->Of("x"),
            (Strings{"Awake", "OnEnable", "Start", "Update", "LateUpdate", "OnDisable", "OnDestroy", "~Probe"}));
  // The outer context is current again and untouched.
  EXPECT_EQ(&engine::Context::Current(), &engine.context);
  EXPECT_TRUE(engine::GameObject::All().empty());
}

TEST_F(Lifecycle, LookupsFindDerivedTypesAndRespectActivity) {
  auto* root = engine::GameObject::Create("root");
  auto* child = engine::GameObject::Create("child");
  child->GetTransform()->SetParent(root->GetTransform());
  Probe* onChild = AddProbe(log, "c", child);
  EXPECT_EQ(root->GetComponent<Probe>(), nullptr);
  EXPECT_EQ(root->GetComponentInChildren<Probe>(), onChild);
  // The search starts at the object itself, so root's own transform comes before anything on the
  // child.
  EXPECT_EQ(root->GetComponentInChildren<engine::Component>(), root->GetTransform());
  EXPECT_EQ(child->GetComponentInParent<engine::Transform>(), child->GetTransform());
  EXPECT_EQ(root->GetComponentsInChildren<engine::Transform>().size(), 2u);
  child->SetActive(false);
  EXPECT_EQ(root->GetComponentInChildren<Probe>(), nullptr);
  EXPECT_EQ(root->GetComponentInChildren<Probe>(true), onChild);
  // The upward search also starts at the object itself, yet finds nothing, not even the probe it
  // was called on, because the child is inactive. Passing true lifts that limit here and in the
  // other lookups.
  EXPECT_EQ(onChild->GetComponentInParent<Probe>(), nullptr);
  EXPECT_EQ(onChild->GetComponentInParent<engine::Transform>(true), child->GetTransform());
  EXPECT_EQ(engine::FindObjectOfType<Probe>(), nullptr);
  EXPECT_EQ(engine::FindObjectOfType<Probe>(true), onChild);
}

TEST_F(Lifecycle, NamesTagsLayersAndIds) {
  auto* a = engine::GameObject::Create("Alpha");
  auto* b = engine::GameObject::Create("Beta");
  EXPECT_NE(a->GetInstanceID(), b->GetInstanceID());
  EXPECT_EQ(a->Tag(), "Untagged");
  b->SetTag("Player");
  EXPECT_EQ(engine::GameObject::FindWithTag("Player"), b);
  // Layer 31 is the highest accepted; 32 and -1 throw.
  b->SetLayer(31);
  EXPECT_EQ(b->Layer(), 31);
  EXPECT_THROW(b->SetLayer(32), engine::Error);
  EXPECT_THROW(b->SetLayer(-1), engine::Error);
  EXPECT_EQ(engine::GameObject::Find("Alpha"), a);
  auto* c = engine::GameObject::Create("Gamma");
  c->GetTransform()->SetParent(a->GetTransform());
  // A slash makes the name a path: Gamma is looked for below Alpha.
  EXPECT_EQ(engine::GameObject::Find("Alpha/Gamma"), c);
  c->SetActive(false);
  EXPECT_EQ(engine::GameObject::Find("Gamma"), nullptr);  // only active objects
  // An unknown type name throws instead of returning null.
  EXPECT_THROW(a->AddComponent("NoSuchType"), engine::Error);
}

TEST_F(Lifecycle, StartWaitsUntilTheComponentIsEnabled) {
  auto* go = engine::GameObject::Create("g");
  Probe* p = AddProbe(log, "p", go);
  // The object is active, so Awake and OnEnable have already run and this adds OnDisable. Start is
  // put off, not lost: once enabled again, the probe gets a second OnEnable and then Start ahead
  // of its first Update.
  p->SetEnabled(false);  // before its first frame
  engine.pump.Frames(2);
  EXPECT_EQ(log->Of("p"), (Strings{"Awake", "OnEnable", "OnDisable"}));
  p->SetEnabled(true);
  engine.pump.Frame();
  EXPECT_EQ(log->Of("p"), (Strings{"Awake", "OnEnable", "OnDisable", "OnEnable", "Start", "Update", "LateUpdate"}));
}

}  // namespace
