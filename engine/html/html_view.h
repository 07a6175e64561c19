#pragma once
// The HTML view runtime, as the client sees it, and its in-process backend.
//
// A view (HtmlView, a component) shows one page. While the component is
// enabled it has a native view (HtmlNativeView): the object that loads
// addresses, binds client handlers to page events, raises client events on
// the page and reloads. Each load plays three notices on the view:
// ready-for-bindings, finish-load (with the address) and load-failure
// (address and message); their order and timing are the page's.
//
// Two separate name spaces: page-to-client events reach only the handlers
// bound with Bind; client-to-page events (TriggerEvent) reach only the page.
// A name chosen by a page or by a server can never call a client handler
// that was not bound under that name.
//
// The in-process backend plays pages from C++: an address is served by the
// first installed page provider whose pattern matches it (the newest
// installation wins), else, when it lies under the local resource root and
// names an existing file, by a static page that plays ready-for-bindings
// and finish-load in the next frame; any other address fails to load in the
// next frame. testing/scripted_page.h builds scriptable pages on HtmlPage.
//
// Bindings belong to the native view: they survive loads and reloads until
// unbound (by handle, or when the handle or the native view goes away).
// Handlers bound under one name run in bind order.
//
// Also here: the input router (which view has input focus; key, mouse and
// touch input that no page element took), the UI system component
// (readiness, fonts, start-up parameters) and the local resource root (an
// address served from a folder under the persistent data folder, confined
// to that folder).
//
// Everything here runs on the main thread. Per-run state lives in the
// context (HtmlRuntime::Current()).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/platform/input.h"

namespace engine {

class HtmlNativeView;
class HtmlView;
class HtmlPage;
class HtmlUISystem;
namespace detail {
struct HtmlNativeState;
}

// A client handler of a page event: without argument, or with the event's
// one text (an event without payload gives an empty text).
class HtmlHandler {
 public:
  HtmlHandler() = default;
  HtmlHandler(std::function<void()> handler) : _noArgument(std::move(handler)) {}  // NOLINT: implicit by design
  HtmlHandler(std::function<void(const std::string&)> handler)                     // NOLINT
      : _withText(std::move(handler)) {}
  template <typename F>
    requires(std::is_invocable_v<F&> && !std::is_invocable_v<F&, const std::string&>)
  HtmlHandler(F f) : _noArgument(std::move(f)) {}  // NOLINT
  template <typename F>
    requires(std::is_invocable_v<F&, const std::string&> && !std::is_invocable_v<F&>)
  HtmlHandler(F f) : _withText(std::move(f)) {}  // NOLINT

  bool TakesText() const noexcept { return static_cast<bool>(_withText); }
  explicit operator bool() const noexcept { return _noArgument || _withText; }
  // Calls the handler with the payload (none: an empty text).
  void operator()(const std::optional<std::string>& payload) const;

 private:
  std::function<void()> _noArgument;
  std::function<void(const std::string&)> _withText;
};

// The handle of one binding. Dropping it (or Reset) unbinds the handler.
class HtmlBinding {
 public:
  HtmlBinding() = default;
  HtmlBinding(HtmlBinding&&) noexcept = default;
  HtmlBinding& operator=(HtmlBinding&&) noexcept = default;
  HtmlBinding(const HtmlBinding&) = delete;
  HtmlBinding& operator=(const HtmlBinding&) = delete;

  void Reset() { _subscription.Reset(); }
  bool Active() const { return _subscription.Active(); }
  std::uint64_t Id() const noexcept { return _id; }
  const std::string& EventName() const noexcept { return _eventName; }

 private:
  friend class HtmlNativeView;
  HtmlBinding(Subscription s, std::uint64_t id, std::string name, const void* owner)
      : _subscription(std::move(s)), _id(id), _eventName(std::move(name)), _owner(owner) {}
  Subscription _subscription;
  std::uint64_t _id = 0;
  std::string _eventName;
  const void* _owner = nullptr;
};

// What a page sees of the view it is loaded in. Copies are cheap. Calls on a
// host whose view is gone, or whose load has been replaced by a later load
// or reload, do nothing and return false.
class HtmlPageHost {
 public:
  HtmlPageHost() = default;

  // Page to client: runs the handlers bound under the name, in bind order.
  // False when the host is stale; true even when nothing is bound.
  bool RaiseEvent(std::string_view name) const;
  bool RaiseEvent(std::string_view name, std::string_view payload) const;

  // The load's notices, in whatever order the page plays them.
  bool NotifyReadyForBindings() const;
  bool NotifyFinishLoad() const;
  bool NotifyLoadFailure(std::string_view message) const;

  bool IsCurrent() const;
  // The address of this host's load ("" when stale).
  std::string Address() const;
  // 1 for the native view's first load, then one more per load or reload.
  std::uint64_t LoadNumber() const noexcept { return _load; }
  // The view's object name ("" when gone).
  std::string ViewName() const;

 private:
  friend class HtmlNativeView;
  HtmlPageHost(std::weak_ptr<detail::HtmlNativeState> state, std::uint64_t load)
      : _state(std::move(state)), _load(load) {}
  std::shared_ptr<detail::HtmlNativeState> Live() const;
  std::weak_ptr<detail::HtmlNativeState> _state;
  std::uint64_t _load = 0;
};

// Key, mouse and touch input as the router hands it on.
struct HtmlKeyEvent {
  Key KeyCode = Key::None;
  bool Pressed = false;
};
struct HtmlMouseEvent {
  MouseButton Button = MouseButton::Left;
  bool Pressed = false;
  glm::vec2 Position{0.0f};
};
// The touches that changed together.
struct HtmlTouchEvents {
  std::vector<Touch> Touches;
};

// The page side of a view, played from C++. One instance may serve many
// loads (and views): every call names the host of the load it belongs to.
class HtmlPage {
 public:
  virtual ~HtmlPage() = default;
  // A load of `address` started (reload: the same address again). The page
  // plays the load's notices through the host, now or later.
  virtual void OnLoad(const HtmlPageHost& host, const std::string& address, bool isReload) = 0;
  // A client event raised on the page; no payload for an event without argument.
  virtual void OnEvent(const HtmlPageHost& host, const std::string& name, const std::optional<std::string>& payload) = 0;
  // The load ended: replaced by another load or reload, or the view went away.
  virtual void OnUnload(const HtmlPageHost& host) {}
  // Input offered to the page while its view has focus; true when a page
  // element took it (then nobody else sees it).
  virtual bool TakesKey(const HtmlPageHost& host, const HtmlKeyEvent& event) { return false; }
  virtual bool TakesMouse(const HtmlPageHost& host, const HtmlMouseEvent& event) { return false; }
  virtual bool TakesTouch(const HtmlPageHost& host, const HtmlTouchEvents& events) { return false; }
};

// The live native view of an HtmlView.
class HtmlNativeView {
 public:
  // Event names and payload texts longer than this are refused (argument error).
  static constexpr std::size_t MAX_EVENT_NAME_LENGTH = 1024;
  static constexpr std::size_t MAX_PAYLOAD_LENGTH = 16u << 20;

  ~HtmlNativeView();
  HtmlNativeView(const HtmlNativeView&) = delete;
  HtmlNativeView& operator=(const HtmlNativeView&) = delete;

  // Binds a handler to a page event. An empty name or handler is an argument error.
  [[nodiscard]] HtmlBinding Bind(std::string_view eventName, HtmlHandler handler);
  // Unbinds by handle; handles of another view or already unbound do nothing.
  void Unbind(HtmlBinding& binding);
  std::size_t BindingCount() const;
  std::size_t BindingCount(std::string_view eventName) const;

  // Client to page: an event without argument, or with one text.
  void TriggerEvent(std::string_view eventName);
  void TriggerEvent(std::string_view eventName, std::string_view payload);

  // Starts a load of the address (the old page is unloaded first).
  void LoadUrl(std::string_view address);
  // Loads the current address again. Invalid-operation before any load.
  void Reload();

  const std::string& Address() const;
  std::uint64_t LoadNumber() const;
  // The page of the current load (null before the first load or when the
  // address found none).
  HtmlPage* Page() const;
  HtmlPageHost CurrentHost() const;
  HtmlView& View() const { return *_view; }

 private:
  friend class HtmlView;
  explicit HtmlNativeView(HtmlView& view);
  HtmlView* _view;
  std::shared_ptr<detail::HtmlNativeState> _state;
};

// The component that shows a page. Set `Url` before it is enabled (or call
// SetUrl later) and the native view loads it.
class HtmlView : public Component {
 public:
  static void Describe(TypeBuilder<HtmlView>& type);

  // Null while the component is disabled or inactive.
  HtmlNativeView* NativeView() const { return _native.get(); }
  const std::string& Url() const { return _url; }
  // Stores the address and, when the native view exists, loads it.
  void SetUrl(std::string url);

  // The view's listener notices; raised on the main thread.
  Event<const std::string&> OnFinishLoad;                       // address
  Event<const std::string&, const std::string&> OnLoadFailure;  // address, message
  Event<> OnReadyForBindings;

  // The addresses its native views loaded, in order (reloads included), for
  // tests. Keeps the last MAX_RECORDED_LOADS.
  static constexpr std::size_t MAX_RECORDED_LOADS = 256;
  const std::vector<std::string>& LoadHistory() const { return _loads; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class HtmlNativeView;
  void RecordLoad(const std::string& address);
  std::string _url;
  std::unique_ptr<HtmlNativeView> _native;
  std::vector<std::string> _loads;
};

// Gives one view input focus and reports the input that no page element
// took. Key, mouse button and touch changes of the engine's Input are
// offered to the focused view's page first; what it does not take (and all
// input while no view has focus) goes to the "without target" notices.
class HtmlInputRouter {
 public:
  HtmlInputRouter();
  ~HtmlInputRouter();
  HtmlInputRouter(const HtmlInputRouter&) = delete;
  HtmlInputRouter& operator=(const HtmlInputRouter&) = delete;

  // Null clears the focus.
  void Focus(HtmlView* view);
  HtmlView* FocusedView() const;

  // Routes one input event as if the engine's Input had reported it.
  void RouteKey(const HtmlKeyEvent& event);
  void RouteMouse(const HtmlMouseEvent& event);
  void RouteTouch(const HtmlTouchEvents& events);

  Event<const HtmlKeyEvent&> OnKeyWithoutTarget;
  Event<const HtmlMouseEvent&> OnMouseWithoutTarget;
  Event<const HtmlTouchEvents&> OnTouchWithoutTarget;

 private:
  void Attach();
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// Start-up parameters of the runtime, read when a UI system is created.
struct HtmlStartupParameters {
  // Selects the runtime's alternative rendering backend.
  bool AlternativeRenderingBackend = false;
  bool operator==(const HtmlStartupParameters&) const = default;
};

struct HtmlFont {
  std::string Address;
  std::string Family;
  int Style = 0;
  int Weight = 0;
  bool operator==(const HtmlFont&) const = default;
};

// The runtime's UI system. It becomes ready in its first frame (unless the
// runtime holds readiness back, for tests); fonts can be registered only
// once it is ready.
class HtmlUISystem : public Component {
 public:
  static constexpr std::size_t MAX_FONTS = 1024;
  static void Describe(TypeBuilder<HtmlUISystem>& type);

  bool IsReady() const { return _ready; }
  // Tests and backends: readiness by hand.
  void SetReady(bool ready) { _ready = ready; }
  // Invalid-operation before the system is ready; argument error for an
  // empty address or past MAX_FONTS.
  void RegisterFont(std::string address, std::string family, int style, int weight);
  const std::vector<HtmlFont>& Fonts() const { return _fonts; }
  // The parameters in force when the system was created.
  const HtmlStartupParameters& Parameters() const { return _parameters; }

 protected:
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  bool _ready = false;
  std::vector<HtmlFont> _fonts;
  HtmlStartupParameters _parameters;
};

// Per-run state of the runtime.
class HtmlRuntime {
 public:
  // The address under which the local resource folder is served.
  static constexpr std::string_view LOCAL_RESOURCE_ROOT = "local://ui/";
  // The folder, under the persistent data folder.
  static constexpr std::string_view LOCAL_RESOURCE_FOLDER = "ui_resources";

  using PageFactory = std::function<std::shared_ptr<HtmlPage>(const std::string& address)>;

  static HtmlRuntime& Current();

  // ---- pages ----
  // Serves addresses that match `pattern` ('*' matches any run of
  // characters, everything else itself) with the factory's page (a null
  // page: the load fails). Newer installations are tried first; dropping
  // the token removes the provider (loads in progress keep their page).
  [[nodiscard]] Subscription InstallPage(std::string pattern, PageFactory factory);
  [[nodiscard]] Subscription InstallPage(std::string pattern, std::shared_ptr<HtmlPage> page);
  // The page for an address, or null (then the static page or a failure).
  std::shared_ptr<HtmlPage> FindPage(const std::string& address) const;
  static bool MatchesPattern(std::string_view pattern, std::string_view address);

  // ---- local resource root ----
  std::string LocalResourceRootAddress() const { return std::string(LOCAL_RESOURCE_ROOT); }
  // persistent data folder / LOCAL_RESOURCE_FOLDER (not created here).
  std::filesystem::path LocalResourceFolder() const;
  // The file an address under the root names, when it is inside the folder:
  // query and fragment are cut, percent escapes decoded; ".." and "." segments,
  // empty or NUL bytes, backslashes and links that lead out of the folder give
  // nullopt, as do addresses outside the root. The file need not exist.
  std::optional<std::filesystem::path> ResolveLocalAddress(std::string_view address) const;

  // ---- input and UI system ----
  HtmlInputRouter& InputRouter();
  HtmlStartupParameters& StartupParameters() { return _parameters; }
  // The first live UI system (null when none).
  HtmlUISystem* UISystem() const;
  // While held, new UI systems stay not ready until SetReady(true).
  void HoldUISystemReadiness(bool hold) { _holdReadiness = hold; }
  bool HoldsUISystemReadiness() const { return _holdReadiness; }

  // ---- views ----
  // The live native views, in creation order.
  std::vector<HtmlView*> Views() const;

  HtmlRuntime();
  ~HtmlRuntime();
  HtmlRuntime(const HtmlRuntime&) = delete;
  HtmlRuntime& operator=(const HtmlRuntime&) = delete;

 private:
  friend class HtmlNativeView;
  friend class HtmlUISystem;
  friend class HtmlView;
  struct Providers;
  std::shared_ptr<Providers> _providers;
  std::unique_ptr<HtmlInputRouter> _router;
  HtmlStartupParameters _parameters;
  bool _holdReadiness = false;
  std::vector<HtmlUISystem*> _systems;
  std::vector<HtmlView*> _views;
};

}  // namespace engine
