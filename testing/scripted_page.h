#pragma once
// A page played from a test (or the demo) on the in-process HTML backend.
//
//   auto page = testkit::ScriptedPage::Create();
//   auto token = page->InstallFor("*login/index.html");   // serves matching addresses
//   page->SetReadyRequestAfterLoad(true);                  // sends "client:zn.ready.request"
//   page->On("server:zn.ready.result", {{"ui_event", "{}"}});  // answer by rule
//   ... pump frames ...
//   page->Events()          every event the client raised on the page, in order
//   page->Raise("ui_event", "{...}");                   // page to client
//
// Notices. In the automatic modes the page plays its notices at the first
// frame after each load begins (ready-for-bindings and finish-load, in the
// mode's order, then the ready request when asked for). In manual mode
// nothing is played until the test calls PlayReadyForBindings,
// PlayFinishLoad or PlayLoadFailure, so any order can be tested.
//
// Rules answer client events: when the client raises an event with the
// rule's name, the page raises the rule's answers back at once (or at the
// next frame when answers are deferred).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/event.h"
#include "engine/html/html_view.h"

namespace testkit {

class ScriptedPage : public engine::HtmlPage, public std::enable_shared_from_this<ScriptedPage> {
 public:
  enum class NoticeMode {
    Manual,
    ReadyThenFinish,  // ready-for-bindings, then finish-load (the usual order)
    FinishThenReady,
    FailLoad,  // load-failure with the failure message
  };

  // One event the client raised on the page.
  struct Event {
    std::string Name;
    std::optional<std::string> Payload;  // none: raised without argument
    std::uint64_t Load = 0;              // the host's load number
    std::string Address;
    bool operator==(const Event&) const = default;
  };

  // One event the page raises: a payload-less one when Payload is empty.
  struct Answer {
    std::string Name;
    std::optional<std::string> Payload;
  };
  // Computes answers from the client event's payload.
  using Responder = std::function<std::vector<Answer>(const std::optional<std::string>& payload)>;

  static std::shared_ptr<ScriptedPage> Create(NoticeMode mode = NoticeMode::ReadyThenFinish);

  // Serves addresses matching the pattern (see HtmlRuntime::InstallPage).
  [[nodiscard]] engine::Subscription InstallFor(std::string pattern);

  // ---- what the client sent ----
  const std::vector<Event>& Events() const { return _events; }
  std::vector<std::string> EventNames() const;
  std::vector<Event> EventsNamed(std::string_view name) const;
  std::size_t Count(std::string_view name) const;
  // The payload of the last event with that name (none when never raised or
  // raised without argument).
  std::optional<std::string> LastPayload(std::string_view name) const;
  void ClearEvents() { _events.clear(); }

  // ---- page to client ----
  // Through the current load's host; false when there is none or it is stale.
  bool Raise(std::string_view name);
  bool Raise(std::string_view name, std::string_view payload);

  // ---- rules ----
  void On(std::string eventName, std::vector<Answer> answers);
  void On(std::string eventName, Responder responder);
  void ClearRules() { _rules.clear(); }
  // Answers at the next frame instead of inside the client's call.
  void SetDeferredAnswers(bool deferred) { _deferAnswers = deferred; }

  // ---- notices ----
  void SetNoticeMode(NoticeMode mode) { _mode = mode; }
  NoticeMode Mode() const { return _mode; }
  // In the automatic modes, raise "client:zn.ready.request" after the
  // load's notices (as a page does when its scripts are up).
  void SetReadyRequestAfterLoad(bool send) { _readyAfterLoad = send; }
  void SetFailureMessage(std::string message) { _failureMessage = std::move(message); }
  // The next `count` loads fail whatever the mode, then the mode applies again.
  void FailNextLoads(int count) { _failNext = count; }
  bool PlayReadyForBindings();
  bool PlayFinishLoad();
  bool PlayLoadFailure(std::string_view message = "load failed");

  // ---- loads ----
  int LoadCount() const { return _loads; }
  int ReloadCount() const { return _reloads; }
  bool HasHost() const { return _host.IsCurrent(); }
  const engine::HtmlPageHost& Host() const { return _host; }
  const std::string& Address() const { return _address; }

  // ---- input ----
  void SetTakesKeys(bool take) { _takeKeys = take; }
  void SetTakesMouse(bool take) { _takeMouse = take; }
  void SetTakesTouch(bool take) { _takeTouch = take; }

  // engine::HtmlPage
  void OnLoad(const engine::HtmlPageHost& host, const std::string& address, bool isReload) override;
  void OnEvent(const engine::HtmlPageHost& host, const std::string& name,
               const std::optional<std::string>& payload) override;
  void OnUnload(const engine::HtmlPageHost& host) override;
  bool TakesKey(const engine::HtmlPageHost&, const engine::HtmlKeyEvent&) override { return _takeKeys; }
  bool TakesMouse(const engine::HtmlPageHost&, const engine::HtmlMouseEvent&) override { return _takeMouse; }
  bool TakesTouch(const engine::HtmlPageHost&, const engine::HtmlTouchEvents&) override { return _takeTouch; }

  explicit ScriptedPage(NoticeMode mode) : _mode(mode) {}

 private:
  struct Rule {
    std::string Name;
    Responder Answers;
  };
  void PlayAutomatic(const engine::HtmlPageHost& host, NoticeMode mode);
  void RaiseAnswers(const engine::HtmlPageHost& host, std::vector<Answer> answers);

  NoticeMode _mode;
  bool _readyAfterLoad = false;
  bool _deferAnswers = false;
  bool _takeKeys = false;
  bool _takeMouse = false;
  bool _takeTouch = false;
  int _failNext = 0;
  int _loads = 0;
  int _reloads = 0;
  std::string _failureMessage = "load failed";
  std::string _address;
  engine::HtmlPageHost _host;
  std::vector<Event> _events;
  std::vector<Rule> _rules;
};

}  // namespace testkit
