/*
 * Drives HTML views against scripted pages and checks what passes between the two. A test installs
 * a page for an address pattern first and makes the view afterwards, because setting the address
 * starts the load and the page is chosen then. Events run both ways: the page's Raise calls
 * handlers bound on the native view, while TriggerEvent is recorded by the page and may set off
 * scripted answers. Installations, bindings and subscriptions last as long as the objects returned
 * for them, so the tests keep those in locals. Local pages, deferred answers and the readiness of
 * the UI system need a pumped frame.
 */
#include "engine/html/html_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/platform/application.h"
#include "engine/base/error.h"
#include "engine/objects/game_object.h"
#include "testing/frame_pump.h"
#include "testing/scripted_page.h"
#include "tests/engine/support/scratch_folder.h"

namespace {

using testkit::ScriptedPage;
using Mode = ScriptedPage::NoticeMode;

class HtmlViewTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the folder has its path and the engine
  // its context. The application's data goes under the scratch folder, which gives each test a
  // place of its own.
  HtmlViewTest() {
    engine.context.InstallApplication(std::make_unique<engine::Application>(folder.Path() / "data"));
  }

  // A view on its own object, loading `url`, served by `page` when given.
  engine::HtmlView* MakeView(const std::string& url, const std::string& name = "View") {
    engine::GameObject* object = engine::GameObject::Create(name);
    engine::HtmlView* view = object->AddComponent<engine::HtmlView>();
    // The load starts inside this call: tests read NativeView and LoadCount straight after
    // MakeView without pumping a frame. A page installed later would miss it.
    view->SetUrl(url);
    return view;
  }

  void WriteFile(const std::filesystem::path& path, const std::string& text) {
    // An ofstream does not create missing folders; it would fail silently and the test would then
    // see a missing page.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller goes on.
    std::ofstream(path) << text;
  }

  testkit::TestEngine engine;
  testsupport::ScratchFolder folder;
  // Has to stay below `engine`: members are initialized in order of declaration, and the current
  // runtime is looked up once the test engine exists.
  engine::HtmlRuntime& runtime = engine::HtmlRuntime::Current();
};

TEST_F(HtmlViewTest, HandlersOfOneNameRunInBindOrderAndUnbindByHandleOrByDropping) {
  auto page = ScriptedPage::Create(Mode::Manual);
  // The token keeps the installation alive; if it were discarded, the page would no longer serve
  // loads made after this line.
  auto token = page->InstallFor("*");
  engine::HtmlView* view = MakeView("https://ui.example/login/index.html");
  engine::HtmlNativeView* native = view->NativeView();
  ASSERT_NE(native, nullptr);

  std::vector<std::string> calls;
  engine::HtmlBinding first = native->Bind("ev", [&] { calls.push_back("first"); });
  engine::HtmlBinding second = native->Bind("ev", [&](const std::string& text) { calls.push_back("second:" + text); });
  // Held in an optional so that reset() can drop the handle in the middle of the test, which is
  // the second way to unbind besides Unbind.
  std::optional<engine::HtmlBinding> third = native->Bind("ev", [&] { calls.push_back("third"); });

  page->Raise("ev", "payload");
  page->Raise("ev");  // no argument: the text handler gets an empty text
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second:payload", "third", "first", "second:", "third"}));

  calls.clear();
  native->Unbind(first);
  third.reset();
  page->Raise("ev", "x");
  EXPECT_EQ(calls, (std::vector<std::string>{"second:x"}));
  // Three handlers were bound; one left through Unbind and one through its dropped handle, so 1
  // remains.
  EXPECT_EQ(native->BindingCount("ev"), 1u);

  // A handle of another view does not unbind anything here.
  engine::HtmlView* other = MakeView("https://ui.example/other/index.html", "Other");
  other->NativeView()->Unbind(second);
  EXPECT_TRUE(second.Active());
}

TEST_F(HtmlViewTest, PageAndClientEventsAreSeparateNameSpaces) {
  auto page = ScriptedPage::Create(Mode::Manual);
  auto token = page->InstallFor("*");
  engine::HtmlNativeView* native = MakeView("https://ui.example/a/index.html")->NativeView();
  int clientCalls = 0;
  // The client binds the very name it triggers below, so a mix-up of the two directions would
  // raise clientCalls.
  engine::HtmlBinding binding = native->Bind("server:zn.ready.result", [&] { ++clientCalls; });

  // The client raising a name it also bound reaches only the page.
  native->TriggerEvent("server:zn.ready.result", "{}");
  native->TriggerEvent("server:zn.version.request");
  EXPECT_EQ(clientCalls, 0);
  // An assertion that stops the test, because the indexing below needs both entries.
  ASSERT_EQ(page->Events().size(), 2u);
  EXPECT_EQ(page->Events()[0].Payload, std::optional<std::string>("{}"));
  // The page log keeps "no payload" apart from an empty one. A bound text handler does not see
  // that difference: it gets "" in both cases.
  EXPECT_EQ(page->Events()[1].Payload, std::nullopt) << "an event without argument has no payload";

  // A name nobody bound is harmless.
  EXPECT_TRUE(page->Raise("client:unknown", "x"));
  EXPECT_EQ(clientCalls, 0);
}

TEST_F(HtmlViewTest, AFailingHandlerIsReportedAndTheNextOneStillRuns) {
  auto page = ScriptedPage::Create(Mode::Manual);
  auto token = page->InstallFor("*");
  engine::HtmlNativeView* native = MakeView("https://ui.example/a/index.html")->NativeView();
  int after = 0;
  // Both handles are kept although they are not used again; a discarded one would unbind its
  // handler before the event is raised.
  auto a = native->Bind("ev", [] { throw std::runtime_error("boom"); });
  auto b = native->Bind("ev", [&] { ++after; });
  page->Raise("ev");
  EXPECT_EQ(after, 1);
  // The exception does not come out of Raise: it ends up in the engine's error log, once, with its
  // text.
  ASSERT_EQ(engine.errors.Count(), 1u);
  EXPECT_NE(engine.errors.Messages()[0].find("boom"), std::string::npos);
}

TEST_F(HtmlViewTest, BadNamesAndHandlersAreRefused) {
  auto page = ScriptedPage::Create(Mode::Manual);
  auto token = page->InstallFor("*");
  engine::HtmlNativeView* native = MakeView("https://ui.example/a/index.html")->NativeView();
  EXPECT_THROW((void)native->Bind("", [] {}), engine::Error);
  EXPECT_THROW((void)native->Bind("ev", engine::HtmlHandler()), engine::Error);
  // One character over the limit. The same name is answered differently by side: the client's call
  // throws, while the page's Raise in the next check just returns false.
  EXPECT_THROW(native->TriggerEvent(std::string(engine::HtmlNativeView::MAX_EVENT_NAME_LENGTH + 1, 'a')), engine::Error);
  EXPECT_FALSE(page->Raise(std::string(engine::HtmlNativeView::MAX_EVENT_NAME_LENGTH + 1, 'a')));
  EXPECT_THROW(native->LoadUrl(""), engine::Error);
}

// Bindings and subscriptions are made once, before the reload, and must serve the second load too.
// The host handle is tied to a single load instead, which is how late notices of the replaced page
// are told apart.
TEST_F(HtmlViewTest, AReloadMakesTheOldLoadStaleAndBindingsStay) {
  auto page = ScriptedPage::Create(Mode::Manual);
  auto token = page->InstallFor("https://ui.example/*");
  engine::HtmlView* view = MakeView("https://ui.example/a/index.html");
  int ready = 0, finished = 0, calls = 0;
  std::string finishedAddress;
  auto s1 = view->OnReadyForBindings.Add([&] { ++ready; });
  auto s2 = view->OnFinishLoad.Add([&](const std::string& url) {
    ++finished;
    finishedAddress = url;
  });
  auto binding = view->NativeView()->Bind("ev", [&] { ++calls; });

  // Copied before the reload, so it keeps load number 1 and turns stale as soon as load 2 begins.
  const engine::HtmlPageHost oldHost = page->Host();
  EXPECT_EQ(oldHost.LoadNumber(), 1u);
  view->NativeView()->Reload();
  EXPECT_EQ(page->LoadCount(), 2);
  EXPECT_EQ(page->ReloadCount(), 1);
  EXPECT_FALSE(oldHost.NotifyFinishLoad()) << "the replaced load can no longer speak";
  EXPECT_FALSE(oldHost.RaiseEvent("ev"));
  // The stale notice was not merely answered with false: no subscriber was called either.
  EXPECT_EQ(finished, 0);

  // The new load plays its notices in the order the test chooses.
  EXPECT_TRUE(page->PlayFinishLoad());
  // Finish comes before ready here, the reverse of the order in which local pages play them, so
  // neither notice may depend on the other having come first.
  EXPECT_TRUE(page->PlayReadyForBindings());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(finishedAddress, "https://ui.example/a/index.html");
  page->Raise("ev");
  EXPECT_EQ(calls, 1);
  // A reload adds an entry of its own, so the same address stands here twice.
  EXPECT_EQ(view->LoadHistory(), (std::vector<std::string>{"https://ui.example/a/index.html",
                                                           "https://ui.example/a/index.html"}));
}

TEST_F(HtmlViewTest, TheNativeViewLivesWhileTheViewIsEnabled) {
  auto page = ScriptedPage::Create(Mode::Manual);
  auto token = page->InstallFor("*");
  engine::HtmlView* view = MakeView("https://ui.example/a/index.html");
  int calls = 0;
  auto binding = view->NativeView()->Bind("ev", [&] { ++calls; });
  const engine::HtmlPageHost host = page->Host();

  // Disabling drops the native view at once. The binding and host handles outlive it and may still
  // be asked; they answer false.
  view->SetEnabled(false);
  EXPECT_EQ(view->NativeView(), nullptr);
  EXPECT_FALSE(host.RaiseEvent("ev"));
  EXPECT_FALSE(binding.Active()) << "bindings go with their native view";

  view->SetEnabled(true);
  ASSERT_NE(view->NativeView(), nullptr);
  // One load came from setting the address and one from enabling the view again. The address
  // survives in the view, but the handler does not: code that re-enables a view has to bind again.
  EXPECT_EQ(page->LoadCount(), 2) << "a new native view loads the address again";
  EXPECT_EQ(calls, 0);
}

// No page is installed in this test, so the runtime answers itself: the local file exists and
// succeeds, the absent file and the remote address fail.
TEST_F(HtmlViewTest, LocalPagesPlayTheirNoticesInTheNextFrameAndMissingOnesFail) {
  WriteFile(runtime.LocalResourceFolder() / "login" / "index.html", "<html></html>");
  engine::HtmlView* local = MakeView("local://ui/login/index.html", "Local");
  engine::HtmlView* missing = MakeView("local://ui/nothing/index.html", "Missing");
  engine::HtmlView* remote = MakeView("https://nowhere.example/index.html", "Remote");
  std::vector<std::string> notices;
  engine::SubscriptionSet subs;
  for (engine::HtmlView* view : {local, missing, remote}) {
    // The name is copied into each handler because this local ends with the loop pass, while the
    // notices come later.
    const std::string name = view->Name();
    subs += view->OnReadyForBindings.Add([&notices, name] { notices.push_back(name + ":ready"); });
    subs += view->OnFinishLoad.Add([&notices, name](const std::string&) { notices.push_back(name + ":finish"); });
    subs += view->OnLoadFailure.Add(
        [&notices, name](const std::string&, const std::string&) { notices.push_back(name + ":failure"); });
  }
  // This delay is what lets a caller subscribe after setting the address and still hear about the
  // load.
  EXPECT_TRUE(notices.empty()) << "nothing is played inside the load call";
  engine.pump.Frame();
  // Notices are grouped by view in the order of loading, and ready comes before finish within a
  // view.
  EXPECT_EQ(notices,
            (std::vector<std::string>{"Local:ready", "Local:finish", "Missing:failure", "Remote:failure"}));
}

TEST_F(HtmlViewTest, LocalAddressesStayInsideTheResourceFolder) {
  const std::filesystem::path root = runtime.LocalResourceFolder();
  WriteFile(root / "a" / "index.html", "x");
  WriteFile(folder.Path() / "secret.txt", "secret");
  std::filesystem::create_directories(root);
  // The link makes out/secret.txt look like a path below the root although the file lies outside
  // it, so comparing the text of the path is not enough.
  std::filesystem::create_directory_symlink(folder.Path(), root / "out");

  struct Case {
    std::string address;
    std::optional<std::filesystem::path> expected;
  };
  // Refusals hold for the decoded path: a/%2e%2e/%2e%2e/secret.txt turns into a/../../secret.txt.
  // A broken escape such as %zz and an encoded NUL give no path either. The query and fragment are
  // cut off before the lookup. The file need not exist: my page.html is never written, yet its
  // address resolves.
  const std::vector<Case> cases = {
      {"local://ui/a/index.html", root / "a" / "index.html"},
      {"local://ui/a/index.html?x=1#top", root / "a" / "index.html"},
      {"local://ui/a/my%20page.html", root / "a" / "my page.html"},
      {"local://ui/../secret.txt", std::nullopt},
      {"local://ui/a/%2e%2e/%2e%2e/secret.txt", std::nullopt},
      {"local://ui/a/./index.html", std::nullopt},
      {"local://ui/a\\..\\..\\secret.txt", std::nullopt},
      {"local://ui/a%5c..%5csecret.txt", std::nullopt},
      {"local://ui//etc/passwd", std::nullopt},
      {"local://ui/a/%00x", std::nullopt},
      {"local://ui/a/%zz", std::nullopt},
      {"local://ui/out/secret.txt", std::nullopt},  // a link leads out
      {"local://other/a/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime.ResolveLocalAddress(c.address), c.expected) << c.address;
  }
}

TEST_F(HtmlViewTest, PatternsMatchWholeAddressesAndNewerInstallationsWin) {
  struct Case {
    std::string pattern, address;
    bool matches;
  };
  // A star stands for a run of characters and the rest must match to the very end. In a*b*c the
  // stars take X and Y of aXbYc, while aXbY fails for want of the final c. The query in ?x
  // likewise defeats a pattern that ends in index.html.
  const std::vector<Case> cases = {
      {"*", "anything", true},
      {"*login/index.html", "local://ui/login/index.html", true},
      {"*login/index.html", "local://ui/login/index.html?x", false},
      {"local://ui/*/index.html", "local://ui/world/index.html", true},
      {"local://ui/*/index.html", "local://ui/world/main.html", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"", "", true},
      {"exact", "exact", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::HtmlRuntime::MatchesPattern(c.pattern, c.address), c.matches) << c.pattern << " " << c.address;
  }

  auto general = ScriptedPage::Create(Mode::Manual);
  auto special = ScriptedPage::Create(Mode::Manual);
  auto t1 = general->InstallFor("*");
  {
    // Both patterns match the login address, and the later installation gets it. The inner scope
    // ends this token, so the second view falls back to the general page and brings its count to
    // 1.
    auto t2 = special->InstallFor("*login*");
    MakeView("local://ui/login/index.html", "Login");
    EXPECT_EQ(special->LoadCount(), 1);
    EXPECT_EQ(general->LoadCount(), 0);
  }
  MakeView("local://ui/login/index.html", "Login2");
  EXPECT_EQ(general->LoadCount(), 1) << "a dropped installation serves nothing more";
}

// The counters rise only for input that no page took. Focus alone does not swallow input: the page
// must also accept that kind.
TEST_F(HtmlViewTest, TheRouterOffersInputToTheFocusedPageAndReportsTheRest) {
  auto page = ScriptedPage::Create(Mode::Manual);
  auto token = page->InstallFor("*");
  engine::HtmlView* view = MakeView("https://ui.example/a/index.html");
  engine::HtmlInputRouter& router = runtime.InputRouter();
  int keys = 0, mice = 0, touches = 0;
  auto k = router.OnKeyWithoutTarget.Add([&](const engine::HtmlKeyEvent& e) {
    ++keys;
    EXPECT_EQ(e.KeyCode, engine::Key::Space);
  });
  auto m = router.OnMouseWithoutTarget.Add([&](const engine::HtmlMouseEvent&) { ++mice; });
  auto t = router.OnTouchWithoutTarget.Add([&](const engine::HtmlTouchEvents& e) {
    ++touches;
    EXPECT_EQ(e.Touches.size(), 1u);
  });
  engine::Input& input = engine.context.GetInput();

  // No focus: everything goes to the world.
  input.PressKey(engine::Key::Space);
  EXPECT_EQ(keys, 1);

  router.Focus(view);
  // Keys and touch are accepted but the mouse is left off, so the focused page takes two kinds and
  // lets the click through.
  page->SetTakesKeys(true);
  page->SetTakesTouch(true);
  input.ReleaseKey(engine::Key::Space);
  input.PressMouseButton(engine::MouseButton::Left);
  input.BeginTouch(1, {5.0f, 5.0f});
  EXPECT_EQ(keys, 1) << "the page took the key";
  EXPECT_EQ(mice, 1) << "the page did not take the click";
  EXPECT_EQ(touches, 0);

  // A destroyed view loses the focus.
  engine::DestroyImmediate(view->GetGameObject());
  EXPECT_EQ(router.FocusedView(), nullptr);
  // The touch began while the page had the focus, yet its end is reported to the world, since the
  // target is looked up anew for this event.
  input.EndTouch(1);
  EXPECT_EQ(touches, 1);
}

TEST_F(HtmlViewTest, TheUISystemIsReadyFromItsFirstFrameAndOnlyThenTakesFonts) {
  // Set before the component is added, because the system shows these parameters right after
  // AddComponent.
  runtime.StartupParameters().AlternativeRenderingBackend = true;
  engine::GameObject* host = engine::GameObject::Create("UI");
  engine::HtmlUISystem* system = host->AddComponent<engine::HtmlUISystem>();
  EXPECT_EQ(runtime.UISystem(), system);
  EXPECT_TRUE(system->Parameters().AlternativeRenderingBackend);
  EXPECT_FALSE(system->IsReady());
  // The address and name are the ones accepted below, so it is the missing readiness that makes
  // this throw.
  EXPECT_THROW(system->RegisterFont("local://ui/assets/fonts/a.ttf", "A", 0, 0), engine::Error);
  engine.pump.Frame();
  ASSERT_TRUE(system->IsReady());
  system->RegisterFont("local://ui/assets/fonts/a.ttf", "A", 1, 7);
  EXPECT_EQ(system->Fonts(), (std::vector<engine::HtmlFont>{{"local://ui/assets/fonts/a.ttf", "A", 1, 7}}));
  // Being ready does not lift the check of the arguments: an empty address still throws.
  EXPECT_THROW(system->RegisterFont("", "A", 0, 0), engine::Error);

  // Held back for tests: stays not ready until told.
  runtime.HoldUISystemReadiness(true);
  engine::HtmlUISystem* held = engine::GameObject::Create("UI2")->AddComponent<engine::HtmlUISystem>();
  engine.pump.Frames(3);
  EXPECT_FALSE(held->IsReady());
  held->SetReady(true);
  EXPECT_TRUE(held->IsReady());

  engine::DestroyImmediate(host);
  // Destroying one system does not leave the runtime without any: the remaining one is now
  // current.
  EXPECT_EQ(runtime.UISystem(), held);
}

TEST_F(HtmlViewTest, ScriptedRulesAnswerAtOnceOrInTheNextFrame) {
  auto page = ScriptedPage::Create(Mode::Manual);
  auto token = page->InstallFor("*");
  engine::HtmlNativeView* native = MakeView("https://ui.example/a/index.html")->NativeView();
  std::vector<std::string> got;
  auto binding = native->Bind("client:answer", [&](const std::string& text) { got.push_back(text); });
  // One event may have several answers, raised in the order given. The answer without a payload
  // reaches the text handler as "".
  page->On("server:question", {{"client:answer", "one"}, {"client:answer", std::nullopt}});
  // A responder works its answer out from the payload, so "hi" comes back as "echo hi". The
  // payload is optional and needs a fallback for events sent without one.
  page->On("server:echo", ScriptedPage::Responder([](const std::optional<std::string>& payload) {
             return std::vector<ScriptedPage::Answer>{{"client:answer", "echo " + payload.value_or("")}};
           }));

  native->TriggerEvent("server:question");
  native->TriggerEvent("server:echo", "hi");
  // No frame was pumped: the answers ran inside the TriggerEvent calls.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", "echo hi"}));

  got.clear();
  page->SetDeferredAnswers(true);
  native->TriggerEvent("server:question");
  EXPECT_TRUE(got.empty());
  engine.pump.Frame();
  EXPECT_EQ(got, (std::vector<std::string>{"one", ""}));
  // The page's log covers the whole test: clearing `got` does not touch it, so the question from
  // before the switch counts as well.
  EXPECT_EQ(page->Count("server:question"), 2u);
  EXPECT_EQ(page->LastPayload("server:echo"), std::optional<std::string>("hi"));
}

}  // namespace
