#pragma once
// A game server on a loopback address for the client's link tests: greets
// each connection with packet 0 (status 0, 1 with the own unit index and
// clock seed, or any other status), greets again after the client's version
// packet 1000, answers login 1 and channel-move login 331 as configured or
// withholds the reply, and records every client frame (version, login with
// its token, channel move with account id and token, ping with the game
// time, and anything else).

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/loopback/frame_server.h"

namespace loopback {

class FakeGameServer : public FrameServer {
 public:
  struct Config {
    KeyTables keys{};
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    // Sent when a connection is accepted; none: no greeting.
    std::optional<bodies::Greeting> greeting = bodies::Greeting{};
    // Sent in answer to the version packet 1000; none: no answer.
    std::optional<bodies::Greeting> greetingAfterVersion = bodies::Greeting{};
    // Answers to login 1 and channel-move login 331, under the same codes;
    // none: withheld until AnswerWithheldLogins.
    std::optional<Bytes> loginReply = bodies::GameLoginReply(true);
    std::optional<Bytes> channelMoveReply = bodies::ChannelMoveAuthReply(0);
    // The port refuses connects once this many were accepted.
    std::optional<std::size_t> refuseAfter;
    std::string name = "game";
    bool keepRecords = true;
    // Delayed answers wait for AdvanceAnswerClock (tests) instead of real time.
    bool manualAnswerClock = false;
  };

  explicit FakeGameServer(Config config);
  ~FakeGameServer();

  bool SendGreeting(ConnectionId id, const bodies::Greeting& greeting) {
    return SendPacket(id, GameCode::CONNECT_SUCCESS, greeting.Body());
  }

  void SetGreeting(std::optional<bodies::Greeting> greeting);
  void SetGreetingAfterVersion(std::optional<bodies::Greeting> greeting);
  void SetLoginReply(std::optional<Bytes> body);
  void SetChannelMoveReply(std::optional<Bytes> body);

  // Login requests (1 and 331) not answered yet, on open connections.
  std::size_t WithheldLoginCount() const;
  // Answers each withheld request under its own code with this body.
  std::size_t AnswerWithheldLogins(const Bytes& body);

 private:
  void HandleAccepted(ConnectionId id);
  void HandleFrame(const FrameRecord& frame);
  void HandleClosed(ConnectionId id);

  mutable std::mutex _mutex;
  Config _config;
  std::vector<std::pair<ConnectionId, std::uint16_t>> _withheld;
};

}  // namespace loopback
