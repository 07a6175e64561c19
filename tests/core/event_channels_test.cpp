/*
 * Checks the event channels, named assets through which code that raises an event reaches
 * listeners it does not know. A listener adds a callback to OnEventRaised and stays registered as
 * long as the returned subscription lives; raising calls the listeners in order, on the spot and
 * without queueing. The tests cover lists that change during a raise, throwing listeners and the
 * payload types, then the components that scene data connects to a channel by name, and last the
 * pop-up record. Asset lookup and frames need a live TestEngine, which the channel fixture holds.
 */
#include "core/events/event_channels.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"

namespace {

class ChannelTest : public ::testing::Test {
 protected:
  template <typename C>
  C* Channel(const std::string& name) {
    // Type and name together identify a channel, so asking again gives the same one; tests rely on
    // this to subscribe and raise through separate calls. The asset store owns the result.
    return engine::Assets().FindOrCreate<C>(name);
  }
  testkit::TestEngine engine;
};

TEST_F(ChannelTest, RaisingWithoutListenersDoesNothing) {
  auto* channel = Channel<IntEventChannelSO>("Score");
  channel->RaiseEvent(5);

  std::vector<int> got;
  {
    // The subscription is the registration: leaving this scope destroys it and removes the
    // listener.
    engine::Subscription only = channel->OnEventRaised.Add([&](int v) { got.push_back(v); });
    channel->RaiseEvent(7);
  }
  // The only listener is gone: nothing was queued for it or anyone else.
  channel->RaiseEvent(9);
  auto late = channel->OnEventRaised.Add([&](int v) { got.push_back(v); });
  EXPECT_EQ(got, (std::vector<int>{7}));
  EXPECT_TRUE(engine.errors.Empty());

  auto* empty = Channel<VoidEventChannelSO>("Start connection");
  EXPECT_TRUE(empty->IsEmpty());
  empty->RaiseEvent();
  auto sub = empty->OnEventRaised.Add([] {});
  EXPECT_FALSE(empty->IsEmpty());
  sub.Reset();
  EXPECT_TRUE(empty->IsEmpty());
}

TEST_F(ChannelTest, ListenersRunInOrderEachWithItsOwnCopy) {
  auto* channel = Channel<PlayClipEventChannelSO>("Play clip");
  std::vector<std::string> calls;
  // Taking the record by value lets the first listener change it; neither the second listener nor
  // the raiser's own record sees the change.
  auto first = channel->OnEventRaised.Add([&](AudioEventData data) {
    calls.push_back("first:" + data.Asset);
    data.Asset = "changed";
  });
  auto second = channel->OnEventRaised.Add([&](AudioEventData data) { calls.push_back("second:" + data.Asset); });
  AudioEventData sent{"sound", "Ui/", "click", false, true, false};
  channel->RaiseEvent(sent);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:click", "second:click"}));
  EXPECT_EQ(sent.Asset, "click");
}

// On raise a, the first listener removes the second before its turn, so the second is skipped, and
// the listener it adds has to wait for the next raise. The third removes itself, yet last still
// runs. Raise b then reaches first, last and the new one, which went to the end.
TEST_F(ChannelTest, ListenerRemovedDuringARaiseIsNotCalled) {
  auto* channel = Channel<StringEventChannelSO>("Common clip");
  std::vector<std::string> calls;
  // Declared ahead of the listeners because the callbacks capture these handles by reference;
  // second is still empty when the first callback is created.
  engine::Subscription second;
  engine::Subscription added;
  engine::Subscription self;
  auto first = channel->OnEventRaised.Add([&](const std::string& v) {
    calls.push_back("first:" + v);
    second.Reset();  // as if the second listener's owner was destroyed by this one
    if (!added) added = channel->OnEventRaised.Add([&](const std::string& w) { calls.push_back("added:" + w); });
  });
  second = channel->OnEventRaised.Add([&](const std::string& v) { calls.push_back("second:" + v); });
  self = channel->OnEventRaised.Add([&](const std::string& v) {
    calls.push_back("self:" + v);
    self.Reset();
  });
  auto last = channel->OnEventRaised.Add([&](const std::string& v) { calls.push_back("last:" + v); });

  channel->RaiseEvent("a");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:a", "self:a", "last:a"}));

  calls.clear();
  channel->RaiseEvent("b");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:b", "last:b", "added:b"}));
}

// A raise is a plain chain of calls: an exception leaves through RaiseEvent and the listeners
// after the thrower are not reached. The channel keeps its listeners, and the next raise runs to
// the end.
TEST_F(ChannelTest, ThrowingListenerStopsTheRaiseAndReachesTheRaiser) {
  auto* channel = Channel<BoolEventChannelSO>("Cinematic");
  int after = 0;
  bool fail = true;
  auto thrower = channel->OnEventRaised.Add([&](bool) {
    if (fail) throw std::runtime_error("listener failed");
  });
  auto next = channel->OnEventRaised.Add([&](bool) { ++after; });
  EXPECT_THROW(channel->RaiseEvent(true), std::runtime_error);
  EXPECT_EQ(after, 0);
  fail = false;
  channel->RaiseEvent(true);
  EXPECT_EQ(after, 1);
}

TEST_F(ChannelTest, PayloadKindsArriveIntact) {
  std::optional<glm::vec2> grid;
  std::optional<glm::vec3> click;
  std::vector<std::int32_t> ids;
  std::uint16_t code = 0;
  std::uint32_t friendId = 0;
  std::uint8_t category = 0;
  std::string connect;
  int actionsRun = 0;
  ToolTipEventData tip;
  AssetLoaderParam request;
  // Declared after the variables that the callbacks write to, so it is destroyed before them and
  // no callback outlives its target.
  std::vector<engine::Subscription> subs;
  subs.push_back(Channel<Vector2EventChannelSO>("Grid")->OnEventRaised.Add([&](glm::vec2 v) { grid = v; }));
  subs.push_back(Channel<Vector3EventChannelSO>("Click")->OnEventRaised.Add([&](glm::vec3 v) { click = v; }));
  subs.push_back(Channel<ListIntChannelSO>("Ids")->OnEventRaised.Add([&](std::vector<std::int32_t> v) { ids = v; }));
  subs.push_back(Channel<UshortEventChannelSO>("Code")->OnEventRaised.Add([&](std::uint16_t v) { code = v; }));
  subs.push_back(Channel<UintEventChannelSO>("Friend")->OnEventRaised.Add([&](std::uint32_t v) { friendId = v; }));
  subs.push_back(Channel<ByteEventChannelSO>("Category")->OnEventRaised.Add([&](std::uint8_t v) { category = v; }));
  subs.push_back(Channel<ObjectEventChannelSO>("Connect")->OnEventRaised.Add([&](std::any v) {
    // The pointer form of any_cast gives null for another type instead of throwing. The match is
    // exact, so the raiser has to wrap the text in std::string; a bare literal would arrive as
    // const char* and be ignored.
    if (auto* text = std::any_cast<std::string>(&v)) connect = *text;
  }));
  subs.push_back(Channel<ListActionChannelSO>("Actions")->OnEventRaised.Add(
      [&](std::vector<std::function<void()>> actions) {
        for (auto& a : actions) a();
      }));
  subs.push_back(Channel<ToolTipEvent>("Tooltip")->OnEventRaised.Add([&](ToolTipEventData d) { tip = d; }));
  subs.push_back(Channel<AssetLoaderEventChannelSO>("Loader")->OnEventRaised.Add(
      [&](AssetLoaderParam p) { request = p; }));

  engine::GameObject* widget = engine::GameObject::Create("Widget");
  auto record = std::make_shared<int>(42);
  Channel<Vector2EventChannelSO>("Grid")->RaiseEvent({12.5f, 200.0f});
  Channel<Vector3EventChannelSO>("Click")->RaiseEvent({1.0f, 2.0f, 3.0f});
  Channel<ListIntChannelSO>("Ids")->RaiseEvent({3, -1, 7});
  // The largest 16-bit value, like 255 below and 4000000000, which no signed 32-bit integer can
  // hold, would come out changed if a channel narrowed its payload.
  Channel<UshortEventChannelSO>("Code")->RaiseEvent(65535);
  Channel<UintEventChannelSO>("Friend")->RaiseEvent(4000000000u);
  Channel<ByteEventChannelSO>("Category")->RaiseEvent(255);
  Channel<ObjectEventChannelSO>("Connect")->RaiseEvent(std::string("channel 2"));
  Channel<ListActionChannelSO>("Actions")->RaiseEvent({[&] { ++actionsRun; }, [&] { ++actionsRun; }});
  Channel<ToolTipEvent>("Tooltip")->RaiseEvent({engine::Ref<engine::Transform>(widget->GetTransform()), "Sword", true});
  Channel<AssetLoaderEventChannelSO>("Loader")->RaiseEvent({AssetLoaderType::Sound, record});

  EXPECT_EQ(grid, glm::vec2(12.5f, 200.0f));
  EXPECT_EQ(click, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{3, -1, 7}));
  EXPECT_EQ(code, 65535);
  EXPECT_EQ(friendId, 4000000000u);
  EXPECT_EQ(category, 255);
  EXPECT_EQ(connect, "channel 2");
  EXPECT_EQ(actionsRun, 2);
  EXPECT_EQ(tip.RectTransform.Get(), widget->GetTransform());
  EXPECT_EQ(tip.Text, "Sword");
  EXPECT_TRUE(tip.IsMiniMap);
  EXPECT_EQ(request.Type, AssetLoaderType::Sound);
  // Shared pointers compare by address, so this shows that the same object arrived, not an equal
  // copy.
  EXPECT_EQ(std::static_pointer_cast<int>(request.Data), record);
}

TEST_F(ChannelTest, AudioClipChannelDefaultsToNoLoop) {
  auto* channel = Channel<AudioClipEventChannelSO>("Map music");
  std::vector<std::pair<std::string, bool>> got;
  auto sub = channel->OnEventRaised.Add([&](AudioClipEventChannelSO::Clip clip, bool loop) {
    got.emplace_back(clip ? clip->Name() : "<none>", loop);
  });
  // Length counts samples per channel: 88200 / 44100 = 2 s, not halved for the two channels.
  auto clip = std::make_shared<const engine::AudioClip>("Forest", 88200, 2, 44100);
  EXPECT_FLOAT_EQ(clip->Length(), 2.0f);
  channel->RaiseEvent(clip);
  channel->RaiseEvent(clip, true);
  // A null clip is a valid payload and still reaches the listener, which has to test for it.
  channel->RaiseEvent(nullptr, true);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"Forest", false}, {"Forest", true}, {"<none>", true}}));
  EXPECT_THROW(engine::AudioClip("bad", 10, 0, 44100), engine::Error);
  EXPECT_THROW(engine::AudioClip("bad", 10, 2, 0), engine::Error);
  EXPECT_THROW(engine::AudioClip("bad", -1, 2, 44100), engine::Error);
}

// Two channels of different types share a name and stay apart. Find only looks, so the type that
// was not created gives null where FindOrCreate would make it.
TEST_F(ChannelTest, EachChannelKindIsItsOwnAssetType) {
  auto* flag = Channel<BoolEventChannelSO>("Safe zone");
  auto* number = Channel<IntEventChannelSO>("Safe zone");
  EXPECT_NE(static_cast<engine::DataAsset*>(flag), static_cast<engine::DataAsset*>(number));
  EXPECT_EQ(engine::Assets().Find<BoolEventChannelSO>("Safe zone"), flag);
  EXPECT_EQ(engine::Assets().Find<IntEventChannelSO>("Safe zone"), number);
  EXPECT_EQ(engine::Assets().Find<StringEventChannelSO>("Safe zone"), nullptr);
}

// ---- listener components, as scene data sets them up ----

constexpr const char* PANELS = R"({
  "name": "Hud",
  "children": [
    {"name": "SafeBadge", "components": [{"type": "SwitchEvent", "fields": {"_switchEvent": "Safe zone"}}]},
    {"name": "Badge", "components": [{"type": "SwitchEvent"}]},
    {"name": "Menu", "components": [{"type": "ToggleEvent", "fields": {"_toggleEvent": {"asset": "Menu button"}}}]}
  ]
})";

class ListenerTest : public ChannelTest {
 protected:
  void SetUp() override {
    // A channel reference in the scene data can be a plain name or an object with an asset entry;
    // SafeBadge uses the first form, Menu the second.
    hud = engine::Template::Parse("hud.json", PANELS).Instantiate();
    badge = hud->GetTransform()->Find("SafeBadge")->GetGameObject();
    plain = hud->GetTransform()->Find("Badge")->GetGameObject();
    menu = hud->GetTransform()->Find("Menu")->GetGameObject();
  }
  engine::GameObject* hud = nullptr;
  engine::GameObject* badge = nullptr;
  engine::GameObject* plain = nullptr;
  engine::GameObject* menu = nullptr;
};

TEST_F(ListenerTest, SwitchStartsHiddenAndFollowsItsChannel) {
  // No test code made this channel, so finding it shows that building the component from scene
  // data created it.
  auto* safe = engine::Assets().Find<BoolEventChannelSO>("Safe zone");
  ASSERT_NE(safe, nullptr);
  EXPECT_EQ(badge->GetComponent<SwitchEvent>()->Channel().Get(), safe);
  EXPECT_FALSE(badge->ActiveSelf());
  EXPECT_FALSE(plain->ActiveSelf());  // no channel: it only starts hidden

  safe->RaiseEvent(true);
  EXPECT_TRUE(badge->ActiveSelf());
  safe->RaiseEvent(false);
  EXPECT_FALSE(badge->ActiveSelf());
  safe->RaiseEvent(true);  // still listening while hidden
  EXPECT_TRUE(badge->ActiveSelf());
  EXPECT_FALSE(plain->ActiveSelf());

  // Destroy is followed by a frame before the listener count is read. A subscription left behind
  // would call into a dead component on the next raise.
  engine::Destroy(badge);
  engine.pump.Frame();
  EXPECT_EQ(safe->OnEventRaised.Count(), 0u);
  safe->RaiseEvent(true);
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(ListenerTest, ToggleFlipsOnEveryRaise) {
  auto* button = engine::Assets().Find<VoidEventChannelSO>("Menu button");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(menu->ActiveSelf());
  button->RaiseEvent();
  EXPECT_FALSE(menu->ActiveSelf());
  button->RaiseEvent();
  EXPECT_TRUE(menu->ActiveSelf());

  // DestroyImmediate needs no frame: the subscription is gone when the call returns.
  engine::DestroyImmediate(menu);
  EXPECT_TRUE(button->IsEmpty());
  button->RaiseEvent();
}

// The fault is collected in the engine's error list, not thrown to the caller. SwitchEvent
// differs: without a channel it stays hidden and reports nothing.
TEST_F(ChannelTest, ToggleWithoutChannelIsReportedAsBadSceneData) {
  engine::Template::Parse("broken.json", R"({"name": "Broken", "components": [{"type": "ToggleEvent"}]})")
      .Instantiate();
  ASSERT_EQ(engine.errors.Count(), 1u);
  EXPECT_NE(engine.errors.Messages()[0].find("ToggleEvent on 'Broken' has no channel"), std::string::npos);
}

// ---- pop-up records ----

TEST(PopUpDataTest, ConstructorsSetTitleAndContentOnly) {
  struct Case {
    PopUpData data;
    std::string title;
    std::int32_t titleId;
    std::string content;
    std::int32_t contentId;
  };
  const std::vector<Case> cases = {
      {PopUpData(10, 20), "", 10, "", 20},
      {PopUpData("Title", "Body"), "Title", 0, "Body", 0},
      {PopUpData(std::string("T"), std::string("B")), "T", 0, "B", 0},
      {PopUpData(10, "Body"), "", 10, "Body", 0},
      {PopUpData("Title", 20), "Title", 0, "", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + "/" + c.content);
    EXPECT_EQ(c.data.TypePopUp, PopUpData::PopUpType::SIMPLE);
    EXPECT_EQ(c.data.Title.Text, c.title);
    EXPECT_EQ(c.data.Title.TextId, c.titleId);
    EXPECT_EQ(c.data.Content.Text, c.content);
    EXPECT_EQ(c.data.Content.TextId, c.contentId);
    for (const PopUpText* t : {&c.data.Accept, &c.data.Cancel, &c.data.Checkbox}) {
      EXPECT_EQ(t->Text, "");
      EXPECT_EQ(t->TextId, 0);
    }
    EXPECT_FALSE(c.data.OnCreate);
    EXPECT_FALSE(c.data.OnAccept);
    EXPECT_FALSE(c.data.OnCancel);
    EXPECT_FALSE(c.data.Source);
    EXPECT_EQ(c.data.DurationTime, 0);
    EXPECT_EQ(c.data.InstanceId, 0);
    EXPECT_FALSE(c.data.DestroyOnSceneChange);
  }
  EXPECT_EQ(PopUpData().TypePopUp, PopUpData::PopUpType::CLEAN);
  EXPECT_EQ(static_cast<int>(PopUpData::PopUpType::ERROR), 5);
}

TEST(PopUpDataTest, TextFallsBackToItsLiteral) {
  EXPECT_EQ(PopUpText(1234).GetText(), "");
  EXPECT_EQ(PopUpText(1234).TextId, 1234);
  EXPECT_EQ(PopUpText(std::string("Leave the guild?")).GetText(), "Leave the guild?");
  EXPECT_EQ(PopUpText(std::string("x")).TextId, 0);
}

TEST_F(ChannelTest, PopUpRecordIsCopiedToListeners) {
  auto* channel = Channel<PopUpEventChannelSO>("Pop-ups");
  int accepted = 0;
  PopUpData got;
  // Moving is fine here, as the parameter is the listener's own copy; the raiser's record keeps
  // its callback.
  auto sub = channel->OnEventRaised.Add([&](PopUpData d) { got = std::move(d); });
  PopUpData sent("Quit", "Really quit?");
  sent.OnAccept = [&] { ++accepted; };
  sent.DurationTime = 3;
  channel->RaiseEvent(sent);
  // ASSERT stops the test here, because calling an empty std::function would throw.
  ASSERT_TRUE(got.OnAccept);
  got.OnAccept();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(got.Content.Text, "Really quit?");
  EXPECT_EQ(got.DurationTime, 3);
  EXPECT_TRUE(sent.OnAccept);  // the raiser's record is untouched
}

}  // namespace
