#pragma once
// ConnectServerService: the first connection to the connect server.
//
// A component of the first scene. When created it listens on the start
// channel (the update manager's start signal) and sends the user-data
// request (UserDataRequest) to the tenant's user-data address. A successful
// answer goes to NetworkManagerCSS::ReceivedData; a failed one leaves no
// user data, so the link uses the tenant's fixed address and sends an empty
// field 12 in its client information. The request is made once per run.
//
// The first connection is made by whichever of the two comes second, the
// start signal or the end of the request: then the link is marked ready and
// NetworkManagerCSS::StartConnection() runs. Destroying the component drops
// the listener and cancels a request still under way.

#include "core/events/event_channels.h"
#include "core/config/tenant_database.h"
#include "engine/time/cancellation.h"
#include "engine/objects/component.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"
#include "network/user_data_request.h"

namespace engine {
template <typename T>
class TypeBuilder;
}  // namespace engine

class ConnectServerService : public engine::Component {
 public:
  ConnectServerService() = default;
  ConnectServerService(TenantMasterDatabase* database, VoidEventChannelSO* startConnectionEvent,
                       double requestTimeoutSeconds = UserDataRequest::DEFAULT_TIMEOUT_SECONDS)
      : _database(database), _startConnectionEvent(startConnectionEvent), _requestTimeout(requestTimeoutSeconds) {}

  // Scene data: "_database", "_startConnectionEvent", "_requestTimeout" (seconds).
  static void Describe(engine::TypeBuilder<ConnectServerService>& type);

  // The start signal.
  void HandleStartConnection();
  // Starts the first connection once the start signal and the user-data
  // answer are both in.
  void SendConnect();

  bool InitReady() const noexcept { return _initReady; }
  bool DataReceived() const noexcept { return _dataReceived; }
  double RequestTimeout() const noexcept { return _requestTimeout; }
  // The address the request goes to: the current tenant's user-data address
  // with the metadata, product name and tenant in its query.
  std::string RequestUrl() const;

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Routine GetRequest();

  engine::Ref<TenantMasterDatabase> _database;
  engine::Ref<VoidEventChannelSO> _startConnectionEvent;
  double _requestTimeout = UserDataRequest::DEFAULT_TIMEOUT_SECONDS;
  bool _initReady = false;
  bool _dataReceived = false;
  engine::Subscription _startConnection;
  engine::CancellationSource _cancel;
};
