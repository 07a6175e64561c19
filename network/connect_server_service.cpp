/*
 * Holds the first connection back until two independent events have both happened, whichever comes
 * first. Awake subscribes to the channel and then starts the request routine; each path sets its
 * own flag and calls SendConnect, which goes on only when both flags are set. A failed request
 * sets its flag too, so it can delay the connection but not prevent it.
 */
#include "network/connect_server_service.h"

#include <string>
#include <utility>

#include "core/config/platform_access.h"
#include "core/scenes/scene_loader.h"
#include "engine/platform/application.h"
#include "engine/objects/component_type.h"
#include "network/login_data.h"
#include "network/network_manager_css.h"

void ConnectServerService::Describe(engine::TypeBuilder<ConnectServerService>& type) {
  type.Field("_database", &ConnectServerService::_database)
      .Field("_startConnectionEvent", &ConnectServerService::_startConnectionEvent)
      .Field("_requestTimeout", &ConnectServerService::_requestTimeout);
}

void ConnectServerService::Awake() {
  if (VoidEventChannelSO* channel = _startConnectionEvent.Get()) {
    _startConnection = channel->OnEventRaised.Add([this] { HandleStartConnection(); });
  }
  StartRoutine(GetRequest());
}

void ConnectServerService::OnDestroy() {
  _startConnection.Reset();
  // A transfer still under way ends now instead of at its time limit.
  _cancel.Cancel();
}

std::string ConnectServerService::RequestUrl() const {
  const TenantMasterDatabase* database = _database.Get();
  const engine::Application* app = PlatformAccess::GetApplication();
  // A null database or application becomes an empty string, so an address is built in either case.
  return UserDataRequest::BuildUrl(database ? database->UserDataURL() : std::string(), LoginData::GetMetadata(),
                                   app ? app->ProductName() : std::string(), SceneLoader::Tenant());
}

engine::Routine ConnectServerService::GetRequest() {
  UserDataRequest::Options options;
  options.timeoutSeconds = _requestTimeout;
  engine::Task<UserDataResponse> request = UserDataRequest::Send(RequestUrl(), options, _cancel.Token());
  UserDataResponse response = co_await request;
  if (response.Succeeded) {
    // Runs before SendConnect below, so the link has the answer by the time it starts.
    NetworkManagerCSS::ReceivedData(std::move(response.Text));
  } else if (const engine::Application* app = PlatformAccess::GetApplication()) {
    // The address carries the device description: only the reason is logged.
    app->DebugLog("user data: request failed (" + response.Error + "); using the tenant's connect server");
  }
  // A failed request counts as answered: the link then takes the tenant's address.
  _dataReceived = true;
  SendConnect();
}

void ConnectServerService::HandleStartConnection() {
  _initReady = true;
  SendConnect();
}

void ConnectServerService::SendConnect() {
  // If the signal comes first, _dataReceived is still false and this returns; the end of the
  // request calls again and passes. Neither flag is ever cleared.
  if (!_dataReceived || !_initReady) return;
  NetworkManagerCSS::SetReadyForConnection(true);
  NetworkManagerCSS::StartConnection();
}
