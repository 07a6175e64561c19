/*
 * Drives the page controller with a scripted page whose notices the tests play by hand, so each
 * test chooses when bindings become possible, when loading ends and when the page asks for its
 * events. Registrations are held until the ready-for-bindings notice and outgoing events until the
 * page's ready request, and a reload goes through the same stages again. Input handlers and the
 * static calls belong to no single controller, so several tests check them with no controller,
 * with two, and across scene changes. The later tests raise one page request each and read the
 * outcome from the page, the connect server's queue, the stores or the application.
 */
#include "shell/common_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/config/app_helper.h"
#include "core/events/event_channels.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_manager.h"
#include "engine/platform/application.h"
#include "engine/platform/preferences.h"
#include "network/network_manager.h"
#include "network/packet_receiver.h"
#include "network/ui_packet.h"
#include "shell/character_select_scene.h"
#include "core/events/audio_requests.h"
#include "shell/external_url.h"
#include "shell/login_scene.h"
#include "tests/shell/support/common_scene_fixture.h"

namespace {

using namespace common_scene_test;
using Event = ScriptedPage::Event;

// Drops payloads and page addresses, so a test can compare the order of events alone.
std::vector<std::string> Names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.Name);
  return names;
}

// Events the page got after the first `skip` ones, without the notices every
// scene start sends (language, mobile interface).
std::vector<Event> Without(const std::vector<Event>& events, std::initializer_list<std::string_view> names) {
  std::vector<Event> kept;
  for (const auto& e : events) {
    // An event goes when its name equals any listed one. The others keep their relative order, so
    // callers may index the result by raise order.
    bool skip = false;
    for (auto n : names) skip = skip || e.Name == n;
    if (!skip) kept.push_back(e);
  }
  return kept;
}

// These would shift the positions the order tests index by. The backing array lives as long as
// this namespace-scope list, so Without can take the list by value.
const std::initializer_list<std::string_view> SCENE_START_NOTICES = {"server:zn.language.request",
                                                                      "server:zn.mobile_interface_request.request"};

class CommonSceneTest : public SceneFixture {};

// ---------------------------------------------------------------- bindings

TEST_F(CommonSceneTest, RegistrationsWaitForReadyForBindingsThenBindInCallOrder) {
  CommonScene* scene = Make();
  ASSERT_NE(scene, nullptr);
  engine::HtmlNativeView* native = scene->View()->NativeView();
  // Taken as a baseline because the controller registers handlers of its own. The later counts are
  // written as own + n and hold when that number changes.
  const std::size_t own = scene->QueuedRegistrationCount();
  EXPECT_GT(own, 0u) << "the controller's own handlers wait too";
  EXPECT_EQ(native->BindingCount(), 0u);
  page->Raise("client:zn.ready.request");
  EXPECT_EQ(page->Count("server:zn.ready.result"), 0u) << "not even the controller's own are bound";

  std::vector<std::string> calls;
  scene->RegisterForEvent("client:test.a", [&] { calls.push_back("a1"); });
  scene->RegisterForEvent("client:test.a", [&](const std::string& t) { calls.push_back("a2:" + t); });
  scene->RegisterForEvent("", [&] { calls.push_back("empty"); });  // ignored
  // Raise reports true although no handler runs yet, so its result does not prove delivery.
  EXPECT_TRUE(page->Raise("client:test.a", "early"));
  EXPECT_TRUE(calls.empty()) << "nothing is bound before the notice";

  Bindings();
  EXPECT_EQ(scene->QueuedRegistrationCount(), 0u);
  // Two handlers on one name count as two bindings: client:test.a accounts for both of the extra
  // ones.
  EXPECT_EQ(scene->BindingCount(), own + 2) << "each handler once; the empty name is not bound";
  EXPECT_EQ(scene->RegisteredEventCount(), own + 2);
  page->Raise("client:test.a", "x");
  // The "early" raise is missing here: a page event raised before the bindings exist is lost, not
  // replayed.
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "a2:x"}));
  page->Raise("client:zn.ready.request");
  EXPECT_EQ(page->Count("server:zn.ready.result"), 1u) << "the controller's own are bound with them";

  // After the notice a registration binds at once.
  scene->RegisterForEvent("client:test.b", [&] { calls.push_back("b"); });
  page->Raise("client:test.b");
  EXPECT_EQ(calls.back(), "b");
  EXPECT_EQ(scene->RegisteredEventCount(), own + 3);

  // A later ready-for-bindings without a reload binds nothing twice.
  Bindings();
  EXPECT_EQ(native->BindingCount(), own + 3);
  page->Raise("client:test.b");
  // One call from the first raise and one from this. Had the second notice bound the handler
  // again, this raise would add two and the count would be 3.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "b"), 2) << "once per raise, not once per binding";
}

TEST_F(CommonSceneTest, AControllerWithoutAViewIgnoresEverything) {
  engine::GameObject* object = engine::GameObject::Create("NoView");
  CommonScene* scene = object->AddComponent<CommonScene>();
  scene->RegisterForEvent("client:test", [] {});
  // With no view there is no page that could ever empty the queues, so both calls are dropped
  // instead of being held.
  scene->TriggerEvent("server:test", "x");
  EXPECT_EQ(scene->QueuedRegistrationCount(), 0u);
  EXPECT_EQ(scene->QueuedEventCount(), 0u);
  env.engine.pump.Frame();
  EXPECT_TRUE(env.engine.errors.Empty());
}

// A scene subclass sees the base's notices through its overrides.
class ProbeScene : public CommonScene {
 public:
  std::vector<std::string> finished;
  int disconnects = 0;
  // Neither override calls the base, so the records show just that the hook was reached, and how
  // often.
  void HandleFinishLoading(const std::string& url) override { finished.push_back(url); }
  void HandleGameServerDisconnect() override { ++disconnects; }
};

TEST_F(CommonSceneTest, SubclassesGetTheFirstFinishLoadTheLinkDropAndTheFocus) {
  engine::GameObject* object = engine::GameObject::Create("Login");
  engine::HtmlView* view = object->AddComponent<engine::HtmlView>();
  view->SetUrl(std::string(PAGE));
  ProbeScene* scene = object->AddComponent<ProbeScene>();
  env.engine.pump.Frame();
  EXPECT_EQ(engine::HtmlRuntime::Current().InputRouter().FocusedView(), view) << "focus at the first frame";
  Loaded();
  Loaded();
  EXPECT_EQ(scene->finished, (std::vector<std::string>{std::string(PAGE)})) << "only the first finish-load";
  EXPECT_TRUE(scene->IsLoaded());
  NetworkManager::OnDisconnect().Raise();
  EXPECT_EQ(scene->disconnects, 1);
  // The immediate form removes the controller within the call, so the raise that follows already
  // has to find it unsubscribed. The scene pointer is dangling from here on, which is why no
  // expectation reads it.
  engine::DestroyImmediate(object);
  NetworkManager::OnDisconnect().Raise();  // nothing calls into the dead controller
}

// ---------------------------------------------------------------- outgoing events

TEST_F(CommonSceneTest, EventsWaitForTheReadyRequestAndArriveInRaiseOrder) {
  CommonScene* scene = Make();
  scene->TriggerEvent("server:one", "1");
  scene->TriggerEvent("server:two");
  scene->TriggerEvent("server:three", EventData::ZN::Loader{true});
  // An empty optional gives no JSON text, so the page gets the event name alone, just as with
  // server:two, which was raised without data.
  scene->TriggerEvent("server:four", std::optional<EventData::ZN::Loader>());  // serialises to nothing
  Bindings();
  Loaded();
  EXPECT_TRUE(page->Events().empty()) << "nothing reaches the page before it asks";

  PageReady();
  const auto events = Without(page->Events(), SCENE_START_NOTICES);
  // The ready result and the version request were queued when the controller was made, so they
  // precede the four events. That puts server:one at index 2 and server:four at index 5.
  ASSERT_EQ(Names(events), (std::vector<std::string>{"server:zn.ready.result", "server:zn.version.request",
                                                     "server:one", "server:two", "server:three", "server:four"}));
  EXPECT_EQ(events[2].Payload, std::optional<std::string>("1"));
  EXPECT_EQ(events[3].Payload, std::nullopt) << "an empty payload arrives without argument";
  EXPECT_EQ(events[4].Payload, std::optional<std::string>(R"({"display":true})"));
  EXPECT_EQ(events[5].Payload, std::nullopt);

  // The ready result: the fields in their order, the scene id of the build.
  const auto ready = nlohmann::ordered_json::parse(*events[0].Payload);
  // The text is parsed as ordered_json, which keeps the keys as sent. The plain json type sorts
  // them by name and would hide a changed order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : ready.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"isMobile", "platform", "sceneId", "language", "isAppleTest", "branch",
                                            "branchVersion", "branchList", "version", "buildVersion",
                                            "simplePlatform", "deviceName", "deviceModel", "deviceType"}));
  EXPECT_EQ(ready["sceneId"], 3);
  EXPECT_EQ(ready["isMobile"], true);
  EXPECT_EQ(ready["platform"], "Android");
  EXPECT_EQ(ready["simplePlatform"], "android");
  // Compared with the loader's own value, so a new build number needs no change here.
  EXPECT_EQ(ready["buildVersion"], SceneLoader::BuildVersion());
  EXPECT_EQ(ready["deviceType"], "Handheld");

  // From now on at once; a second ready request changes nothing.
  page->ClearEvents();
  scene->TriggerEvent("server:five", "5");
  PageReady();
  // The repeated request brings neither a second ready result nor a replay of the queue, only the
  // event raised since the clear.
  EXPECT_EQ(Names(page->Events()), (std::vector<std::string>{"server:five"}));
}

TEST_F(CommonSceneTest, APageThatAnswersAtOnceStillSeesTheQueueInOrder) {
  CommonScene* scene = Make();
  // The page answers the first queued event synchronously; the answer makes
  // the client raise a new event, which must come after the queued ones.
  scene->RegisterForEvent("client:answer", [scene] { scene->TriggerEvent("server:reply"); });
  // The reply is raised while the queue is still being emptied. When the ready result goes out,
  // the version request and server:queued are still waiting, so the reply must join behind them.
  // If it went straight to the page it would arrive second.
  page->On("server:zn.ready.result", {{"client:answer", std::nullopt}});
  scene->TriggerEvent("server:queued");
  Up();
  const auto names = Names(Without(page->Events(), SCENE_START_NOTICES));
  EXPECT_EQ(names, (std::vector<std::string>{"server:zn.ready.result", "server:zn.version.request", "server:queued",
                                             "server:reply"}));
}

TEST_F(CommonSceneTest, ServerPageEventsQueueLikeAnyOtherAndComeOutInArrivalOrder) {
  CommonScene* scene = Make();
  UIPacket first("server:gs.first", R"({"a":1})");
  // The packet arrives before the page has asked for anything, so it has to share one queue with
  // the controller's own events. Separate queues would lose the order in which the three were
  // raised.
  PacketReceiver::ReceivePacket(first);
  scene->TriggerEvent("server:own");
  UIPacket second("server:cs.second", "");
  PacketReceiver::ReceivePacket(second);
  Up();
  const auto events = Without(page->Events(), SCENE_START_NOTICES);
  // Two start events, the ready result and the version request, then the three raised here. The
  // indexes below therefore begin at 2.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2], (Event{"server:gs.first", R"({"a":1})", 1, std::string(PAGE)}));
  EXPECT_EQ(events[3].Name, "server:own");
  EXPECT_EQ(events[4].Name, "server:cs.second");
  // Empty packet text reaches the page as no argument at all, not as an empty string.
  EXPECT_EQ(events[4].Payload, std::nullopt);
}

TEST_F(CommonSceneTest, StaticCallsReachEveryLiveControllerAndNothingWhenNoneLives) {
  // The static calls keep nothing for controllers made later; the count of server:lost further
  // down confirms it.
  CommonScene::TriggerEventExternal("server:lost", "x");  // nobody alive: lost
  CommonScene::RegisterForEventExternal("client:lost", [] {});

  auto second = ScriptedPage::Create(ScriptedPage::NoticeMode::Manual);
  // The pattern matches the address b gets below, so b's view talks to this page while a's keeps
  // the fixture's.
  auto token = second->InstallFor("*other*");
  CommonScene* a = Build("Login", std::string(PAGE));
  CommonScene* b = Build("Other", "local://ui/other/index.html");
  int calls = 0;
  CommonScene::RegisterForEventExternal("client:shared", [&] { ++calls; });
  CommonScene::TriggerEventExternal("server:shared", "y");
  for (auto* p : {page.get(), second.get()}) {
    // Each page needs its own notices: the handler is bound at the first, and the event leaves the
    // queue at the ready request.
    p->PlayReadyForBindings();
    p->Raise("client:zn.ready.request");
    p->Raise("client:shared");
  }
  // One static registration gave a handler to each controller, so raising client:shared once on
  // each page makes two calls.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(page->Count("server:shared"), 1u);
  EXPECT_EQ(second->Count("server:shared"), 1u);
  EXPECT_EQ(page->Count("server:lost"), 0u);

  // A destroyed controller leaves the multicasts and unbinds its page events.
  const std::size_t bindingsOfA = a->BindingCount();
  engine::DestroyImmediate(b->GetGameObject());
  CommonScene::TriggerEventExternal("server:after", "z");
  EXPECT_EQ(page->Count("server:after"), 1u);
  EXPECT_EQ(second->Count("server:after"), 0u);
  EXPECT_EQ(a->BindingCount(), bindingsOfA) << "the other controller keeps its own";
  page->Raise("client:shared");
  // The two earlier calls and one more from a's page; the handler on the surviving controller
  // still works.
  EXPECT_EQ(calls, 3);
}

// ---------------------------------------------------------------- reload

class ReloadTest : public SceneFixture {
 protected:
  // Brings a page fully up, then starts a reload and stops halfway. Each test plays the remaining
  // notices in its own order. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    scene = Make();
    scene->RegisterForEvent("client:test.reload", [this] { ++pageCalls; });
    Up();
    keys = CommonScene::RegisterKeyEvent([this](const engine::HtmlKeyEvent&) { ++keyCalls; });
    reloaded = CommonScene::OnReloadEvent().Add([this] { ++reloads; });
    // Leaves just what the page gets after the reload began, so PageNames can be compared in full.
    page->ClearEvents();
    // Has to be read before Reload, which drops the native bindings to zero.
    boundBeforeReload = scene->View()->NativeView()->BindingCount();

    CommonScene::Reload();
    ASSERT_TRUE(scene->IsReloading());
    EXPECT_EQ(scene->View()->NativeView()->BindingCount(), 0u);
    EXPECT_EQ(page->ReloadCount(), 1);
    // Raised while the page is away. It must be held like an event before the first load and
    // delivered once the new page asks.
    scene->TriggerEvent("server:during", "d");
    Press();
    EXPECT_EQ(keyCalls, 0) << "input handlers are detached during a reload";
  }
  // One press makes two key events, down and up. A handler attached once therefore adds 2 to
  // keyCalls, and one attached twice would add 4.
  void Press() {
    env.input.PressKey(engine::Key::A);
    env.input.ReleaseKey(engine::Key::A);
  }
  std::vector<std::string> PageNames() const { return Names(page->Events()); }

  CommonScene* scene = nullptr;
  std::size_t boundBeforeReload = 0;
  int pageCalls = 0, keyCalls = 0, reloads = 0;
  // Members, because the locals of SetUp are gone before the test body runs.
  engine::Subscription keys, reloaded;
};

TEST_F(ReloadTest, ReadyRequestBeforeFinishLoadGetsANewReadyResult) {
  Bindings();
  // The handlers come back from the controller's own record, since the page code does not register
  // them again. The registered count below must not grow, or each reload would add another set.
  EXPECT_EQ(scene->View()->NativeView()->BindingCount(), boundBeforeReload) << "every recorded handler once";
  EXPECT_EQ(scene->RegisteredEventCount(), boundBeforeReload) << "re-bindings are not recorded again";
  page->Raise("client:test.reload");
  EXPECT_EQ(pageCalls, 1);

  PageReady();
  // Unlike on the first load, the new ready result comes behind server:during. It is made only
  // when the page asks again, and the event was already waiting by then.
  EXPECT_EQ(PageNames(), (std::vector<std::string>{"server:during", "server:zn.ready.result",
                                                   "server:zn.version.request"}));
  // The ready request does not end the reload. The reload event and the input handlers wait for
  // the finish-load.
  EXPECT_EQ(reloads, 0);
  Loaded();
  EXPECT_EQ(reloads, 1);
  EXPECT_FALSE(scene->IsReloading());
  Press();
  EXPECT_EQ(keyCalls, 2) << "the handler is back, once";
}

TEST_F(ReloadTest, ReadyRequestAfterFinishLoadGetsNoNewReadyResult) {
  // Finish-load even before ready-for-bindings: the bindings still come back.
  Loaded();
  // The finish-load alone ends the reload, whether or not the page has its bindings back.
  EXPECT_EQ(reloads, 1);
  Press();
  EXPECT_EQ(keyCalls, 2);
  Bindings();
  PageReady();
  // The reload was already over when the page asked, so the request just releases the waiting
  // event, with no ready result or version request beside it.
  EXPECT_EQ(PageNames(), (std::vector<std::string>{"server:during"}));
  page->Raise("client:test.reload");
  EXPECT_EQ(pageCalls, 1);
}

TEST_F(ReloadTest, TwoControllersReattachEachInputHandlerOnce) {
  auto other = ScriptedPage::Create(ScriptedPage::NoticeMode::Manual);
  auto token = other->InstallFor("*other*");
  // Built after the reload began: it is simply loading its first page.
  Build("Other", "local://ui/other/index.html");
  // This call reaches both controllers, so two pages are on their way and each has a finish-load
  // to come. The shared input handlers must still be attached just once.
  CommonScene::Reload();
  Bindings();
  Loaded();
  other->PlayReadyForBindings();
  other->PlayFinishLoad();
  // The first pair of notices belonged to the other page's initial load; the second pair below
  // completes its reload.
  EXPECT_EQ(other->ReloadCount(), 1);
  other->PlayReadyForBindings();
  other->PlayFinishLoad();
  Press();
  // A count of 4 would mean that each finishing controller had attached the handler anew.
  EXPECT_EQ(keyCalls, 2) << "one press, one call (key down and up)";
}

// Key, mouse and touch handlers of input no page took, with what they got.
struct InputProbe {
  // The handlers capture this, so the probe has to stay where it was built while they are
  // registered.
  InputProbe() {
    keys = CommonScene::RegisterKeyEvent([this](const engine::HtmlKeyEvent&) { ++calls[0]; });
    mouse = CommonScene::RegisterMouseEvent([this](const engine::HtmlMouseEvent&) { ++calls[1]; });
    touch = CommonScene::RegisterTouchEvent([this](const engine::HtmlTouchEvents&) { ++calls[2]; });
  }
  // One event of each kind; the calls it made (key, mouse, touch).
  std::array<int, 3> Route() {
    // Goes straight to the router instead of through the simulated keyboard, so the key handler
    // gets one event here and not the two of a full press.
    engine::HtmlInputRouter& router = engine::HtmlRuntime::Current().InputRouter();
    // Reset on each call, so the result counts this round alone and can be compared directly with
    // ONCE_EACH or NONE.
    calls = {0, 0, 0};
    router.RouteKey(engine::HtmlKeyEvent{engine::Key::A, true});
    router.RouteMouse(engine::HtmlMouseEvent{engine::MouseButton::Left, true, {1.0f, 1.0f}});
    router.RouteTouch(engine::HtmlTouchEvents{{engine::Touch{}}});
    return calls;
  }
  std::array<int, 3> calls{0, 0, 0};
  engine::Subscription keys, mouse, touch;
};

// A 2 in a slot means a handler attached twice, and a 0 means one that was detached and not
// brought back.
constexpr std::array<int, 3> ONCE_EACH{1, 1, 1};
constexpr std::array<int, 3> NONE{0, 0, 0};

class ProgramReloadTest : public SceneFixture {
 protected:
  ProgramReloadTest() { reloaded = CommonScene::OnReloadEvent().Add([this] { ++reloads; }); }
  // Built with the fixture, before any scene is loaded, so the handlers are registered while no
  // controller exists.
  InputProbe input;
  int reloads = 0;
  engine::Subscription reloaded;
};

TEST_F(ProgramReloadTest, AReloadBeforeTheFirstFinishLoadEndsThere) {
  // Reloaded before any notice, or between the page's first two.
  for (bool bindingsFirst : {false, true}) {
    SCOPED_TRACE(bindingsFirst);
    // The subscription lasts through both passes, so the counter must start again for each.
    reloads = 0;
    LoginScene* scene = LoadProgramScene<LoginScene>(SceneID::Login);
    ASSERT_NE(scene, nullptr);
    // Removes what the previous pass left, so that the ready results counted at the end belong to
    // this pass.
    page->ClearEvents();
    if (bindingsFirst) Bindings();
    CommonScene::Reload();
    EXPECT_TRUE(scene->IsReloading());
    EXPECT_EQ(input.Route(), NONE);

    // In the second pass this is the page's second ready-for-bindings notice, yet the binding
    // count below must still equal the number of registered handlers.
    Bindings();
    Loaded();
    EXPECT_TRUE(scene->IsLoaded());
    EXPECT_FALSE(scene->IsReloading());
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(input.Route(), ONCE_EACH) << "the handlers are back, once each";
    EXPECT_EQ(scene->View()->NativeView()->BindingCount(), scene->RegisteredEventCount()) << "each bound once";

    PageReady();
    PageReady();
    // The first ready result had not left the queue when the reload began. Adding another for the
    // reloaded page would send two, and the second ready request must not add one either.
    EXPECT_EQ(page->Count("server:zn.ready.result"), 1u) << "only the one queued at creation";
  }
}

TEST_F(ProgramReloadTest, InputHandlersStayWhenNoPageIsReloading) {
  // The update scene holds no page controller.
  LoadProgramScene(SceneID::Update);
  ASSERT_EQ(engine::FindObjectOfType<CommonScene>(), nullptr);
  // Handlers detached here would stay detached, because there is no page whose finish-load could
  // bring them back.
  CommonScene::Reload();
  EXPECT_EQ(input.Route(), ONCE_EACH);

  // A controller whose view has loaded nothing yet has nothing to reload.
  engine::GameObject* object = engine::GameObject::Create("Blank");
  object->AddComponent<engine::HtmlView>();
  CommonScene* blank = object->AddComponent<CommonScene>();
  CommonScene::Reload();
  // This view was given no address, so no finish-load would come to end a reload, and the input
  // would stay off.
  EXPECT_FALSE(blank->IsReloading());
  EXPECT_EQ(input.Route(), ONCE_EACH);

  // The next page scene attaches nothing twice.
  LoadProgramScene(SceneID::Login);
  Up();
  EXPECT_EQ(input.Route(), ONCE_EACH);
  // No page was reloaded in this test, so the reload event must not have been raised, not even by
  // the first load of the login page.
  EXPECT_EQ(reloads, 0);
}

TEST_F(ProgramReloadTest, ASceneChangeDuringAReloadBringsTheInputBack) {
  LoadProgramScene(SceneID::Login);
  Up();
  CommonScene::Reload();
  EXPECT_EQ(input.Route(), NONE);
  // The reloading page goes with its scene before it finished loading.
  LoadProgramScene(SceneID::Update);
  // The finish-load that normally restores the handlers can no longer come, so the controller's
  // removal has to do it. Otherwise input would stay dead in a scene without a page.
  EXPECT_EQ(input.Route(), ONCE_EACH);

  CommonScene* scene = LoadProgramScene<CharacterSelectScene>(SceneID::CharacterSelect);
  ASSERT_NE(scene, nullptr);
  Up();
  // The next controller must not inherit the abandoned reload, and its own first load must not
  // attach the handlers a second time.
  EXPECT_FALSE(scene->IsReloading());
  EXPECT_EQ(input.Route(), ONCE_EACH);
}

// ---------------------------------------------------------------- relays

TEST_F(CommonSceneTest, ConnectServerRelayQueuesPacket37WithThePageText) {
  Make();
  Up();
  // The event name has no client: prefix, unlike the page's other requests. The text is expected
  // in the packet exactly as raised.
  page->Raise("ui_event_cs", R"({"event":"login","x":1})");
  EXPECT_EQ(QueuedText(37), std::optional<std::string>(R"({"event":"login","x":1})"));
}

// ---------------------------------------------------------------- services

TEST_F(CommonSceneTest, SceneChangesWaitForTheFirstFinishLoadAndTheLastRequestWins) {
  std::vector<int> requested;
  auto sub = SceneLoader::OnLoadSceneRequest().Add([&](int id) { requested.push_back(id); });
  CommonScene* scene = Make();
  Bindings();
  struct Case {
    std::string payload;
    bool accepted;
  };
  // The refused payloads come first because an accepted one stays pending, after which
  // HasPendingSceneChange would be true for any payload. Surrounding spaces and a plus sign are
  // allowed. 99999999999 is refused as it exceeds 2147483647, the top of a 32-bit int.
  for (const Case& c : std::vector<Case>{{"3", false}, {"x", false}, {"", false}, {"7", false}, {"-1", false},
                                          {"99999999999", false}, {" 5 ", true}, {"+4", true}}) {
    page->Raise("client:zn.load_scene.request", c.payload);
    EXPECT_EQ(scene->HasPendingSceneChange(), c.accepted) << c.payload;
  }
  // " 5 " was accepted first and then replaced by "+4", so just one change is pending.
  EXPECT_EQ(scene->LoadSceneId(), 4);
  env.engine.pump.Frames(3);
  EXPECT_TRUE(requested.empty()) << "the page has not finished loading";
  Loaded();
  env.engine.pump.Frame();
  // Scene 5 must not show up at all: the replaced request is dropped, not run before the later
  // one.
  EXPECT_EQ(requested, (std::vector<int>{4}));
  EXPECT_FALSE(scene->HasPendingSceneChange());
  const auto reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("scene change refused"), std::string::npos);
}

// A page that has finished loading changes scene in the same frame as its
// request: the scene loader is asked at once, and no change stays pending.
TEST_F(CommonSceneTest, ALoadedPageChangesSceneWithoutWaitingAFrame) {
  std::vector<int> requested;
  auto sub = SceneLoader::OnLoadSceneRequest().Add([&](int id) { requested.push_back(id); });
  CommonScene* scene = Make();
  Bindings();
  Loaded();
  page->Raise("client:zn.load_scene.request", "4");
  // No frame runs between the raise and this check, so the request must have been passed on inside
  // the raise itself.
  EXPECT_EQ(requested, (std::vector<int>{4}));
  EXPECT_FALSE(scene->HasPendingSceneChange());
  page->Raise("client:zn.load_scene.request", "5");
  EXPECT_EQ(requested, (std::vector<int>{4, 5}));
}

TEST_F(CommonSceneTest, ExceptionReportsUnquoteStringsAndKeepOtherJsonAsSent) {
  Make();
  Bindings();
  struct Case {
    std::string payload, sent;
  };
  // Only a JSON string loses its quotes. An object or a number is passed on as the same text, so
  // the report keeps the fields of the error.
  for (const Case& c : std::vector<Case>{{R"("TypeError: x is undefined")", "TypeError: x is undefined"},
                                          {R"({"message":"boom","line":3})", R"({"message":"boom","line":3})"},
                                          {"42", "42"}}) {
    // Empties the queue between cases, so that the comparison sees one report and not those of
    // earlier payloads as well.
    NetworkManagerCSS::CleanQueue();
    page->Raise("client:zn.exception.request", c.payload);
    EXPECT_EQ(Reports(), (std::vector<std::string>{c.sent})) << c.payload;
  }
}

TEST_F(CommonSceneTest, ThePageDataStoreReadsEverythingButWritesOnlyPageKeys) {
  CommonScene* scene = Make();
  Up();
  AppHelper::UpdateStringKey("saved_channel", "client value", true);
  page->ClearEvents();

  page->Raise("client:zn.data_update.request", R"({"key":"page.theme","value":"dark"})");
  // The key lacks the page. prefix, so the write is refused, although a read of the same key below
  // is answered.
  page->Raise("client:zn.data_update.request", R"({"key":"saved_channel","value":"page value"})");
  page->Raise("client:zn.data.request", "page.theme");
  page->Raise("client:zn.data.request", "saved_channel");
  page->Raise("client:zn.data.request", "missing.key");
  EXPECT_EQ(AppHelper::GetStringKey("saved_channel", ""), "client value") << "a client key stays the client's";
  // Five requests, two answers: the two writes and the read of the missing key send nothing back.
  EXPECT_EQ(page->EventNames(), (std::vector<std::string>{"server:zn.data.result", "server:zn.data.result"}))
      << "a missing key gets no answer";
  EXPECT_EQ(page->Events()[0].Payload, std::optional<std::string>(R"({"key":"page.theme","value":"dark"})"));
  EXPECT_EQ(page->Events()[1].Payload, std::optional<std::string>(R"({"key":"saved_channel","value":"client value"})"));
  EXPECT_FALSE(Reports().empty()) << "the refused write is reported";

  // Saved at once: a fresh store on the same folder has it.
  engine::PreferenceStore reopened(env.app.PersistentDataFolder());
  // Reads through a second store, so the value must have reached the folder and not just the first
  // store's memory.
  EXPECT_EQ(reopened.GetString("page.theme"), "dark");
  (void)scene;
}

TEST_F(CommonSceneTest, APayloadThatDoesNotParseIsReportedAndIgnored) {
  Make();
  Up();
  page->ClearEvents();
  // The text is cut off after the comma. The write must not take place even though the key could
  // still be read from it.
  page->Raise("client:zn.data_update.request", R"({"key":"page.theme",)");
  EXPECT_FALSE(AppHelper::Preferences().HasKey("page.theme"));
  EXPECT_EQ(Reports().size(), 1u);
  for (const char* name : {"client:zn.play_sound", "client:zn.open_url.request", "client:cs.update_settings.request"}) {
    page->Raise(name, "not json");
  }
  EXPECT_TRUE(page->Events().empty()) << "no answer to anything unreadable";
  EXPECT_TRUE(env.app.OpenedUrls().empty());
}

TEST_F(CommonSceneTest, SoundRequestsBecomeAudioRequestsWithStopForPlayFalse) {
  std::vector<AudioEventData> played;
  auto player = AudioRequests::SetPlayer([&](const AudioEventData& r) { played.push_back(r); });
  Make();
  Bindings();
  page->Raise("client:zn.play_sound",
              R"({"bundleId":"sound","path":"UI/","name":"Click","play":true,"loop":true,"force":false})");
  // Leaves out loop and force, which the request may omit and still be carried out.
  page->Raise("client:zn.play_sound", R"({"bundleId":"sound","path":"UI/","name":"Click","play":false})");
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].BundleId, "sound");
  EXPECT_EQ(played[0].Path, "UI/");
  EXPECT_EQ(played[0].Asset, "Click");
  EXPECT_TRUE(played[0].Loop);
  EXPECT_FALSE(played[0].Stop);
  // A request with play set to false is still passed to the player, marked as a stop. Dropping it
  // would leave a looping sound running.
  EXPECT_TRUE(played[1].Stop);
}

TEST_F(CommonSceneTest, AddressesOpenInTheBrowserOnlyOverHttpAndInsideOnlyWithAnExternalURL) {
  Make();
  Bindings();
  page->Raise("client:zn.open_url.request", R"({"url":"https://shop.example/item?id=1","external":true})");
  page->Raise("client:zn.open_url.request", R"({"url":"file:///etc/passwd","external":true})");
  page->Raise("client:zn.open_url.request", R"({"url":"https://help.example/","external":false})");
  const auto& opened = env.app.OpenedUrls();
  // Three requests, two records. The refused file address is recorded with its result, while the
  // one meant for inside the client leaves no trace, as no ExternalURL exists yet.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].Result, engine::UrlOpenResult::Recorded);
  EXPECT_EQ(opened[1].Result, engine::UrlOpenResult::Refused);

  // An in-client browser: hidden until asked, and web addresses only.
  engine::GameObject* browser = engine::GameObject::Create("Browser");
  ExternalURL* external = browser->AddComponent<ExternalURL>();
  engine::GameObject* viewObject = engine::GameObject::Create("BrowserView");
  viewObject->GetTransform()->SetParent(browser->GetTransform());
  // Starts inactive, so the check after the request shows that the request itself made the view
  // visible.
  viewObject->SetActive(false);
  engine::HtmlView* view = viewObject->AddComponent<engine::HtmlView>();
  external->SetView(view);
  page->Raise("client:zn.open_url.request", R"({"url":"https://help.example/faq","external":false})");
  EXPECT_TRUE(viewObject->ActiveSelf());
  ASSERT_NE(view->NativeView(), nullptr);
  EXPECT_EQ(view->NativeView()->Address(), "https://help.example/faq");
  page->Raise("client:zn.open_url.request", R"({"url":"local://ui/../x","external":false})");
  // The local address was not loaded: the history still holds just the one from the web request.
  EXPECT_EQ(view->LoadHistory().size(), 1u);
}

TEST_F(CommonSceneTest, SettingsRoundTripThroughThePage) {
  Make();
  Up();
  page->ClearEvents();
  page->Raise("client:cs.update_settings.request", R"([{"id":13,"value":40,"label":null}])");
  page->Raise("client:cs.update_settings.request", R"({"id":13})");  // not an array: no answer
  page->Raise("client:cs.saved_settings.request");
  // Three requests, two answers. The middle one holds a single object where an array is required
  // and is dropped without an answer.
  ASSERT_EQ(page->EventNames(),
            (std::vector<std::string>{"server:cs.update_settings.result", "server:cs.saved_settings.result"}));
  EXPECT_EQ(page->Events()[0].Payload, std::optional<std::string>(R"({"success":true,"message":null})"));
  EXPECT_EQ(page->Events()[1].Payload, std::optional<std::string>(SettingsManager::GetRawJson()));
}

TEST_F(CommonSceneTest, LanguageChangesGoToBothServersAndThePage) {
  Make();
  Up();
  page->ClearEvents();
  // Clears whatever bringing the page up has queued, so packet 24 can only come from the change
  // below.
  NetworkManagerCSS::CleanQueue();
  SettingsManager::ValueChanged(SettingsData(SettingId::Language, 10));
  SettingsManager::ValueChanged(SettingsData(SettingId::UseMobileInterface, 0));
  EXPECT_EQ(QueuedText(24), std::optional<std::string>(SettingsManager::GetLanguage()));
  EXPECT_EQ(page->LastPayload("server:zn.language.request"),
            std::optional<std::string>(R"({"language":")" + SettingsManager::GetLanguage() + R"("})"));
  // The setting's value 0 reaches the page as a JSON boolean, not as a number.
  EXPECT_EQ(page->LastPayload("server:zn.mobile_interface_request.request"),
            std::optional<std::string>(R"({"isMobile":false})"));
}

TEST_F(CommonSceneTest, LoaderExitAndQuittingFlag) {
  CommonScene* scene = Make();
  Up();
  page->ClearEvents();
  scene->DisplayLoader(false);
  EXPECT_EQ(page->LastPayload("server:zn.loader.request"), std::optional<std::string>(R"({"display":false})"));
  // Checked before the exit request, so that the true value afterwards must come from that
  // request.
  EXPECT_FALSE(scene->IsApplicationQuitting());
  page->Raise("client:zn.exit.request");
  EXPECT_TRUE(env.app.IsQuitting());
  EXPECT_TRUE(scene->IsApplicationQuitting());
}

TEST_F(CommonSceneTest, AFailedLoadIsReportedAndRetriedWithGrowingPauses) {
  // More failures than this test uses up: one first load and seven retries make eight.
  page->FailNextLoads(100);
  // The page now plays its own notices, so the load that finally works completes without help from
  // the test.
  page->SetNoticeMode(ScriptedPage::NoticeMode::ReadyThenFinish);
  CommonScene* scene = Make();
  ASSERT_EQ(page->LoadCount(), 1);
  env.engine.pump.Frame();  // the failure notice
  EXPECT_EQ(scene->LoadFailures(), 1);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_NE(Reports()[0].find(std::string(PAGE)), std::string::npos);

  // 1 s, 2 s, 4 s... of real time between loads.
  std::vector<int> loadsAt;
  // The pause doubles from 1 s and is capped at 30, so the step after 16 is 30 and not 32.
  const std::vector<double> pauses = {1, 2, 4, 8, 16, 30, 30};
  for (double pause : pauses) {
    const int before = page->LoadCount();
    // Stops 0.1 s short of the pause, and the next run of 0.15 s ends 0.05 s past it. For the 4 s
    // pause the load must thus fall between 3.9 s and 4.05 s.
    env.engine.pump.RunFor(pause - 0.1, 0.05);
    EXPECT_EQ(page->LoadCount(), before) << "not before " << pause << " s";
    env.engine.pump.RunFor(0.15, 0.05);
    EXPECT_EQ(page->LoadCount(), before + 1) << "after " << pause << " s";
    // Lets the failure notice of this load arrive, from which the next pause starts.
    env.engine.pump.Frame();
  }
  EXPECT_EQ(CommonScene::LoadRetryDelay(40), 30.0);

  // A load that works ends the retries and the page goes on as usual.
  page->FailNextLoads(0);
  // One second more than the longest pause, so the waiting retry is sure to fall within it.
  env.engine.pump.RunFor(31, 0.25);
  EXPECT_TRUE(scene->IsLoaded());
  // Back to zero, so a later failure starts again with the short pause.
  EXPECT_EQ(scene->LoadFailures(), 0);
  const int loads = page->LoadCount();
  env.engine.pump.RunFor(60, 0.5);
  // Sixty seconds is twice the longest pause, so a retry still scheduled would have shown up as
  // another load.
  EXPECT_EQ(page->LoadCount(), loads);
}

TEST_F(CommonSceneTest, ThePageAddressIsTheInterfacePathAndTheObjectName) {
  struct Case {
    std::string base, name, address;
  };
  // A slash is added unless the base already ends in one, and the object name is put in lower
  // case. An empty base therefore gives an address that starts with a slash.
  for (const auto& c : std::vector<Case>{{"local://ui/", "Login", "local://ui/login/index.html"},
                                         {"https://ui.example/main", "CharacterSelect",
                                          "https://ui.example/main/characterselect/index.html"},
                                         {"", "World", "/world/index.html"}}) {
    EXPECT_EQ(HtmlViewUpdater::PageAddress(c.base, c.name), c.address);
  }
}

}  // namespace
