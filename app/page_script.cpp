#include "app/page_script.h"

#include <fstream>
#include <stdexcept>

#include "engine/html/html_view.h"
#include "engine/objects/context.h"
#include "engine/time/main_thread_queue.h"

namespace {

class ScriptError : public std::runtime_error {
 public:
  ScriptError(std::string_view source, const std::string& where, const std::string& problem)
      : std::runtime_error(std::string(source) + ": " + where + ": " + problem) {}
};

std::string PageName(const std::string& address) {
  // "…/login/index.html" → "login"
  std::string path = address.substr(0, address.find_first_of("?#"));
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    auto before = path.rfind('/', slash - 1);
    return path.substr(before == std::string::npos ? 0 : before + 1, slash - (before == std::string::npos ? 0 : before + 1));
  }
  return path;
}

std::string PayloadSize(const std::optional<std::string>& payload) {
  return payload ? " (" + std::to_string(payload->size()) + " bytes)" : "";
}

// One script page, serving every load of its pattern.
class ScriptPage : public engine::HtmlPage, public std::enable_shared_from_this<ScriptPage> {
 public:
  ScriptPage(PageScript::Page page, PageScript::Log log) : _page(std::move(page)), _log(std::move(log)) {}

  void OnLoad(const engine::HtmlPageHost& host, const std::string& address, bool) override {
    _fired.assign(_page.Rules.size(), false);
    _name = PageName(address);
    auto& queue = engine::Context::Current().MainThread();
    // The notices come in the next frame, as from a page that loads.
    queue.Post([this, self = shared_from_this(), host] {
      if (!host.IsCurrent()) return;
      host.NotifyReadyForBindings();
      host.NotifyFinishLoad();
      if (_page.ReadyRequest) Raise(host, {"client:zn.ready.request", std::nullopt});
    });
  }

  void OnEvent(const engine::HtmlPageHost& host, const std::string& name,
               const std::optional<std::string>& payload) override {
    if (_log) _log("page " + _name + " <- " + name + PayloadSize(payload));
    std::vector<PageScript::Answer> answers;
    for (std::size_t i = 0; i < _page.Rules.size(); ++i) {
      const auto& rule = _page.Rules[i];
      if (rule.On != name || (rule.Once && _fired[i])) continue;
      _fired[i] = true;
      answers.insert(answers.end(), rule.Raise.begin(), rule.Raise.end());
    }
    if (answers.empty()) return;
    // Answered in the next frame: a page's scripts do not run inside the
    // client's call.
    engine::Context::Current().MainThread().Post([this, self = shared_from_this(), host, answers = std::move(answers)] {
      for (const auto& answer : answers) {
        if (!host.IsCurrent()) return;
        Raise(host, answer);
      }
    });
  }

 private:
  void Raise(const engine::HtmlPageHost& host, const PageScript::Answer& answer) {
    if (_log) _log("page " + _name + " -> " + answer.Event + PayloadSize(answer.Payload));
    if (answer.Payload) {
      host.RaiseEvent(answer.Event, *answer.Payload);
    } else {
      host.RaiseEvent(answer.Event);
    }
  }

  PageScript::Page _page;
  PageScript::Log _log;
  std::vector<bool> _fired;
  std::string _name;
};

}  // namespace

PageScript PageScript::FromFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw ScriptError(path.string(), "file", "cannot be read");
  nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  if (document.is_discarded()) throw ScriptError(path.string(), "file", "is not JSON");
  return FromJson(document, path.string());
}

PageScript PageScript::FromJson(const nlohmann::json& document, std::string_view source) {
  PageScript script;
  if (!document.is_object() || !document.contains("pages") || !document["pages"].is_array())
    throw ScriptError(source, "pages", "must be a list");
  const auto& pages = document["pages"];
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::string where = "pages[" + std::to_string(p) + "]";
    const auto& item = pages[p];
    if (!item.is_object() || !item.contains("match") || !item["match"].is_string())
      throw ScriptError(source, where + ".match", "must be a text");
    Page page;
    page.Match = item["match"].get<std::string>();
    if (item.contains("ready_request")) {
      if (!item["ready_request"].is_boolean()) throw ScriptError(source, where + ".ready_request", "must be true or false");
      page.ReadyRequest = item["ready_request"].get<bool>();
    }
    const auto rules = item.value("rules", nlohmann::json::array());
    if (!rules.is_array()) throw ScriptError(source, where + ".rules", "must be a list");
    for (std::size_t r = 0; r < rules.size(); ++r) {
      const std::string at = where + ".rules[" + std::to_string(r) + "]";
      const auto& ruleItem = rules[r];
      if (!ruleItem.is_object() || !ruleItem.contains("on") || !ruleItem["on"].is_string())
        throw ScriptError(source, at + ".on", "must be a text");
      Rule rule;
      rule.On = ruleItem["on"].get<std::string>();
      rule.Once = ruleItem.value("once", false);
      const auto raise = ruleItem.value("raise", nlohmann::json::array());
      if (!raise.is_array()) throw ScriptError(source, at + ".raise", "must be a list");
      for (std::size_t a = 0; a < raise.size(); ++a) {
        const auto& answerItem = raise[a];
        const std::string an = at + ".raise[" + std::to_string(a) + "]";
        if (!answerItem.is_object() || !answerItem.contains("event") || !answerItem["event"].is_string())
          throw ScriptError(source, an + ".event", "must be a text");
        Answer answer;
        answer.Event = answerItem["event"].get<std::string>();
        if (answerItem.contains("payload")) {
          const auto& payload = answerItem["payload"];
          answer.Payload = payload.is_string() ? payload.get<std::string>() : payload.dump();
        }
        rule.Raise.push_back(std::move(answer));
      }
      page.Rules.push_back(std::move(rule));
    }
    script._pages.push_back(std::move(page));
  }
  return script;
}

engine::SubscriptionSet PageScript::Install(Log log) const {
  engine::SubscriptionSet tokens;
  auto& runtime = engine::HtmlRuntime::Current();
  for (const Page& page : _pages) {
    tokens += runtime.InstallPage(page.Match, std::make_shared<ScriptPage>(page, log));
  }
  return tokens;
}
