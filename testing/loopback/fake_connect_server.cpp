/*
 * Plays the connect server on top of FrameServer, which calls the three Handle hooks as
 * connections open, send frames and close. The hooks look up the configured reaction under _mutex,
 * copy what they need and send after letting the lock go. The setters change the same
 * configuration while the server runs, so a new value applies to later events and sends nothing by
 * itself. Login requests without a configured reply are queued until AnswerWithheldLogins sends
 * one or their connection closes.
 */
#include "testing/loopback/fake_connect_server.h"

#include <algorithm>

namespace loopback {

namespace {

FrameServer::Options OptionsOf(const FakeConnectServer::Config& config) {
  FrameServer::Options options;
  options.name = config.name;
  options.link = Link::Connect;
  options.keys = config.keys;
  options.address = config.address;
  options.port = config.port;
  options.keepRecords = config.keepRecords;
  return options;
}

}  // namespace

// The base is initialised first, so OptionsOf reads config before it is moved into _config. Start
// comes in the body because the hooks use _mutex and _config, which must exist by then.
FakeConnectServer::FakeConnectServer(Config config) : FrameServer(OptionsOf(config)), _config(std::move(config)) {
  Start({[this](ConnectionId id) { HandleAccepted(id); }, [this](const FrameRecord& frame) { HandleFrame(frame); },
         [this](ConnectionId id) { HandleClosed(id); }});
}

// Stopping is done here because the base destructor runs only after the members used by the hooks
// are destroyed.
FakeConnectServer::~FakeConnectServer() { Stop(); }

void FakeConnectServer::HandleAccepted(ConnectionId id) {
  bool now = false;
  {
    std::lock_guard lock(_mutex);
    now = _config.handshake == HandshakeMode::Immediate;
  }
  // SendHandshake locks _mutex itself, and that mutex is not recursive, so the call must stay
  // outside the block above.
  if (now) SendHandshake(id);
}

void FakeConnectServer::HandleFrame(const FrameRecord& frame) {
  std::optional<Bytes> answer;
  std::uint16_t answerCode = frame.code;
  {
    std::lock_guard lock(_mutex);
    switch (frame.code) {
      case ConnectCode::CONNECT_SUCCESS: {
        std::optional<ClientInformationRecord> information = ClientInformationReader::Read(frame);
        if (!information) ++_malformedClientInformation;
        // An unreadable packet is stored as none and replaces an earlier good record, so a test
        // never mistakes old information for the latest.
        _clientInformation[frame.connection] = information;
        _lastClientInformation = std::move(information);
        break;
      }
      case ConnectCode::UPDATE_DATA:
        answer = _config.updateData;
        break;
      case ConnectCode::UI_EVENT: {
        const std::string text = frame.fields.Text("text");
        if (_config.loginRequestMarker.empty() || text.find(_config.loginRequestMarker) != std::string::npos) {
          // The reply goes out under the login code, not under the code of the page event that
          // asked for it.
          answerCode = ConnectCode::LOGIN;
          if (_config.loginReply) answer = _config.loginReply;
          else _withheld.push_back(frame.connection);
        }
        break;
      }
      case ConnectCode::BUNDLE_DATA: {
        // A bundle id without a configured answer gets no reply at all.
        auto it = _config.bundleAnswers.find(frame.fields.Text("bundle_id"));
        if (it != _config.bundleAnswers.end()) answer = it->second;
        break;
      }
      default:
        break;
    }
  }
  if (answer) SendPacket(frame.connection, answerCode, *answer);
}

void FakeConnectServer::HandleClosed(ConnectionId id) {
  std::lock_guard lock(_mutex);
  // Removes all requests of the closed connection. Its client information stays, so it can still
  // be looked up afterwards.
  _withheld.erase(std::remove(_withheld.begin(), _withheld.end(), id), _withheld.end());
}

// The body and the drop flag are read under one lock, so they belong to the same configuration. A
// failed send returns false and skips the close; a handshake followed by a deliberate drop still
// counts as sent.
bool FakeConnectServer::SendHandshake(ConnectionId id) {
  Bytes body;
  bool drop = false;
  {
    std::lock_guard lock(_mutex);
    body = _config.handshakeBody;
    drop = _config.dropAfterHandshake;
  }
  if (!SendPacket(id, ConnectCode::CONNECT_SUCCESS, body)) return false;
  if (drop) CloseConnection(id);
  return true;
}

// Ignores the handshake mode, so it also works under Never, and counts only the sends that
// succeeded.
std::size_t FakeConnectServer::SendHandshakeToAll() {
  std::size_t sent = 0;
  for (ConnectionId id : OpenConnections()) sent += SendHandshake(id) ? 1 : 0;
  return sent;
}

void FakeConnectServer::SetHandshakeMode(HandshakeMode mode) {
  std::lock_guard lock(_mutex);
  _config.handshake = mode;
}

void FakeConnectServer::SetDropAfterHandshake(bool drop) {
  std::lock_guard lock(_mutex);
  _config.dropAfterHandshake = drop;
}

void FakeConnectServer::SetUpdateData(std::optional<Bytes> body) {
  std::lock_guard lock(_mutex);
  _config.updateData = std::move(body);
}

// Requests already withheld stay withheld; the new reply serves only later ones.
void FakeConnectServer::SetLoginReply(std::optional<Bytes> body) {
  std::lock_guard lock(_mutex);
  _config.loginReply = std::move(body);
}

void FakeConnectServer::SetLoginRequestMarker(std::string marker) {
  std::lock_guard lock(_mutex);
  _config.loginRequestMarker = std::move(marker);
}

void FakeConnectServer::SetBundleAnswer(const std::string& bundleId, std::optional<Bytes> body) {
  std::lock_guard lock(_mutex);
  if (body) _config.bundleAnswers[bundleId] = std::move(*body);
  else _config.bundleAnswers.erase(bundleId);
}

std::optional<ClientInformationRecord> FakeConnectServer::ClientInformation(ConnectionId id) const {
  std::lock_guard lock(_mutex);
  auto it = _clientInformation.find(id);
  // An unknown connection and one whose last packet was unreadable both give none.
  return it == _clientInformation.end() ? std::nullopt : it->second;
}

std::optional<ClientInformationRecord> FakeConnectServer::LastClientInformation() const {
  std::lock_guard lock(_mutex);
  return _lastClientInformation;
}

std::size_t FakeConnectServer::MalformedClientInformationCount() const {
  std::lock_guard lock(_mutex);
  return _malformedClientInformation;
}

// Gives the newest record at the time of waking, which may come from a later packet than number
// `count`. Unreadable packets count towards the wait too.
std::optional<ClientInformationRecord> FakeConnectServer::WaitForClientInformation(
    std::size_t count, std::chrono::milliseconds timeout) const {
  // A frame becomes visible to waits only after its hook has stored it.
  if (!WaitForFrameCount(ConnectCode::CONNECT_SUCCESS, count, timeout)) return std::nullopt;
  return LastClientInformation();
}

std::size_t FakeConnectServer::WithheldLoginCount() const {
  std::lock_guard lock(_mutex);
  return _withheld.size();
}

std::size_t FakeConnectServer::AnswerWithheldLogins(const Bytes& body) {
  std::vector<ConnectionId> pending;
  {
    std::lock_guard lock(_mutex);
    // The swap empties the queue in one step, so a request arriving during the sends joins the
    // next round. A failed send is not queued again: with three entries and one failure the result
    // is 2 and the queue is left without them.
    pending.swap(_withheld);
  }
  std::size_t sent = 0;
  for (ConnectionId id : pending) sent += SendPacket(id, ConnectCode::LOGIN, body) ? 1 : 0;
  return sent;
}

}  // namespace loopback
