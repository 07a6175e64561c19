// The per-hook lists of the frame passes: which components each pass calls,
// in which order, while components join and leave during and between passes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/objects/world.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

using engine::detail::FrameLists;
using enginetest::AddProbe;
using enginetest::HookLog;
using enginetest::Probe;
using Ints = std::vector<int>;

// ---- which hooks a class overrides ------------------------------------------

class NoFrameHooks : public engine::Component {};
class UpdateOnly : public engine::Component {
 protected:
  void Update() override {}
};
class InheritsUpdate : public UpdateOnly {};
class LateAndStart final : public engine::Component {
 private:  // private overrides are still overrides
  void LateUpdate() override {}
  void Start() override {}
};
class CallsTheBase : public engine::Component {
 public:
  int updates = 0;

 protected:
  void Update() override {
    Component::Update();
    ++updates;
  }
};
struct Interface {
  virtual ~Interface() = default;
  virtual int Value() const { return 1; }
};
// Component is not the first base: its table is a secondary one.
class SecondBase : public Interface, public engine::Component {
 protected:
  void FixedUpdate() override {}
};

TEST(FramePassesTest, HooksReadFromTheClassOfEachComponent) {
  testkit::TestEngine engine;
  engine::GameObject* go = engine::GameObject::Create("hooks");
  struct Case {
    const char* what;
    engine::Component* component;
    std::uint8_t hooks;
  };
  const Case cases[] = {
      {"none", go->AddComponent<NoFrameHooks>(), 0},
      {"update", go->AddComponent<UpdateOnly>(), FrameLists::HOOK_UPDATE},
      {"inherited", go->AddComponent<InheritsUpdate>(), FrameLists::HOOK_UPDATE},
      {"private, final", go->AddComponent<LateAndStart>(), FrameLists::HOOK_LATE_UPDATE | FrameLists::HOOK_START},
      {"calls the base", go->AddComponent<CallsTheBase>(), FrameLists::HOOK_UPDATE},
      {"second base", go->AddComponent<SecondBase>(), FrameLists::HOOK_FIXED_UPDATE},
      {"every hook", go->AddComponent<Probe>(), FrameLists::ALL_HOOKS},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameLists::Hooks(*c.component), c.hooks) << c.what;
  EXPECT_EQ(FrameLists::Hooks(*go->GetTransform()), 0);

  // Each pass holds just the components that override its hook.
  const FrameLists& lists = engine.context.WorldInternal().Frames();
  EXPECT_EQ(lists.Count(FrameLists::FIXED_UPDATE), 2u);  // second base, probe
  EXPECT_EQ(lists.Count(FrameLists::UPDATE), 4u);        // update, inherited, calls the base, probe
  EXPECT_EQ(lists.Count(FrameLists::LATE_UPDATE), 2u);   // private, probe
  EXPECT_EQ(lists.LiveCount(), 7u);

  auto* base = static_cast<CallsTheBase*>(cases[4].component);
  engine.pump.Frames(3);
  EXPECT_EQ(base->updates, 3);
}

// ---- order while the lists change ---------------------------------------------

class FramePasses : public ::testing::Test {
 protected:
  FramePasses() { engine::Time::SetFixedDeltaTime(1000); }

  // Probes 0..count-1 that write their index into `updates` / `lates`.
  void MakeProbes(int count) {
    for (int i = 0; i < count; ++i) {
      Probe* p = AddProbe(nullptr, std::to_string(i));
      p->onUpdate = [this, i](Probe&) { updates.push_back(i); };
      p->onLateUpdate = [this, i](Probe&) { lates.push_back(i); };
      probes.push_back(p);
    }
  }
  void Frame() {
    updates.clear();
    lates.clear();
    engine.pump.Frame();
  }
  static Ints Range(int from, int to) {
    Ints out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
  }
  static Ints Join(std::initializer_list<Ints> parts) {
    Ints out;
    for (const Ints& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  testkit::TestEngine engine;
  std::vector<Probe*> probes;
  Ints updates;
  Ints lates;
};

TEST_F(FramePasses, OrderOfBecomingLiveSurvivesHolesAndCompaction) {
  MakeProbes(200);
  Frame();
  ASSERT_EQ(updates, Range(0, 200));
  // 130 holes between frames: the lists compact themselves half-way through.
  for (int i = 10; i < 140; ++i) probes[i]->SetEnabled(false);
  for (int i = 20; i < 30; ++i) probes[i]->SetEnabled(true);  // back at the end, in this order
  Frame();
  const Ints expected = Join({Range(0, 10), Range(140, 200), Range(20, 30)});
  EXPECT_EQ(updates, expected);
  EXPECT_EQ(lates, expected);
  // Indices were rewritten by the compaction: removing by them still hits the right entries.
  probes[150]->SetEnabled(false);
  probes[25]->SetEnabled(false);
  Frame();
  Ints after = expected;
  std::erase(after, 150);
  std::erase(after, 25);
  EXPECT_EQ(updates, after);
  EXPECT_EQ(lates, after);
  EXPECT_EQ(engine.context.WorldInternal().Frames().Count(FrameLists::UPDATE), after.size());
}

TEST_F(FramePasses, ChangesDuringAPassTakeEffectAsDocumented) {
  MakeProbes(12);
  Frame();  // every probe started
  probes[10]->SetEnabled(false);
  Probe* added = nullptr;
  probes[3]->onUpdate = [&](Probe& self) {
    updates.push_back(3);
    if (added) return;
    probes[1]->SetEnabled(false);                   // already called in this pass
    probes[7]->SetEnabled(false);                   // not reached yet: skipped
    engine::Destroy(probes[5]->GetGameObject());    // not reached yet: never called again
    engine::DestroyImmediate(probes[8]);            // freed once the pass is over
    probes[10]->SetEnabled(true);                   // started before: from the late pass on
    probes[3]->SetEnabled(false);                   // itself, mid-call
    added = self.GetGameObject()->AddComponent<Probe>();  // starts next frame
    added->onUpdate = [this](Probe&) { updates.push_back(100); };
    added->onLateUpdate = [this](Probe&) { lates.push_back(100); };
  };
  Frame();
  EXPECT_EQ(updates, (Ints{0, 1, 2, 3, 4, 6, 9, 11}));
  EXPECT_EQ(lates, (Ints{0, 2, 4, 6, 9, 11, 10}));
  Frame();
  EXPECT_EQ(updates, (Ints{0, 2, 4, 6, 9, 11, 10, 100}));
  EXPECT_EQ(lates, updates);
  probes[3]->SetEnabled(true);
  probes[1]->SetEnabled(true);
  Frame();
  EXPECT_EQ(updates, (Ints{0, 2, 4, 6, 9, 11, 10, 100, 3, 1}));
}

TEST_F(FramePasses, AHookThatThrowsLeavesTheListInOrder) {
  MakeProbes(6);
  Frame();
  probes[2]->onUpdate = [this](Probe&) {
    updates.push_back(2);
    probes[4]->SetEnabled(false);
    throw engine::Error(engine::ErrorKind::InvalidOperation, "boom");
  };
  probes[0]->SetEnabled(false);  // a hole before the throw
  Frame();
  EXPECT_EQ(updates, (Ints{1, 2, 3, 5}));
  EXPECT_EQ(engine.errors.Count(), 1u);
  probes[2]->onUpdate = nullptr;
  probes[4]->SetEnabled(true);
  Frame();
  EXPECT_EQ(lates, (Ints{1, 2, 3, 5, 4}));
}

// ---- the component's own view of time ---------------------------------------

TEST(FramePassesTest, ComponentDeltaTimeIsTheFrameOrStepDelta) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(0.02);
  Probe* p = AddProbe(nullptr, "p");
  std::vector<std::pair<double, double>> seen;  // (component, Time) per hook call
  p->onUpdate = [&](Probe& self) { seen.emplace_back(self.DeltaTime(), engine::Time::DeltaTime()); };
  p->onFixedUpdate = [&](Probe& self) { seen.emplace_back(self.DeltaTime(), engine::Time::DeltaTime()); };
  engine.pump.Frame(0.03);  // one step of 0.02, a frame of 0.03
  engine::Time::SetPaused(true);
  engine.pump.Frame(0.03);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0].first, 0.02);
  EXPECT_DOUBLE_EQ(seen[1].first, 0.03);
  EXPECT_DOUBLE_EQ(seen[2].first, 0.0);  // paused: no steps, no game time
  for (const auto& [mine, global] : seen) EXPECT_EQ(mine, global);
  EXPECT_EQ(&p->GetContext(), &engine.context);
}

}  // namespace
