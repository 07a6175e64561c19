#pragma once
// PageScript: pages played in-process from a JSON file, so that the headless
// client can walk its screens without an HTML runtime (the demo, the
// end-to-end tests). `client --pages FILE` installs them.
//
//   {"pages": [
//     {"match": "*login/index.html",        // address pattern, '*' = any run
//      "ready_request": true,               // raise "client:zn.ready.request" once loaded
//      "rules": [
//        {"on": "server:zn.ready.result",   // a client-to-page event...
//         "once": true,                     // ...answered the first time only
//         "raise": [{"event": "ui_event_cs", "payload": {"any": "json"}},
//                   {"event": "client:auth.saved_accounts.request"}]}]}]}
//
// A payload is a text, or any other JSON value (sent as its compact text);
// no member means an event without argument. Every page plays ready-for-
// bindings, then finish-load, in the frame after its load starts.
//
// Besides page events an answer may be a touch on the world, which reaches
// the client as input the page did not take (through the world's main
// camera, as a finger would):
//   {"tap": {"ground": [x, z]}}   // the ground point at world x, z
//   {"tap": {"unit": 201}}        // the unit of that server index, 1 up from its feet
// and any answer may wait first: "after": seconds of game time, counted
// from the answer before it. So a session reads, for instance:
//   {"on": "server:gs.reconnect.end", "once": true, "raise": [
//     {"event": "client:zn.joystick.request", "payload": {"X": 1, "Y": 0}, "after": 2},
//     {"event": "client:zn.joystick.request", "payload": {"X": 0, "Y": 0}, "after": 0.5},
//     {"tap": {"unit": 201}, "after": 0.5},
//     {"event": "client:gs.hud.attack.request", "payload": {"State": true}}]}
// A tap that misses the screen (no camera, the point behind it or off the
// screen, no such unit) is logged and skipped.
//
// The log line of an event names the page, the direction and the event, and
// the payload's size, never its text: payloads carry account data.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <nlohmann/json.hpp>

#include "engine/base/event.h"

class PageScript {
 public:
  struct Tap {
    std::optional<glm::vec2> Ground;  // world x, z
    std::optional<std::uint32_t> Unit;
  };
  struct Answer {
    std::string Event;  // empty for a tap
    std::optional<std::string> Payload;
    std::optional<Tap> Touch;
    double After = 0.0;  // seconds of game time before this answer
  };
  struct Rule {
    std::string On;
    bool Once = false;
    std::vector<Answer> Raise;
  };
  struct Page {
    std::string Match;
    bool ReadyRequest = true;
    std::vector<Rule> Rules;
  };
  using Log = std::function<void(const std::string& line)>;

  // Errors name the file (or `source`) and the member.
  static PageScript FromFile(const std::filesystem::path& path);
  static PageScript FromJson(const nlohmann::json& document, std::string_view source = "pages");

  const std::vector<Page>& Pages() const { return _pages; }

  // Serves the pages on the context's HTML runtime until the token goes.
  [[nodiscard]] engine::SubscriptionSet Install(Log log) const;

 private:
  std::vector<Page> _pages;
};
