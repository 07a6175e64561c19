#pragma once
// CommonScene: the base of every scene controller. It owns the scene's HTML
// view and is the only path between client code and the page.
//
// The bridge. Registrations wait until the view is ready for bindings, then
// are bound in call order and recorded (so a reload can bind them again).
// Outgoing events wait until the page sends "client:zn.ready.request"; the
// first ones in the queue are the ready result and the version request made
// at creation. Reload() reloads every live controller's page: bindings are
// dropped and made again at the new page's ready-for-bindings notice, the
// input handlers come back at its finish-load notice (also when the reload
// came before the page's first one), and events raised meanwhile wait for
// its ready request. When no page is left reloading (none was alive, or the
// reloading ones were destroyed) the input handlers are attached at once.
//
// The relays: "ui_event" goes to the game server as packet 188 and
// "ui_event_cs" to the connect server as packet 37, the page's text
// unchanged; every UI packet from either server is raised to the page under
// its own event name. The client reads neither.
//
// The services every page gets: scene change once the page has loaded,
// quit, settings, exception reports, the page's data store, sounds, opening
// addresses, language and mobile-interface notices, the loader, and loading
// one content bundle. The page events of the services are bound and served
// by the controller's PageServices part (shell/page_services.h); the scene
// change, the bundle load and the quitting flag stay with the controller.
//
// The view: `_view` when set (before the component wakes), else the first
// HtmlView on the controller's object or its children.
//
// Static state (the live controllers' multicasts, the input handler lists)
// is per run, in the engine context.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/my_util.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/html/html_view.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"
#include "core/events/event_data.h"
#include "core/events/event_types.h"
#include "shell/page_services.h"

struct SettingsData;
class UIPacket;

class CommonScene : public engine::Component {
 public:
  using Handler = engine::HtmlHandler;
  using KeyHandler = std::function<void(const engine::HtmlKeyEvent&)>;
  using MouseHandler = std::function<void(const engine::HtmlMouseEvent&)>;
  using TouchHandler = std::function<void(const engine::HtmlTouchEvents&)>;

  // Starting capacity of the relayed page events and the language notice.
  static constexpr std::size_t PACKET_CAPACITY = 256;
  // A page that fails to load is loaded again after this back-off (real
  // time), doubled per failure in a row up to the maximum.
  static constexpr double LOAD_RETRY_FIRST_SECONDS = 1.0;
  static constexpr double LOAD_RETRY_MAX_SECONDS = 30.0;
  // Events held for a page that has not asked for them yet; past these
  // limits further ones are reported and dropped.
  static constexpr std::size_t MAX_QUEUED_EVENTS = 10000;
  static constexpr std::size_t MAX_QUEUED_BYTES = 64u << 20;

  static void Describe(engine::TypeBuilder<CommonScene>& type);
  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("_view", &T::_view);
  }

  // ---- bridge ----
  void Register(std::string_view eventName, Handler handler, bool fromReload);
  void RegisterForEvent(std::string_view eventName, Handler handler) { Register(eventName, std::move(handler), false); }
  // On every live controller; nothing when none is alive. The handler stays
  // bound as long as the controllers live: it must not reach a shorter-lived
  // owner without a guard.
  static void RegisterForEventExternal(std::string_view eventName, Handler handler);
  // The same, bound only while `lifetime` holds it: clearing or destroying
  // the set unbinds the handler on every controller and keeps later reloads
  // from binding it again. For components that die before the scene.
  static void RegisterForEventExternal(std::string_view eventName, Handler handler, engine::SubscriptionSet& lifetime);

  void TriggerEvent(std::string_view eventName, std::string_view payload);
  void TriggerEvent(std::string_view eventName) { TriggerEvent(eventName, std::string_view()); }
  template <typename Record>
    requires(!std::is_convertible_v<const Record&, std::string_view>)
  void TriggerEvent(std::string_view eventName, const Record& record) {
    TriggerEvent(eventName, std::string_view(MyUtil::ToJson(record)));
  }
  // On every live controller; nothing when none is alive.
  static void TriggerEventExternal(std::string_view eventName, std::string_view payload);
  template <typename Record>
    requires(!std::is_convertible_v<const Record&, std::string_view>)
  static void TriggerEventExternal(std::string_view eventName, const Record& record) {
    TriggerEventExternal(eventName, std::string_view(MyUtil::ToJson(record)));
  }

  // Game-server packet 188 or connect-server packet 37 with the text.
  static void SendEvent(const std::string& eventData, bool isConnectServer);
  void HandleEvent(const std::string& eventData);
  void HandleEventCS(const std::string& eventData);
  void HandleEvent(UIPacket& packet);
  void HandleReadyRequest();
  void SendReady();

  // Reloads the page of every live controller.
  static void Reload();
  void ReloadInternal();
  virtual void ReloadFinished();

  // Handlers of input that no page element took. They stay registered
  // across scenes until the token is dropped or passed to UnRegister...
  [[nodiscard]] static engine::Subscription RegisterKeyEvent(KeyHandler handler);
  [[nodiscard]] static engine::Subscription RegisterMouseEvent(MouseHandler handler);
  [[nodiscard]] static engine::Subscription RegisterTouchEvent(TouchHandler handler);
  static void UnRegisterKeyEvent(engine::Subscription& registration) { registration.Reset(); }
  static void UnRegisterMouseEvent(engine::Subscription& registration) { registration.Reset(); }
  static void UnRegisterTouchEvent(engine::Subscription& registration) { registration.Reset(); }
  static std::size_t KeyEventCount();
  static std::size_t MouseEventCount();
  static std::size_t TouchEventCount();

  virtual void LoadURL(const std::string& url);
  virtual void HandleFinishLoading(const std::string& url);
  virtual void HandleGameServerDisconnect();

  // Raised after a reloaded page finished loading.
  static engine::Event<>& OnReloadEvent();
  // Raised for "client:zn.open_url.request" with external false.
  static engine::Event<const EventData::ZN::OpenURL&>& OnLoadURL();

  // ---- services ----
  void LoadScene(int sceneId);
  void DisplayLoader(bool value);
  // Loads one content bundle into the loaded-bundle store; run it to its end
  // (co_await, or StartRoutine).
  engine::Routine LoadAssetBundle(std::string bundleId);

  void HandleLoadSceneRequest(const std::string& text);
  void HandleExitRequest();
  void HandleSavedSettingsRequest();
  void HandleUpdateSettingsRequest(const std::string& text);
  void HandleExceptionRequest(const std::string& text);
  void HandleDataUpdateRequest(const std::string& text);
  void HandleDataRequest(const std::string& text);
  void HandlePlaySound(const std::string& text);
  void HandleOpenURL(const std::string& text);
  void HandleSettingValueChanged(const SettingsData& setting);
  void HandleApplicationQuitting();

  // ---- state, for subclasses and tests ----
  engine::HtmlView* View() const { return _view.Get(); }
  // Before the component wakes; later the listener is moved to the new view.
  void SetView(engine::HtmlView* view);
  bool IsReadyForBindings() const { return _isReadyForBindings; }
  bool IsReadyForRequest() const { return _isReadyForRequest; }
  bool IsLoaded() const { return _isLoaded; }
  bool IsReloading() const { return _reloading; }
  bool IsApplicationQuitting() const { return _isApplicationQuitting; }
  int LoadSceneId() const { return _loadSceneId; }
  int SceneId() const { return _sceneId; }
  bool HasPendingSceneChange() const { return _loadSceneRoutine.IsRunning(); }
  std::size_t QueuedRegistrationCount() const { return _registerForEventList.size(); }
  std::size_t QueuedEventCount() const { return _eventsToDispatch.size(); }
  std::size_t RegisteredEventCount() const { return _registeredEvents.size(); }
  std::size_t BindingCount() const { return _eventHandlers.size(); }
  // Load failures in a row (reset by a finished load).
  int LoadFailures() const { return _loadFailures; }
  static double LoadRetryDelay(int failures);

 protected:
  // Creation, destruction and first-frame steps; subclasses that override
  // them call these first.
  void Awake() override;
  void OnDestroy() override;
  void Start() override;

  engine::Ref<engine::HtmlView> _view;
  bool _isApplicationQuitting = false;

 private:
  // Owner: the lifetime token of an external registration, 0 for none.
  struct Registration {
    std::string EventName;
    Handler Callback;
    std::uint64_t Owner = 0;
  };
  struct Bound {
    engine::HtmlBinding Binding;
    std::uint64_t Owner = 0;
  };
  struct Outgoing {
    std::string EventName;
    std::string Payload;
  };

  engine::HtmlNativeView* Native() const;
  void Bind(Registration registration, bool fromReload);
  // Drops every binding and record of one external registration.
  void Release(std::uint64_t owner);
  void EndReload();
  void AttachViewListener();
  void HandleReadyForBindings();
  void HandleFinishLoad(const std::string& url);
  void HandleLoadFailure(const std::string& url, const std::string& message);
  void SendLanguage();
  // Raises on the native view now (no queue).
  void Deliver(std::string_view eventName, std::string_view payload);
  void SetResolution(const std::string&) {}
  void SetWindowMode(bool) {}

  bool _isReadyForBindings = false;
  bool _isReadyForRequest = false;
  bool _isLoaded = false;
  bool _reloading = false;
  bool _rebindPending = false;  // a reload's bindings not yet made again
  bool _awake = false;
  int _loadSceneId = -1;
  int _sceneId = -1;
  int _loadFailures = 0;
  std::vector<Registration> _registerForEventList;
  std::deque<Outgoing> _eventsToDispatch;
  std::size_t _queuedBytes = 0;
  bool _flushing = false;
  std::vector<Registration> _registeredEvents;
  std::vector<Bound> _eventHandlers;

  engine::RoutineHandle _loadSceneRoutine;
  engine::RoutineHandle _loadRetryRoutine;
  engine::SubscriptionSet _statics;  // the three multicasts
  engine::SubscriptionSet _viewListener;
  engine::SubscriptionSet _links;  // UI callbacks, disconnect, settings, quitting
  PageServices _services{*this};
};

// Sets its view's page address when it is created: the interface path,
// then the lower-case name of its object, then "/index.html".
class HtmlViewUpdater : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<HtmlViewUpdater>& type);
  void UpdateURL();
  // base + "/" (when base does not end with one) + lower-case name + "/index.html".
  static std::string PageAddress(std::string_view base, std::string_view objectName);
  void SetView(engine::HtmlView* view);

 protected:
  void Awake() override;

 private:
  engine::Ref<engine::HtmlView> _view;
};
