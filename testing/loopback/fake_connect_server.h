#pragma once
// A connect server on a loopback address for the client's link tests: sends
// its handshake packet 100 at once, on command or never (and may drop each
// connection right after it); records every
// client frame with its fields (the 26 of the client-information packet
// 100 by name) and the last client information of each connection; answers update-data requests 1, login requests (page events
// 37) and bundle requests 27 as configured, or withholds the login reply.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/loopback/client_information_reader.h"
#include "testing/loopback/frame_server.h"

namespace loopback {

class FakeConnectServer : public FrameServer {
 public:
  enum class HandshakeMode { Immediate, OnCommand, Never };

  struct Config {
    KeyTables keys{};
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    HandshakeMode handshake = HandshakeMode::Immediate;
    Bytes handshakeBody;              // the client does not read it
    // Each connection is closed right after its handshake is written.
    bool dropAfterHandshake = false;
    std::optional<Bytes> updateData;  // answer to packet 1; none: no answer
    // Body of the login reply 2; none: login requests are withheld until
    // AnswerWithheldLogins.
    std::optional<Bytes> loginReply;
    // A packet 37 whose text contains this marker is a login request; with
    // an empty marker every packet 37 is one.
    std::string loginRequestMarker;
    // Answers to bundle requests 27, by bundle id (bodies of packet 27).
    std::map<std::string, Bytes> bundleAnswers;
    std::string name = "connect";
    bool keepRecords = true;
  };

  explicit FakeConnectServer(Config config);
  ~FakeConnectServer();

  bool SendHandshake(ConnectionId id);
  std::size_t SendHandshakeToAll();
  bool AnnounceBundle(ConnectionId id, const Bytes& body) { return SendPacket(id, ConnectCode::BUNDLE_DATA, body); }
  std::size_t AnnounceBundleToAll(const Bytes& body) { return SendPacketToAll(ConnectCode::BUNDLE_DATA, body); }

  void SetHandshakeMode(HandshakeMode mode);
  void SetDropAfterHandshake(bool drop);
  void SetUpdateData(std::optional<Bytes> body);
  void SetLoginReply(std::optional<Bytes> body);
  void SetLoginRequestMarker(std::string marker);
  void SetBundleAnswer(const std::string& bundleId, std::optional<Bytes> body);

  // The last client information a connection sent (closed ones too); none
  // before its first packet 100 and when that one did not read.
  std::optional<ClientInformationRecord> ClientInformation(ConnectionId id) const;
  // The last client information received on any connection.
  std::optional<ClientInformationRecord> LastClientInformation() const;
  // Packets 100 from clients that did not read as the 26 fields.
  std::size_t MalformedClientInformationCount() const;
  // Waits until `count` packets 100 have come from clients in all, then
  // gives the last client information; none on time-out or when it did not
  // read. Needs keepRecords (the wait counts recorded frames).
  std::optional<ClientInformationRecord> WaitForClientInformation(std::size_t count,
                                                                  std::chrono::milliseconds timeout) const;

  // Login requests not answered yet, on open connections.
  std::size_t WithheldLoginCount() const;
  // Answers each withheld request with this reply body; gives how many.
  std::size_t AnswerWithheldLogins(const Bytes& body);

 private:
  void HandleAccepted(ConnectionId id);
  void HandleFrame(const FrameRecord& frame);
  void HandleClosed(ConnectionId id);

  mutable std::mutex _mutex;
  Config _config;
  std::vector<ConnectionId> _withheld;  // one entry per request
  std::map<ConnectionId, std::optional<ClientInformationRecord>> _clientInformation;
  std::optional<ClientInformationRecord> _lastClientInformation;
  std::size_t _malformedClientInformation = 0;
};

}  // namespace loopback
