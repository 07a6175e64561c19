/*
 * Plays the web pages' part from a JSON script, without a browser. FromFile and FromJson check the
 * document and build pages of rules; Install then registers one ScriptPage for each page's address
 * pattern. When the client sends an event, the matching rules' answers are gathered and played
 * from the main-thread queue in later frames, either as events raised back to the client or as
 * taps put into the engine's input. Before each answer the host is asked whether it is still
 * current, so a page that was left falls silent.
 */
#include "app/page_script.h"

#include <fstream>
#include <stdexcept>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "engine/html/html_view.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"
#include "engine/platform/input.h"
#include "engine/presentation/camera.h"
#include "engine/time/main_thread_queue.h"
#include "engine/time/time.h"
#include "units/viewport_manager.h"
#include "units/world_unit.h"
#include "world/camera_manager.h"
#include "world/world_manager.h"

namespace {

// Builds messages such as "demo.json: pages[0].rules[2].on: must be a text". The type is local to
// this file, so callers catch it as std::runtime_error or std::exception.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(std::string_view source, const std::string& where, const std::string& problem)
      : std::runtime_error(std::string(source) + ": " + where + ": " + problem) {}
};

// The query is cut first, so its slashes do not count. With no folder before the file name, as in
// "index.html" or "/index.html", the whole path is the name.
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

// Gives the size only, which keeps payload text out of the log. An empty payload shows "(0
// bytes)", an absent one nothing.
std::string PayloadSize(const std::optional<std::string>& payload) {
  return payload ? " (" + std::to_string(payload->size()) + " bytes)" : "";
}

// One script page, serving every load of its pattern.
class ScriptPage : public engine::HtmlPage, public std::enable_shared_from_this<ScriptPage> {
 public:
  ScriptPage(PageScript::Page page, PageScript::Log log) : _page(std::move(page)), _log(std::move(log)) {}

  void OnLoad(const engine::HtmlPageHost& host, const std::string& address, bool) override {
    // A "once" rule is spent per load, so loading the page again arms it again.
    _fired.assign(_page.Rules.size(), false);
    _name = PageName(address);
    auto& queue = engine::Context::Current().MainThread();
    // The notices come in the next frame, as from a page that loads.
    queue.Post([this, self = shared_from_this(), host] {
      // The view may have moved on while this waited. `self` keeps the page object alive until
      // then.
      if (!host.IsCurrent()) return;
      host.NotifyReadyForBindings();
      host.NotifyFinishLoad();
      if (_page.ReadyRequest) Raise(host, {"client:zn.ready.request", std::nullopt});
    });
  }

  // All matching rules answer, not just the first; their answers form one list in script order.
  void OnEvent(const engine::HtmlPageHost& host, const std::string& name,
               const std::optional<std::string>& payload) override {
    if (_log) _log("page " + _name + " <- " + name + PayloadSize(payload));
    std::vector<PageScript::Answer> answers;
    for (std::size_t i = 0; i < _page.Rules.size(); ++i) {
      const auto& rule = _page.Rules[i];
      if (rule.On != name || (rule.Once && _fired[i])) continue;
      // Marked before anything is played, so the same event arriving during a wait does not start
      // a "once" rule again.
      _fired[i] = true;
      answers.insert(answers.end(), rule.Raise.begin(), rule.Raise.end());
    }
    if (answers.empty()) return;
    // Answered in the next frame: a page's scripts do not run inside the
    // client's call.
    Continue(host, std::make_shared<std::vector<PageScript::Answer>>(std::move(answers)), 0, std::nullopt);
  }

 private:
  using Answers = std::shared_ptr<std::vector<PageScript::Answer>>;

  // Plays the answers from `next` on, in the next frame; one that waits
  // looks again every frame until its time (game time) has come.
  void Continue(const engine::HtmlPageHost& host, Answers answers, std::size_t next, std::optional<double> due) {
    // The position and the deadline travel from frame to frame in the captures. Take waits of 0,
    // 0.5 and 0 seconds, first run at game time 10: the first answer plays at once, the second in
    // the first frame at or after 10.5, and the third in that same frame. Each event starts its
    // own chain, so the answers to two events may interleave.
    engine::Context::Current().MainThread().Post(
        [this, self = shared_from_this(), host, answers = std::move(answers), next, due]() mutable {
          for (; next < answers->size(); ++next) {
            // Tested before each answer, because the one just played may have made the view leave
            // the page.
            if (!host.IsCurrent()) return;
            const PageScript::Answer& answer = (*answers)[next];
            const double now = engine::Time::GameTime();
            if (answer.After > 0.0) {
              // Fixed at the first look and then carried along; computing it anew each frame would
              // never let the wait end.
              if (!due) due = now + answer.After;
              if (now < *due) {
                // The list is moved into the next post, so this call must return without touching
                // it again.
                Continue(host, std::move(answers), next, due);
                return;
              }
            }
            // Cleared so that the next answer's wait counts from when this one is played, not from
            // the event.
            due.reset();
            if (answer.Touch) {
              Touch(*answer.Touch);
            } else {
              Raise(host, answer);
            }
          }
        });
  }

  // Finds a world point for the target, projects it through the world camera and touches that
  // pixel. An unknown unit, a missing camera or a point outside the picture is logged as a miss,
  // and the script goes on.
  void Touch(const PageScript::Tap& tap) {
    std::ostringstream what;
    what << std::fixed << std::setprecision(1);
    std::optional<glm::vec3> world;
    if (tap.Ground) {
      what << "ground (" << tap.Ground->x << ", " << tap.Ground->y << ")";
      // The script's second number is z, although the two-part vector calls it y.
      world = WorldManager::GetHeight(tap.Ground->x, tap.Ground->y);
    } else if (tap.Unit) {
      what << "unit " << *tap.Unit;
      if (WorldUnit* unit = ViewportManager::FindUnit(*tap.Unit)) {
        // Aims one world unit above the unit's position.
        world = unit->GetTransform()->Position() + glm::vec3(0.0f, 1.0f, 0.0f);
      }
    }
    engine::Camera* camera = CameraManager::Camera();
    std::optional<glm::vec3> screen;
    if (world && camera) screen = camera->WorldToScreenPoint(*world);
    // `screen` is filled only when there is a camera, so the reads of its pixel size cannot meet a
    // null pointer.
    const bool onScreen = screen && screen->x >= 0.0f && screen->y >= 0.0f &&
                          screen->x <= static_cast<float>(camera->PixelWidth()) &&
                          screen->y <= static_cast<float>(camera->PixelHeight());
    if (!onScreen) {
      if (_log) _log("page " + _name + " -> tap " + what.str() + " missed the screen");
      return;
    }
    if (_log) _log("page " + _name + " -> tap " + what.str());
    engine::Input& input = engine::Context::Current().GetInput();
    const glm::vec2 at(std::round(screen->x), std::round(screen->y));
    // Begin and end use the same finger and the same point, so the touch has no movement in it.
    input.BeginTouch(TAP_FINGER, at);
    input.EndTouch(TAP_FINGER, at);
  }

  static constexpr int TAP_FINGER = 9;

  void Raise(const engine::HtmlPageHost& host, const PageScript::Answer& answer) {
    if (_log) _log("page " + _name + " -> " + answer.Event + PayloadSize(answer.Payload));
    if (answer.Payload) {
      host.RaiseEvent(answer.Event, *answer.Payload);
    } else {
      // A separate call keeps "no payload" distinct from an empty one.
      host.RaiseEvent(answer.Event);
    }
  }

  PageScript::Page _page;
  PageScript::Log _log;
  // Like the name below, this belongs to the latest load, since one object serves them all. Its
  // indexes match those of the page's rules.
  std::vector<bool> _fired;
  std::string _name;
};

// A wait longer than any run is a typing error.
constexpr int MAX_AFTER_SECONDS = 3600;

// Exactly one target is set; if an item names both, the ground point wins.
PageScript::Tap ReadTap(std::string_view source, const std::string& where, const nlohmann::json& item) {
  PageScript::Tap tap;
  if (item.is_object() && item.contains("ground")) {
    const auto& ground = item["ground"];
    if (!ground.is_array() || ground.size() != 2 || !ground[0].is_number() || !ground[1].is_number())
      throw ScriptError(source, where + ".ground", "must be [x, z]");
    const float x = ground[0].get<float>();
    const float z = ground[1].get<float>();
    // A valid JSON number such as 1e300 can become infinite as a float.
    if (!std::isfinite(x) || !std::isfinite(z)) throw ScriptError(source, where + ".ground", "must be finite");
    tap.Ground = glm::vec2(x, z);
  } else if (item.is_object() && item.contains("unit")) {
    const auto& unit = item["unit"];
    // Refuses negative and fractional numbers, and checks the range before the cast, which would
    // turn 4294967296 into 0.
    if (!unit.is_number_unsigned() || unit.get<std::uint64_t>() > 0xFFFFFFFFull)
      throw ScriptError(source, where + ".unit", "must be a unit index");
    tap.Unit = static_cast<std::uint32_t>(unit.get<std::uint64_t>());
  } else {
    throw ScriptError(source, where, "must name a ground point or a unit");
  }
  return tap;
}

}  // namespace

PageScript PageScript::FromFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw ScriptError(path.string(), "file", "cannot be read");
  // Parsing without exceptions returns a discarded value on bad JSON, so the error can name the
  // file.
  nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  if (document.is_discarded()) throw ScriptError(path.string(), "file", "is not JSON");
  return FromJson(document, path.string());
}

// Stops at the first problem and names its place, so no half-read script is returned. Unknown keys
// are ignored.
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
    // Rules are optional: a page without them still loads and announces itself, but answers
    // nothing.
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
        Answer answer;
        // An answer is a tap or an event. If both are given the tap wins and the event is not
        // read.
        if (answerItem.is_object() && answerItem.contains("tap")) {
          answer.Touch = ReadTap(source, an + ".tap", answerItem["tap"]);
        } else {
          if (!answerItem.is_object() || !answerItem.contains("event") || !answerItem["event"].is_string())
            throw ScriptError(source, an + ".event", "must be a text");
          answer.Event = answerItem["event"].get<std::string>();
          if (answerItem.contains("payload")) {
            const auto& payload = answerItem["payload"];
            // Text is passed on without quotes; other values become JSON text, so {"id": 5} is
            // sent as {"id":5} and null as the word null.
            answer.Payload = payload.is_string() ? payload.get<std::string>() : payload.dump();
          }
        }
        if (answerItem.contains("after")) {
          const auto& after = answerItem["after"];
          // The type test comes first because reading a non-number as a double throws. Zero is
          // allowed and means no wait.
          if (!after.is_number() || !std::isfinite(after.get<double>()) || after.get<double>() < 0.0 ||
              after.get<double>() > MAX_AFTER_SECONDS)
            throw ScriptError(source, an + ".after", "must be seconds from 0 to " + std::to_string(MAX_AFTER_SECONDS));
          answer.After = after.get<double>();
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
    // Each ScriptPage gets its own copy of the page and the log callback, so it does not depend on
    // this script object afterwards.
    tokens += runtime.InstallPage(page.Match, std::make_shared<ScriptPage>(page, log));
  }
  return tokens;
}
