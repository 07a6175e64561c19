/*
 * Connects a scene's HTML page with the client: it binds handlers to page events, sends events to
 * the page and passes page events between the page and both servers. Registrations wait for the
 * ready-for-bindings notice, and outgoing events for the page's ready request. A reload closes the
 * outgoing gate and binds the recorded registrations again. Static calls reach the live
 * controllers through multicasts in CommonSceneState, which Awake joins and OnDestroy leaves.
 * HtmlViewUpdater separately derives a page address from its object's name.
 */
#include "shell/common_scene.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "content/asset_loader.h"
#include "core/config/app_helper.h"
#include "core/events/event_channels.h"
#include "core/report/logger.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/platform/device.h"
#include "engine/base/error.h"
#include "engine/objects/game_object.h"
#include "engine/platform/preferences.h"
#include "engine/scenes/scene.h"
#include "network/login_data.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_receiver.h"
#include "network/ui_packet.h"
#include "core/events/audio_requests.h"
#include "shell/page_services.h"
#include "shell/update_manager.h"

namespace {

// A list of input handlers with RAII registration tokens. Each entry is
// attached to the router's notice unless a reload has detached it.
template <typename Notice, typename H>
struct InputList {
  // The handler is kept beside its attachment, so that AttachAll can give the same function to the
  // notice again after DetachAll.
  struct Entry {
    std::uint64_t id;
    H handler;
    engine::Subscription attachment;
  };
  // Registration tokens hold this core weakly, so a token that outlives the list does not keep the
  // list alive.
  struct Core final : engine::detail::EventCore {
    std::vector<Entry> entries;
    std::uint64_t nextId = 0;
    void Remove(std::uint64_t id) override {
      std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
    }
  };
  std::shared_ptr<Core> core = std::make_shared<Core>();

  // Attaches at once, even while a reload has the older entries detached; AttachAll later skips
  // the new one because its attachment is active.
  engine::Subscription Add(H handler, Notice& notice) {
    if (!handler) throw engine::Error(engine::ErrorKind::ArgumentNull, "input handler is empty");
    const std::uint64_t id = ++core->nextId;
    core->entries.push_back(Entry{id, handler, notice.Add(handler)});
    return engine::Subscription(std::weak_ptr<engine::detail::EventCore>(core), id);
  }
  // Only the attachments to the router go. The entries and their ids stay, so the callers' tokens
  // keep working through a reload.
  void DetachAll() {
    for (auto& e : core->entries) e.attachment.Reset();
  }
  // Attaches the detached ones only: with several live controllers each
  // one's reload end must not attach a handler twice.
  void AttachAll(Notice& notice) {
    for (auto& e : core->entries) {
      if (!e.attachment.Active()) e.attachment = notice.Add(e.handler);
    }
  }
  std::size_t Size() const { return core->entries.size(); }
};

// The lifetime tokens of owned external registrations: dropping one raises
// `release` with its id, and every live controller drops what it holds.
struct ExternalOwners final : engine::detail::EventCore {
  // Incremented before use, so the first owner is 1 and 0 stays free to mean no owner.
  std::uint64_t nextId = 0;
  engine::Event<std::uint64_t> release;
  void Remove(std::uint64_t id) override { release.Raise(id); }
};

// Kept in a slot of the current engine context, so the controllers of one context share it and the
// static functions need no controller at hand.
struct CommonSceneState {
  // Event name, handler, fromReload, owner (0: none).
  engine::Event<std::string_view, const CommonScene::Handler&, bool, std::uint64_t> registerEventExternal;
  std::shared_ptr<ExternalOwners> externalOwners = std::make_shared<ExternalOwners>();
  engine::Event<std::string_view, std::string_view> triggerEventExternal;
  engine::Event<> reloadEvent;
  // Raised when a reload has ended, whereas reloadEvent asks the controllers to begin one.
  engine::Event<> onReloadEvent;
  engine::Event<const EventData::ZN::OpenURL&> onLoadURL;
  InputList<engine::Event<const engine::HtmlKeyEvent&>, CommonScene::KeyHandler> keyEvents;
  InputList<engine::Event<const engine::HtmlMouseEvent&>, CommonScene::MouseHandler> mouseEvents;
  InputList<engine::Event<const engine::HtmlTouchEvents&>, CommonScene::TouchHandler> touchEvents;
  // Live controllers whose page is reloading; the input handlers come back
  // when none is left, however the reloads ended.
  int reloadsInFlight = 0;
};

CommonSceneState& State() { return engine::Context::Current().Slot<CommonSceneState>(); }

engine::HtmlInputRouter& Router() { return engine::HtmlRuntime::Current().InputRouter(); }

// A repeated call changes nothing, since AttachAll passes over the handlers that are still
// attached.
void AttachInputHandlers() {
  CommonSceneState& state = State();
  engine::HtmlInputRouter& router = Router();
  state.keyEvents.AttachAll(router.OnKeyWithoutTarget);
  state.mouseEvents.AttachAll(router.OnMouseWithoutTarget);
  state.touchEvents.AttachAll(router.OnTouchWithoutTarget);
}

}  // namespace

// ---------------------------------------------------------------- set-up

void CommonScene::Describe(engine::TypeBuilder<CommonScene>& type) { Describe<CommonScene>(type); }

// Before Awake only the reference is kept, because Awake attaches the listeners itself. Later the
// listeners of the old view are replaced at once.
void CommonScene::SetView(engine::HtmlView* view) {
  _view = engine::Ref<engine::HtmlView>(view);
  if (_awake) AttachViewListener();
}

// Null both when the view is gone and when it has no native view, so callers have to test the
// result each time.
engine::HtmlNativeView* CommonScene::Native() const {
  engine::HtmlView* view = _view.Get();
  return view ? view->NativeView() : nullptr;
}

// The view is looked up first, since Bind and TriggerEvent drop their work while _view is empty. A
// view set earlier wins, then one on this object, then one on a child.
void CommonScene::Awake() {
  _awake = true;
  if (!_view) {
    if (auto* view = GetComponent<engine::HtmlView>()) {
      _view = engine::Ref<engine::HtmlView>(view);
    } else if (auto* child = GetComponentInChildren<engine::HtmlView>(true)) {
      _view = engine::Ref<engine::HtmlView>(child);
    }
  }

  // 1. The static multicasts.
  CommonSceneState& state = State();
  // Only external registrations raised from now on reach this controller: the shared state keeps
  // no list of earlier ones to catch up with.
  _statics += state.registerEventExternal.Add(
      [this](std::string_view name, const Handler& handler, bool fromReload, std::uint64_t owner) {
        Bind(Registration{std::string(name), handler, owner}, fromReload);
      });
  _statics += state.externalOwners->release.Add([this](std::uint64_t owner) { Release(owner); });
  _statics += state.triggerEventExternal.Add(
      [this](std::string_view name, std::string_view payload) { TriggerEvent(name, payload); });
  _statics += state.reloadEvent.Add([this] { ReloadInternal(); });

  // 2. The bridge's own events, then the services'.
  RegisterForEvent(EventTypes::ZN::READY_REQUEST, [this] { HandleReadyRequest(); });
  // The text goes into a packet as it came: UI_EVENT to the game server, UI_EVENT_CS to the
  // connect server.
  RegisterForEvent(EventTypes::ZN::UI_EVENT, [this](const std::string& text) { HandleEvent(text); });
  RegisterForEvent(EventTypes::ZN::UI_EVENT_CS, [this](const std::string& text) { HandleEventCS(text); });
  _services.RegisterEvents();

  // 3. The scene we belong to.
  try {
    _sceneId = engine::Context::Current().Scenes().ActiveSceneId();
  } catch (const std::exception& e) {
    // No valid scene id is negative, so LoadScene's test for the current scene then refuses no
    // valid request.
    _sceneId = -1;
    Logger::LogException(e, true);
  }

  // 4. The first two events the page gets.
  SendReady();
  // Both events wait in _eventsToDispatch until the page sends its ready request, the ready result
  // in front. That result carries _sceneId, which is why step 3 has to come before it.
  TriggerEvent(EventTypes::ZN::VERSION_REQUEST, SceneLoader::Version());

  // 5. The view's notices.
  AttachViewListener();

  // 6, 7. Both links' page events, the game-server drop, settings, quitting.
  try {
    // The two links register in separate try blocks, so a failure on one leaves the other and the
    // notices below connected.
    _links += PacketReceiver::RegisterCallback([this](UIPacket& packet) { HandleEvent(packet); });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  try {
    _links += NetworkManagerCSS::RegisterCallback(std::function<void(UIPacket&)>([this](UIPacket& packet) { HandleEvent(packet); }));
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  _links += NetworkManager::OnDisconnect().Add([this] { HandleGameServerDisconnect(); });
  _links += SettingsManager::OnValueChanged().Add([this](const SettingsData& s) { HandleSettingValueChanged(s); });
  _links += engine::Context::Current().App().OnQuitting.Add([this] { HandleApplicationQuitting(); });
}

void CommonScene::AttachViewListener() {
  // Cleared first, so a second call replaces the listeners instead of doubling them, and a missing
  // view leaves none behind.
  _viewListener.Clear();
  engine::HtmlView* view = _view.Get();
  if (!view) return;
  try {
    _viewListener += view->OnFinishLoad.Add([this](const std::string& url) { HandleFinishLoad(url); });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  try {
    _viewListener += view->OnLoadFailure.Add(
        [this](const std::string& url, const std::string& message) { HandleLoadFailure(url, message); });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  try {
    _viewListener += view->OnReadyForBindings.Add([this] { HandleReadyForBindings(); });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void CommonScene::OnDestroy() {
  // Leaving the multicasts first keeps a later raise from binding or queueing anything on a
  // controller that is being torn down.
  _statics.Clear();
  // A page that will never finish its reload must not keep the input handlers away.
  if (_reloading) {
    try {
      EndReload();
    } catch (const std::exception& e) {
      Logger::LogException(e, true);
    }
  }
  // Dropping the handles unbinds them on the native view.
  _eventHandlers.clear();
  // Both routines capture this, so they are stopped before the members they use go away.
  if (_loadSceneRoutine.IsRunning()) StopRoutine(_loadSceneRoutine);
  if (_loadRetryRoutine.IsRunning()) StopRoutine(_loadRetryRoutine);
  _loadSceneRoutine = {};
  _loadRetryRoutine = {};
  _links.Clear();
  _viewListener.Clear();
  _registerForEventList.clear();
  _eventsToDispatch.clear();
}

void CommonScene::Start() {
  SettingsManager::SceneLoaded();
  if (engine::HtmlView* view = _view.Get()) Router().Focus(view);
}

// ---------------------------------------------------------------- bridge

void CommonScene::Register(std::string_view eventName, Handler handler, bool fromReload) {
  // Owner 0 marks a registration that no external token can release.
  Bind(Registration{std::string(eventName), std::move(handler), 0}, fromReload);
}

// Before the first ready-for-bindings notice a registration only joins the queue. After it,
// _eventHandlers holds the live handle and _registeredEvents keeps what a reload needs to bind
// again. fromReload is true when the registration was taken from that record, which must not grow
// by it.
void CommonScene::Bind(Registration registration, bool fromReload) {
  if (!_view || registration.EventName.empty()) return;
  if (!_isReadyForBindings) {
    _registerForEventList.push_back(std::move(registration));
    return;
  }
  try {
    engine::HtmlNativeView* native = Native();
    if (!native) throw engine::Error(engine::ErrorKind::InvalidOperation, "the page view has no native view");
    _eventHandlers.push_back(Bound{native->Bind(registration.EventName, registration.Callback), registration.Owner});
    // Reached only when the native bind succeeded: an event whose bind threw is logged, not
    // recorded, and a reload does not try it again.
    if (!fromReload) _registeredEvents.push_back(std::move(registration));
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

// The owner's handler may be waiting, recorded or bound. All three lists are swept, because an
// entry left in either of the first two would be bound at the next ready-for-bindings notice that
// uses it.
void CommonScene::Release(std::uint64_t owner) {
  auto owned = [owner](const auto& entry) { return entry.Owner == owner; };
  std::erase_if(_registerForEventList, owned);
  std::erase_if(_registeredEvents, owned);
  std::erase_if(_eventHandlers, owned);  // dropping a handle unbinds it
}

// With owner 0 the handler stays until its controller is destroyed, so whatever it captures has to
// live that long.
void CommonScene::RegisterForEventExternal(std::string_view eventName, Handler handler) {
  State().registerEventExternal.Raise(eventName, handler, false, 0);
}

void CommonScene::RegisterForEventExternal(std::string_view eventName, Handler handler,
                                           engine::SubscriptionSet& lifetime) {
  CommonSceneState& state = State();
  const std::uint64_t owner = ++state.externalOwners->nextId;
  // The token is in lifetime before any controller binds the handler, so an exception from the
  // raise leaves no registration without an owner.
  lifetime += engine::Subscription(std::weak_ptr<engine::detail::EventCore>(state.externalOwners), owner);
  state.registerEventExternal.Raise(eventName, handler, false, owner);
}

void CommonScene::TriggerEvent(std::string_view eventName, std::string_view payload) {
  if (!_view || eventName.empty()) return;
  if (!_isReadyForRequest || _flushing) {
    // Either limit refuses the new event and keeps those already queued. Only payload bytes count
    // towards MAX_QUEUED_BYTES; the names are held in check by the event count alone.
    if (_eventsToDispatch.size() >= MAX_QUEUED_EVENTS || _queuedBytes + payload.size() > MAX_QUEUED_BYTES) {
      // The page never asked: keep memory bounded and say so.
      Logger::LogException("page event queue full; dropped " + std::string(eventName), true);
      return;
    }
    _queuedBytes += payload.size();
    _eventsToDispatch.push_back(Outgoing{std::string(eventName), std::string(payload)});
    return;
  }
  Deliver(eventName, payload);
}

// Without a native view the event is dropped. An exception is logged here, so a flush goes on with
// the next event.
void CommonScene::Deliver(std::string_view eventName, std::string_view payload) {
  engine::HtmlNativeView* native = Native();
  if (!native) return;
  try {
    // An empty payload takes the overload that sends the event without data.
    if (payload.empty()) {
      native->TriggerEvent(eventName);
    } else {
      native->TriggerEvent(eventName, payload);
    }
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void CommonScene::TriggerEventExternal(std::string_view eventName, std::string_view payload) {
  State().triggerEventExternal.Raise(eventName, payload);
}

// Code and link are chosen by the same flag and must agree: each server has its own UI_EVENT code.
// Exceptions pass to the two handlers below, which log them.
void CommonScene::SendEvent(const std::string& eventData, bool isConnectServer) {
  OutPacket packet(isConnectServer ? PacketCodeCSS::UI_EVENT : PacketCode::UI_EVENT,
                   static_cast<std::int32_t>(PACKET_CAPACITY));
  packet.AddString(eventData);
  if (isConnectServer) {
    NetworkManagerCSS::SendPacket(std::move(packet));
  } else {
    NetworkManager::SendPacket(std::move(packet));
  }
}

// Runs as a page event handler, so a failed send is logged here and does not travel back into the
// native view.
void CommonScene::HandleEvent(const std::string& eventData) {
  try {
    SendEvent(eventData, false);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void CommonScene::HandleEventCS(const std::string& eventData) {
  try {
    SendEvent(eventData, true);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

// The way back, from server to page: it uses the same queue, so an event that arrives before the
// page is ready waits its turn.
void CommonScene::HandleEvent(UIPacket& packet) { TriggerEvent(packet.EventName, packet.EventData); }

void CommonScene::HandleReadyForBindings() {
  if (!_isReadyForBindings) {
    // Set before the loop below, or Bind would put each registration straight back into the queue.
    _isReadyForBindings = true;
    // A reload that came before this first notice owes nothing more: the
    // queue holds every registration.
    _rebindPending = false;
    // Taken into a local list, so a registration made while these are being bound cannot disturb
    // the loop.
    std::vector<Registration> queued = std::move(_registerForEventList);
    _registerForEventList.clear();
    for (auto& r : queued) Bind(std::move(r), false);
    return;
  }
  // The reload's bindings are owed until made, whichever of its notices
  // comes first (a finish-load before ready-for-bindings ends _reloading).
  if (!_reloading && !_rebindPending) return;
  // Cleared before the binding starts: once the reload has also ended, a further notice returns
  // early and does not bind again.
  _rebindPending = false;
  // A reload whose load failed and ran again may bring this notice twice:
  // bind each recorded handler exactly once.
  _eventHandlers.clear();
  // The copy keeps the loop valid if binding changes the record. Passing true stops Bind from
  // adding to it, so three recorded handlers are still three after each reload.
  const std::vector<Registration> recorded = _registeredEvents;
  for (const auto& r : recorded) Bind(r, true);
}

void CommonScene::HandleFinishLoad(const std::string& url) {
  // The next failure starts again with the shortest pause.
  _loadFailures = 0;
  if (!_isLoaded) {
    // Set once and kept through reloads, so HandleFinishLoading runs once for each controller. The
    // routine in LoadScene waits for this flag.
    _isLoaded = true;
    HandleFinishLoading(url);
  }
  // Also the end of a reload that began before the first finish-load.
  if (!_reloading) return;
  // The reload is closed before OnReloadEvent is raised, so listeners that send events or start
  // another reload find it over.
  EndReload();
  ReloadFinished();
  OnReloadEvent().Raise();
}

void CommonScene::EndReload() {
  _reloading = false;
  CommonSceneState& state = State();
  if (state.reloadsInFlight > 0) --state.reloadsInFlight;
  if (state.reloadsInFlight == 0) AttachInputHandlers();
}

void CommonScene::HandleLoadFailure(const std::string& url, const std::string& message) {
  // Reported, then loaded again with a growing pause, so that a page that
  // failed once does not block the scene change for ever.
  ++_loadFailures;
  Logger::LogException("page failed to load: " + url + ": " + message, true);
  // At most one retry is pending: a new failure replaces the waiting one and brings its own,
  // longer or equal pause.
  if (_loadRetryRoutine.IsRunning()) StopRoutine(_loadRetryRoutine);
  // A component that is not active gets no retry, though the failure has been counted and logged.
  if (!IsActiveAndEnabled()) return;
  const double delay = LoadRetryDelay(_loadFailures);
  try {
    _loadRetryRoutine = StartRoutine([this, delay, url]() -> engine::Routine {
      engine::WaitForSecondsRealtime wait(delay);
      co_await wait;
      // Fetched after the pause, because the view may have changed or gone while the routine
      // waited.
      engine::HtmlNativeView* native = Native();
      if (!native) co_return;
      try {
        native->LoadUrl(url);
      } catch (const std::exception& e) {
        Logger::LogException(e, true);
      }
    });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

// The pause doubles with each failure in a row: failures 1, 2, 3 and 4 give 1, 2, 4 and 8 times
// the first pause, until LOAD_RETRY_MAX_SECONDS caps it. The exponent stops at 30, so the factor
// stays finite however high the count climbs.
double CommonScene::LoadRetryDelay(int failures) {
  if (failures <= 1) return LOAD_RETRY_FIRST_SECONDS;
  const double delay = LOAD_RETRY_FIRST_SECONDS * std::ldexp(1.0, std::min(failures - 1, 30));
  return std::min(delay, LOAD_RETRY_MAX_SECONDS);
}

void CommonScene::HandleReadyRequest() {
  // A page that asks during its reload has lost what it was told before, so the two opening events
  // of Awake are sent again. While the gate is closed they join the end of the queue and leave in
  // the flush below.
  if (_reloading) {
    SendReady();
    TriggerEvent(EventTypes::ZN::VERSION_REQUEST, SceneLoader::Version());
  }
  // Once the gate is open there is nothing to flush, as TriggerEvent then delivers directly.
  if (_isReadyForRequest) return;
  _isReadyForRequest = true;
  // Events raised while we flush (a page answering at once) go behind the
  // queued ones, so the page sees them in the order they were raised.
  _flushing = true;
  while (!_eventsToDispatch.empty()) {
    // Moved out and popped before delivery, because the page may answer at once and add to the
    // queue from inside Deliver.
    Outgoing next = std::move(_eventsToDispatch.front());
    _eventsToDispatch.pop_front();
    // The counter is unsigned; taking the smaller value keeps it from wrapping below zero.
    _queuedBytes -= std::min(_queuedBytes, next.Payload.size());
    Deliver(next.EventName, next.Payload);
    if (!_isReadyForRequest) break;  // a reload started meanwhile: the rest waits again
  }
  _flushing = false;
}

// The fields are gathered and sent inside one try, so when one of them throws, the page gets no
// ready result at all rather than a partial one.
void CommonScene::SendReady() {
  try {
    EventData::ZN::ReadyResult ready;
    ready.isMobile = true;
    const engine::Application& app = engine::Context::Current().App();
    ready.platform = app.PlatformName();
    ready.sceneId = _sceneId;
    ready.language = SettingsManager::GetLanguage();
    ready.isAppleTest = LoginData::IsAppleTest();
    ready.branch = UpdateManager::Branch();
    ready.branchVersion = UpdateManager::Version();
    ready.branchList = UpdateManager::BranchList();
    ready.version = SceneLoader::Version();
    ready.buildVersion = SceneLoader::BuildVersion();
    ready.simplePlatform = AppHelper::GetPlatform(false);
    ready.deviceName = app.Device().DeviceName;
    ready.deviceModel = app.Device().DeviceModel;
    ready.deviceType = std::string(engine::DeviceTypeName(app.Device().Type));
    // Written by its own writer, not MyUtil::ToJson.
    const nlohmann::ordered_json json = ready;
    TriggerEvent(EventTypes::ZN::READY_RESULT, json.dump());
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void CommonScene::Reload() {
  CommonSceneState& state = State();
  state.keyEvents.DetachAll();
  state.mouseEvents.DetachAll();
  state.touchEvents.DetachAll();
  // Runs ReloadInternal in each live controller. Those that really begin a reload raise
  // reloadsInFlight, which is why the count is read only after this call.
  state.reloadEvent.Raise();
  // No live page reloads (no controller, or none with a loaded page): no
  // finish-load will bring the handlers back.
  if (state.reloadsInFlight == 0) AttachInputHandlers();
}

void CommonScene::ReloadInternal() {
  engine::HtmlNativeView* native = Native();
  // Before its first load a view has nothing to reload; that load binds everything.
  if (!native || native->LoadNumber() == 0) return;
  // Closes the gate: events now queue until the new page sends its ready request, and a flush in
  // progress stops after the event it is delivering.
  _isReadyForRequest = false;
  // Counted once for each controller. A second reload before the first has finished adds nothing,
  // since a single EndReload will close both.
  if (!_reloading) ++State().reloadsInFlight;
  _reloading = true;
  _rebindPending = true;
  // The old page's bindings go now; _registeredEvents still has what HandleReadyForBindings needs
  // to make them again.
  _eventHandlers.clear();
  try {
    // The flags are set before this call, so a notice raised from inside it already finds the
    // reload under way.
    native->Reload();
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void CommonScene::ReloadFinished() { AttachInputHandlers(); }

// The caller must keep the returned token: dropping it removes the entry and, with the entry, its
// attachment to the router. The mouse and touch versions work alike.
engine::Subscription CommonScene::RegisterKeyEvent(KeyHandler handler) {
  return State().keyEvents.Add(std::move(handler), Router().OnKeyWithoutTarget);
}
engine::Subscription CommonScene::RegisterMouseEvent(MouseHandler handler) {
  return State().mouseEvents.Add(std::move(handler), Router().OnMouseWithoutTarget);
}
engine::Subscription CommonScene::RegisterTouchEvent(TouchHandler handler) {
  return State().touchEvents.Add(std::move(handler), Router().OnTouchWithoutTarget);
}
// Counts registrations, so handlers detached for a reload are included.
std::size_t CommonScene::KeyEventCount() { return State().keyEvents.Size(); }
std::size_t CommonScene::MouseEventCount() { return State().mouseEvents.Size(); }
std::size_t CommonScene::TouchEventCount() { return State().touchEvents.Size(); }

void CommonScene::LoadURL(const std::string& url) {
  engine::HtmlNativeView* native = Native();
  if (!native) return;
  try {
    native->LoadUrl(url);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void CommonScene::HandleFinishLoading(const std::string&) {}
// Does nothing by default; CharacterSceneBase overrides it to return to the login scene.
void CommonScene::HandleGameServerDisconnect() {}

engine::Event<>& CommonScene::OnReloadEvent() { return State().onReloadEvent; }
engine::Event<const EventData::ZN::OpenURL&>& CommonScene::OnLoadURL() { return State().onLoadURL; }

// ---------------------------------------------------------------- services

void CommonScene::LoadScene(int sceneId) {
  // Returns before the running routine is stopped, so asking for the current scene does not cancel
  // a change that is already waiting.
  if (sceneId == _sceneId) return;
  if (sceneId < 0 || sceneId >= SceneID::COUNT) {
    Logger::LogException("scene change refused: no scene " + std::to_string(sceneId), true);
    return;
  }
  // The last request wins: a routine still waiting for the page is stopped, and the new one reads
  // _loadSceneId when the page has loaded.
  if (_loadSceneRoutine.IsRunning()) StopRoutine(_loadSceneRoutine);
  _loadSceneId = sceneId;
  try {
    // A page that has loaded changes scene now; the routine then ends at once.
    _loadSceneRoutine = StartRoutine([this]() -> engine::Routine {
      auto loaded = [this] { return _isLoaded; };
      if (!loaded()) co_await engine::WaitUntil(loaded);
      SceneLoader::LoadScene(_loadSceneId);
    });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

// The id is taken by value, so the coroutine owns it even when the caller's string is gone before
// the load runs.
engine::Routine CommonScene::LoadAssetBundle(std::string bundleId) {
  co_await AssetLoader::LoadAssetBundle(std::move(bundleId));
}

// From here to SendLanguage the functions hand their argument to _services unchanged and keep no
// state of their own.
void CommonScene::DisplayLoader(bool value) { _services.DisplayLoader(value); }
void CommonScene::HandleLoadSceneRequest(const std::string& text) { _services.HandleLoadSceneRequest(text); }
void CommonScene::HandleExitRequest() { _services.HandleExitRequest(); }
void CommonScene::HandleSavedSettingsRequest() { _services.HandleSavedSettingsRequest(); }
void CommonScene::HandleUpdateSettingsRequest(const std::string& text) { _services.HandleUpdateSettingsRequest(text); }
void CommonScene::HandleExceptionRequest(const std::string& text) { _services.HandleExceptionRequest(text); }
void CommonScene::HandleDataUpdateRequest(const std::string& text) { _services.HandleDataUpdateRequest(text); }
void CommonScene::HandleDataRequest(const std::string& text) { _services.HandleDataRequest(text); }
void CommonScene::HandlePlaySound(const std::string& text) { _services.HandlePlaySound(text); }
void CommonScene::HandleOpenURL(const std::string& text) { _services.HandleOpenURL(text); }
void CommonScene::HandleSettingValueChanged(const SettingsData& setting) { _services.HandleSettingValueChanged(setting); }
void CommonScene::SendLanguage() { _services.SendLanguage(); }
void CommonScene::HandleApplicationQuitting() { _isApplicationQuitting = true; }

// ---------------------------------------------------------------- page address

void HtmlViewUpdater::Describe(engine::TypeBuilder<HtmlViewUpdater>& type) {
  type.Field("_view", &HtmlViewUpdater::_view);
}

void HtmlViewUpdater::SetView(engine::HtmlView* view) { _view = engine::Ref<engine::HtmlView>(view); }

// With base "ui" or "ui/" and an object named "CharacterSelect" the result is
// "ui/characterselect/index.html"; an empty base gives "/characterselect/index.html". Only the
// object name is lower-cased, the base keeps its case.
std::string HtmlViewUpdater::PageAddress(std::string_view base, std::string_view objectName) {
  std::string address(base);
  if (address.empty() || address.back() != '/') address.push_back('/');
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char c : objectName) address.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  address += "/index.html";
  return address;
}

void HtmlViewUpdater::Awake() { UpdateURL(); }

void HtmlViewUpdater::UpdateURL() {
  // A view that is already set wins. Otherwise only this object is searched, not its children as
  // in CommonScene::Awake.
  if (!_view) {
    if (auto* view = GetComponent<engine::HtmlView>()) _view = engine::Ref<engine::HtmlView>(view);
  }
  engine::HtmlView* view = _view.Get();
  if (!view) return;
  try {
    // Path and name are read at the time of the call, so UpdateURL has to run again after either
    // of them changes.
    view->SetUrl(PageAddress(UpdateManager::InterfacePath(), GetGameObject()->Name()));
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}
