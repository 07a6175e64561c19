// The page bridge's per-event cost: a page event reaching its client
// handler through the scene base's bindings, a client event reaching the
// page, and the flush of a queue held for a page that was not ready yet.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/platform/application.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "shell/common_scene.h"
#include "testing/frame_pump.h"

namespace {

// A page that only counts what it gets.
class CountingPage final : public engine::HtmlPage {
 public:
  void OnLoad(const engine::HtmlPageHost& h, const std::string&, bool) override { host = h; }
  void OnEvent(const engine::HtmlPageHost&, const std::string&, const std::optional<std::string>&) override {
    ++events;
  }
  engine::HtmlPageHost host;
  std::int64_t events = 0;
};

struct Bridge {
  testkit::TestEngine engine;
  std::shared_ptr<CountingPage> page = std::make_shared<CountingPage>();
  engine::Subscription install = engine::HtmlRuntime::Current().InstallPage("*", page);
  CommonScene* scene = nullptr;

  Bridge() {
    engine::GameObject* object = engine::GameObject::Create("Login");
    object->AddComponent<engine::HtmlView>()->SetUrl("local://ui/login/index.html");
    scene = object->AddComponent<CommonScene>();
    page->host.NotifyReadyForBindings();
    page->host.NotifyFinishLoad();
  }
  void Ready() { page->host.RaiseEvent("client:zn.ready.request"); }
};

const std::string PAYLOAD(200, 'x');

void BM_PageEventToClientHandler(benchmark::State& state) {
  Bridge bridge;
  std::int64_t calls = 0;
  bridge.scene->RegisterForEvent("client:bench.event", [&](const std::string& text) { calls += text.size() > 0; });
  for (auto _ : state) bridge.page->host.RaiseEvent("client:bench.event", PAYLOAD);
  benchmark::DoNotOptimize(calls);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageEventToClientHandler);

void BM_ClientEventToPage(benchmark::State& state) {
  Bridge bridge;
  bridge.Ready();
  for (auto _ : state) bridge.scene->TriggerEvent("server:bench.event", PAYLOAD);
  benchmark::DoNotOptimize(bridge.page->events);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientEventToPage);

// Queue `range` events, then the page's ready request delivers them all.
void BM_QueuedEventsFlush(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto bridge = std::make_unique<Bridge>();
    for (int i = 0; i < count; ++i) bridge->scene->TriggerEvent("server:bench.event", PAYLOAD);
    state.ResumeTiming();
    bridge->Ready();
    state.PauseTiming();
    bridge.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_QueuedEventsFlush)->Arg(1000);

}  // namespace
