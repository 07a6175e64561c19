/*
 * Plays the game server on top of FrameServer: the hooks choose an answer from the configuration
 * under _mutex and send it after the lock is released. A greeting can go out on accept, after the
 * client's version packet, or both, as the two settings are independent. Logins and channel moves
 * share one queue when no reply is configured, and AnswerWithheldLogins empties it.
 */
#include "testing/loopback/fake_game_server.h"

#include <algorithm>

namespace loopback {

namespace {

FrameServer::Options OptionsOf(const FakeGameServer::Config& config) {
  FrameServer::Options options;
  options.name = config.name;
  options.link = Link::Game;
  options.keys = config.keys;
  options.address = config.address;
  options.port = config.port;
  options.keepRecords = config.keepRecords;
  options.refuseAfter = config.refuseAfter;
  options.manualAnswerClock = config.manualAnswerClock;
  return options;
}

}  // namespace

FakeGameServer::FakeGameServer(Config config) : FrameServer(OptionsOf(config)), _config(std::move(config)) {
  // Started only now, as the hooks rely on members that are built after the base.
  Start({[this](ConnectionId id) { HandleAccepted(id); }, [this](const FrameRecord& frame) { HandleFrame(frame); },
         [this](ConnectionId id) { HandleClosed(id); }});
}

// Stops the hooks while the members they use still exist.
FakeGameServer::~FakeGameServer() { Stop(); }

void FakeGameServer::HandleAccepted(ConnectionId id) {
  std::optional<bodies::Greeting> greeting;
  {
    std::lock_guard lock(_mutex);
    // Copied so that SetGreeting can replace the configured one while this one is being sent.
    greeting = _config.greeting;
  }
  if (greeting) SendGreeting(id, *greeting);
}

void FakeGameServer::HandleFrame(const FrameRecord& frame) {
  std::optional<Bytes> answer;
  {
    std::lock_guard lock(_mutex);
    switch (frame.code) {
      case GameCode::CONNECT_SUCCESS_TMP:
        if (_config.greetingAfterVersion) answer = _config.greetingAfterVersion->Body();
        break;
      case GameCode::LOGIN:
      case GameCode::CHANNEL_MOVE_AUTH: {
        // Each kind of request has its own reply setting, so logins can be answered while channel
        // moves are withheld, or the other way round.
        const auto& reply = frame.code == GameCode::LOGIN ? _config.loginReply : _config.channelMoveReply;
        if (reply) answer = reply;
        else _withheld.emplace_back(frame.connection, frame.code);
        break;
      }
      default:
        break;
    }
  }
  if (!answer) return;
  // Only the version packet is answered under a different code; logins and channel moves get their
  // own code back.
  const std::uint16_t code = frame.code == GameCode::CONNECT_SUCCESS_TMP ? GameCode::CONNECT_SUCCESS : frame.code;
  SendPacket(frame.connection, code, *answer);
}

void FakeGameServer::HandleClosed(ConnectionId id) {
  std::lock_guard lock(_mutex);
  // Drops both kinds of request of the closed connection, so the count covers open ones only.
  _withheld.erase(std::remove_if(_withheld.begin(), _withheld.end(), [&](const auto& w) { return w.first == id; }),
                  _withheld.end());
}

void FakeGameServer::SetGreeting(std::optional<bodies::Greeting> greeting) {
  std::lock_guard lock(_mutex);
  _config.greeting = greeting;
}

void FakeGameServer::SetGreetingAfterVersion(std::optional<bodies::Greeting> greeting) {
  std::lock_guard lock(_mutex);
  _config.greetingAfterVersion = greeting;
}

// Affects later logins only; those already in the queue still need AnswerWithheldLogins.
void FakeGameServer::SetLoginReply(std::optional<Bytes> body) {
  std::lock_guard lock(_mutex);
  _config.loginReply = std::move(body);
}

void FakeGameServer::SetChannelMoveReply(std::optional<Bytes> body) {
  std::lock_guard lock(_mutex);
  _config.channelMoveReply = std::move(body);
}

std::size_t FakeGameServer::WithheldLoginCount() const {
  std::lock_guard lock(_mutex);
  // Withheld channel moves are included in this count.
  return _withheld.size();
}

std::size_t FakeGameServer::AnswerWithheldLogins(const Bytes& body) {
  std::vector<std::pair<ConnectionId, std::uint16_t>> pending;
  {
    std::lock_guard lock(_mutex);
    // Takes the whole queue at once, leaving new requests for the next call. One body serves both
    // kinds: a withheld login and a channel move each receive it under their own code, giving 2 if
    // both sends succeed. Failed sends are not queued again.
    pending.swap(_withheld);
  }
  std::size_t sent = 0;
  for (const auto& [id, code] : pending) sent += SendPacket(id, code, body) ? 1 : 0;
  return sent;
}

}  // namespace loopback
