/*
 * Plays the page side of an HTML view inside a test. A load stores its host and, outside manual
 * mode, posts the load's notices to the main-thread queue; a client event is logged first and then
 * answered from the rules. Raise and the Play methods go through the most recently stored host,
 * while posted work keeps the host of the load or event it was made for. Posted work holds the
 * page weakly, so it does nothing once the page is gone.
 */
#include "testing/scripted_page.h"

#include <utility>

#include "engine/objects/context.h"
#include "engine/time/main_thread_queue.h"

namespace testkit {

namespace {
constexpr std::string_view READY_REQUEST = "client:zn.ready.request";

// With no current engine context the action is dropped, not run, so automatic notices and deferred
// answers then never arrive.
void PostNextFrame(engine::UniqueFunction<void()> action) {
  if (engine::Context* context = engine::Context::TryCurrent()) context->MainThread().Post(std::move(action));
}
}  // namespace

std::shared_ptr<ScriptedPage> ScriptedPage::Create(NoticeMode mode) { return std::make_shared<ScriptedPage>(mode); }

// The page must already be owned by a shared_ptr, as Create arranges; otherwise shared_from_this
// throws std::bad_weak_ptr.
engine::Subscription ScriptedPage::InstallFor(std::string pattern) {
  return engine::HtmlRuntime::Current().InstallPage(std::move(pattern), shared_from_this());
}

std::vector<std::string> ScriptedPage::EventNames() const {
  std::vector<std::string> names;
  names.reserve(_events.size());
  for (const auto& e : _events) names.push_back(e.Name);
  return names;
}

std::vector<ScriptedPage::Event> ScriptedPage::EventsNamed(std::string_view name) const {
  std::vector<Event> found;
  for (const auto& e : _events) {
    if (e.Name == name) found.push_back(e);
  }
  return found;
}

std::size_t ScriptedPage::Count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& e : _events) n += e.Name == name ? 1 : 0;
  return n;
}

std::optional<std::string> ScriptedPage::LastPayload(std::string_view name) const {
  // Searches from the newest event back and stops at the first match, so a last event without
  // payload gives none even when an earlier one carried a payload.
  for (auto it = _events.rbegin(); it != _events.rend(); ++it) {
    if (it->Name == name) return it->Payload;
  }
  return std::nullopt;
}

bool ScriptedPage::Raise(std::string_view name) { return _host.RaiseEvent(name); }
bool ScriptedPage::Raise(std::string_view name, std::string_view payload) { return _host.RaiseEvent(name, payload); }

void ScriptedPage::On(std::string eventName, std::vector<Answer> answers) {
  // Fixed answers are wrapped in a responder that ignores the payload, so both overloads fill the
  // same rule list.
  On(std::move(eventName), Responder([answers = std::move(answers)](const std::optional<std::string>&) { return answers; }));
}

void ScriptedPage::On(std::string eventName, Responder responder) {
  _rules.push_back(Rule{std::move(eventName), std::move(responder)});
}

bool ScriptedPage::PlayReadyForBindings() { return _host.NotifyReadyForBindings(); }
bool ScriptedPage::PlayFinishLoad() { return _host.NotifyFinishLoad(); }
bool ScriptedPage::PlayLoadFailure(std::string_view message) { return _host.NotifyLoadFailure(message); }

void ScriptedPage::OnLoad(const engine::HtmlPageHost& host, const std::string& address, bool isReload) {
  _host = host;
  _address = address;
  ++_loads;
  if (isReload) ++_reloads;
  NoticeMode mode = _mode;
  // Checked before the manual return, so a forced failure also plays in manual mode. After
  // FailNextLoads(2), two loads fail and the third follows _mode again.
  if (_failNext > 0) {
    --_failNext;
    mode = NoticeMode::FailLoad;
  }
  if (mode == NoticeMode::Manual) return;
  // Like a real page: the notices come later, never inside the load call.
  std::weak_ptr<ScriptedPage> self = weak_from_this();
  // The mode is fixed when the load begins, but the failure message and the ready-request flag are
  // read when the action runs.
  PostNextFrame([self, host, mode] {
    if (auto page = self.lock()) page->PlayAutomatic(host, mode);
  });
}

void ScriptedPage::PlayAutomatic(const engine::HtmlPageHost& host, NoticeMode mode) {
  switch (mode) {
    case NoticeMode::Manual:
      return;
    case NoticeMode::FailLoad:
      host.NotifyLoadFailure(_failureMessage);
      return;
    case NoticeMode::ReadyThenFinish:
      host.NotifyReadyForBindings();
      host.NotifyFinishLoad();
      break;
    case NoticeMode::FinishThenReady:
      host.NotifyFinishLoad();
      host.NotifyReadyForBindings();
      break;
  }
  // Reached only by the two successful modes, as manual and failed loads return above.
  if (_readyAfterLoad) host.RaiseEvent(READY_REQUEST);
}

void ScriptedPage::OnEvent(const engine::HtmlPageHost& host, const std::string& name,
                           const std::optional<std::string>& payload) {
  _events.push_back(Event{name, payload, host.LoadNumber(), host.Address()});
  std::vector<Answer> answers;
  // A copy: an answer may make the test add rules.
  const auto rules = _rules;
  // Every rule with this name adds its answers, in the order the rules were added: {a} and then
  // {b, c} raise a, b, c.
  for (const auto& rule : rules) {
    if (rule.Name != name) continue;
    auto more = rule.Answers(payload);
    answers.insert(answers.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  if (answers.empty()) return;
  if (_deferAnswers) {
    std::weak_ptr<ScriptedPage> self = weak_from_this();
    PostNextFrame([self, host, answers = std::move(answers)]() mutable {
      if (auto page = self.lock()) page->RaiseAnswers(host, std::move(answers));
    });
  } else {
    RaiseAnswers(host, std::move(answers));
  }
}

void ScriptedPage::RaiseAnswers(const engine::HtmlPageHost& host, std::vector<Answer> answers) {
  for (const auto& answer : answers) {
    if (answer.Payload) {
      host.RaiseEvent(answer.Name, *answer.Payload);
    } else {
      host.RaiseEvent(answer.Name);
    }
  }
}

void ScriptedPage::OnUnload(const engine::HtmlPageHost& host) {
  // Unloading an older load must not drop a newer host: with load 2 stored, an unload for load 1
  // changes nothing.
  if (host.LoadNumber() == _host.LoadNumber()) _host = engine::HtmlPageHost();
}

}  // namespace testkit
