/*
 * Connects HTML views to pages written as C++ objects. An enabled HtmlView owns an HtmlNativeView,
 * whose LoadUrl unloads the old page, finds the next one through HtmlRuntime or the local files,
 * and calls its OnLoad. Game code reaches the page by TriggerEvent; the page answers through an
 * HtmlPageHost, which stops working once its load is replaced or the view closes. The runtime sits
 * in a context slot and keeps the page providers, the enabled views, the UI systems and the input
 * router, which offers input to the focused page before raising its own events.
 */
#include "engine/html/html_view.h"

#include "engine/io/hex.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/base/error.h"
#include "engine/objects/game_object.h"
#include "engine/time/main_thread_queue.h"

namespace engine {

namespace detail {

// Owned by the native view and held weakly by the hosts, so a page that stores its host does not
// keep a closed view's state alive.
struct HtmlNativeState {
  HtmlView* view = nullptr;  // null once the native view is gone
  std::string address;
  // 0 before the first load, then one higher for each LoadUrl that gets past its argument checks.
  // A host remembers the number it was made with and is stale once the two differ.
  std::uint64_t load = 0;
  std::shared_ptr<HtmlPage> page;
  // Event gives bind-order calls and removal that is safe during a raise.
  std::map<std::string, Event<const std::optional<std::string>&>, std::less<>> bindings;
  std::uint64_t nextBinding = 0;
};

}  // namespace detail

namespace {

constexpr std::size_t MAX_ADDRESS_LENGTH = WebAddress::MAX_LENGTH;

// The rule is applied in two ways: CheckName throws at game code, while HtmlPageHost::RaiseEvent
// returns false to the page.
bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= HtmlNativeView::MAX_EVENT_NAME_LENGTH;
}

void CheckName(std::string_view name) {
  if (!ValidName(name)) {
    throw Error(ErrorKind::Argument, "HTML event name must be 1 to " +
                                         std::to_string(HtmlNativeView::MAX_EVENT_NAME_LENGTH) + " characters");
  }
}

void CheckPayload(std::string_view payload) {
  if (payload.size() > HtmlNativeView::MAX_PAYLOAD_LENGTH) {
    throw Error(ErrorKind::Argument, "HTML event payload too large");
  }
}

void Post(UniqueFunction<void()> action) {
  Context* context = Context::TryCurrent();
  // Without a current context the action is dropped.
  if (context) context->MainThread().Post(std::move(action));
}

// A page file under the local resource root: plays its notices in the next frame.
class StaticPage final : public HtmlPage {
 public:
  void OnLoad(const HtmlPageHost& host, const std::string&, bool) override {
    // Posting lets the caller of LoadUrl attach its handlers before the notices arrive. The host
    // is captured by value; if another load starts first, it is stale and both notices do nothing.
    Post([host] {
      host.NotifyReadyForBindings();
      host.NotifyFinishLoad();
    });
  }
  void OnEvent(const HtmlPageHost&, const std::string&, const std::optional<std::string>&) override {}
};

// No page serves the address: the load fails in the next frame.
class MissingPage final : public HtmlPage {
 public:
  explicit MissingPage(std::string message) : _message(std::move(message)) {}
  void OnLoad(const HtmlPageHost& host, const std::string&, bool) override {
    // The message is copied into the action because this page may be replaced and destroyed before
    // the action runs.
    Post([host, message = _message] { host.NotifyLoadFailure(message); });
  }
  void OnEvent(const HtmlPageHost&, const std::string&, const std::optional<std::string>&) override {}

 private:
  std::string _message;
};

// Decodes one level of %XX escapes: "a%20b" becomes "a b", and "%2541" becomes "%41", not "A". A
// cut-off or non-hexadecimal escape fails the whole text.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigitValue(text[i + 1]);
    const int lo = HexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- handler

void HtmlHandler::operator()(const std::optional<std::string>& payload) const {
  if (_withText) {
    static const std::string EMPTY;
    // A text handler sees a missing payload as an empty string and cannot tell the two apart.
    _withText(payload ? *payload : EMPTY);
  } else if (_noArgument) {
    _noArgument();
  }
}

// ---------------------------------------------------------------- host

std::shared_ptr<detail::HtmlNativeState> HtmlPageHost::Live() const {
  auto state = _state.lock();
  // A state can outlive its view while someone holds a lock on it, so the view pointer is tested
  // as well as the weak pointer. Callers keep the returned pointer through their raise, so the
  // state lasts until they finish.
  if (!state || state->view == nullptr || state->load != _load) return nullptr;
  return state;
}

bool HtmlPageHost::IsCurrent() const { return Live() != nullptr; }

std::string HtmlPageHost::Address() const {
  auto state = Live();
  return state ? state->address : std::string();
}

std::string HtmlPageHost::ViewName() const {
  auto state = Live();
  return state ? state->view->Name() : std::string();
}

bool HtmlPageHost::RaiseEvent(std::string_view name) const {
  auto state = Live();
  if (!state || !ValidName(name)) return false;
  auto it = state->bindings.find(name);
  // A handler may close the view, which clears this map during the raise; the Event keeps its
  // handler list alive until the raise ends. The result is true even when nobody listens: it says
  // that the host is current and the name valid.
  if (it != state->bindings.end()) it->second.Raise(std::nullopt);
  return true;
}

bool HtmlPageHost::RaiseEvent(std::string_view name, std::string_view payload) const {
  auto state = Live();
  if (!state || !ValidName(name) || payload.size() > HtmlNativeView::MAX_PAYLOAD_LENGTH) return false;
  auto it = state->bindings.find(name);
  if (it != state->bindings.end()) {
    const std::optional<std::string> text{std::string(payload)};
    it->second.Raise(text);
  }
  return true;
}

bool HtmlPageHost::NotifyReadyForBindings() const {
  auto state = Live();
  if (!state) return false;
  state->view->OnReadyForBindings.Raise();
  return true;
}

bool HtmlPageHost::NotifyFinishLoad() const {
  auto state = Live();
  if (!state) return false;
  // Copied because a handler may load another page and change the state's address while later
  // handlers still have to run.
  const std::string address = state->address;
  state->view->OnFinishLoad.Raise(address);
  return true;
}

bool HtmlPageHost::NotifyLoadFailure(std::string_view message) const {
  auto state = Live();
  if (!state) return false;
  const std::string address = state->address;
  state->view->OnLoadFailure.Raise(address, std::string(message));
  return true;
}

// ---------------------------------------------------------------- native view

HtmlNativeView::HtmlNativeView(HtmlView& view) : _view(&view), _state(std::make_shared<detail::HtmlNativeState>()) {
  _state->view = &view;
}

// The page is told last. With the view pointer already null, the host it receives answers false or
// empty, so OnUnload cannot raise events into a view that is closing. An exception from the page
// is reported here because it must not leave a destructor.
HtmlNativeView::~HtmlNativeView() {
  std::shared_ptr<HtmlPage> page = std::move(_state->page);
  const HtmlPageHost host(_state, _state->load);
  _state->view = nullptr;
  _state->bindings.clear();
  if (page) {
    try {
      page->OnUnload(host);
    } catch (...) {
      ReportException(std::current_exception(), "HTML page unload");
    }
  }
}

HtmlBinding HtmlNativeView::Bind(std::string_view eventName, HtmlHandler handler) {
  CheckName(eventName);
  if (!handler) throw Error(ErrorKind::ArgumentNull, "HTML event handler is empty");
  auto it = _state->bindings.find(eventName);
  if (it == _state->bindings.end()) it = _state->bindings.emplace(std::string(eventName), Event<const std::optional<std::string>&>()).first;
  std::string where = "HTML event '" + std::string(eventName) + "'";
  Subscription s = it->second.Add([handler = std::move(handler), where](const std::optional<std::string>& payload) {
    // One failing handler must not keep the others of the event from running.
    try {
      handler(payload);
    } catch (...) {
      ReportException(std::current_exception(), where);
    }
  });
  // The state's address marks which native view the binding belongs to; Unbind compares it.
  return HtmlBinding(std::move(s), ++_state->nextBinding, std::string(eventName), _state.get());
}

void HtmlNativeView::Unbind(HtmlBinding& binding) {
  // A binding made by another native view is left untouched, without an error.
  if (binding._owner != _state.get()) return;
  binding.Reset();
}

std::size_t HtmlNativeView::BindingCount() const {
  std::size_t n = 0;
  // A name keeps its map entry after its last handler is gone, so live handlers are summed rather
  // than entries counted.
  for (const auto& [name, event] : _state->bindings) n += event.Count();
  return n;
}

std::size_t HtmlNativeView::BindingCount(std::string_view eventName) const {
  auto it = _state->bindings.find(eventName);
  return it == _state->bindings.end() ? 0 : it->second.Count();
}

// Goes from the game to the page and does not touch the bindings, which serve the other direction.
// With no page loaded the event is dropped.
void HtmlNativeView::TriggerEvent(std::string_view eventName) {
  CheckName(eventName);
  std::shared_ptr<HtmlPage> page = _state->page;  // the page may start another load
  if (page) page->OnEvent(CurrentHost(), std::string(eventName), std::nullopt);
}

void HtmlNativeView::TriggerEvent(std::string_view eventName, std::string_view payload) {
  CheckName(eventName);
  CheckPayload(payload);
  std::shared_ptr<HtmlPage> page = _state->page;
  // An empty payload still arrives as a present one, unlike in the overload without a payload.
  if (page) page->OnEvent(CurrentHost(), std::string(eventName), std::string(payload));
}

void HtmlNativeView::LoadUrl(std::string_view address) {
  if (address.empty()) throw Error(ErrorKind::Argument, "HTML view address is empty");
  if (address.size() > MAX_ADDRESS_LENGTH) throw Error(ErrorKind::Argument, "HTML view address too long");
  const bool isReload = _state->load != 0 && address == _state->address;
  // Copied before any page code runs: HtmlView passes its own _url, which an OnUnload calling
  // SetUrl would change under the view.
  std::string target(address);

  // Moving the pointer out leaves the view without a page during OnUnload, so events triggered
  // there go nowhere. The old host is built before the number rises, otherwise it would count as
  // current.
  if (std::shared_ptr<HtmlPage> old = std::move(_state->page)) {
    const HtmlPageHost oldHost(_state, _state->load);
    ++_state->load;  // the old host is stale from here on
    old->OnUnload(oldHost);
  } else {
    ++_state->load;
  }
  _state->address = target;
  // Recorded before the lookup, so addresses that turn out to have no page are listed too.
  _view->RecordLoad(target);

  HtmlRuntime& runtime = HtmlRuntime::Current();
  // Installed pages come before local files, so a provider can stand in for a file of the same
  // address.
  std::shared_ptr<HtmlPage> page = runtime.FindPage(target);
  if (!page) {
    std::error_code ec;
    auto file = runtime.ResolveLocalAddress(target);
    // With the error code a failing file query does not throw; it counts as no file. The
    // MissingPage then reports the failure through OnLoadFailure, so callers see it as an event
    // rather than an exception.
    if (file && std::filesystem::is_regular_file(*file, ec)) {
      page = std::make_shared<StaticPage>();
    } else {
      page = std::make_shared<MissingPage>("no page at " + target);
    }
  }
  // Stored before OnLoad so that the page can already be found from inside it. The local pointer
  // keeps the page alive if OnLoad starts another load.
  _state->page = page;
  page->OnLoad(CurrentHost(), target, isReload);
}

void HtmlNativeView::Reload() {
  if (_state->load == 0) throw Error(ErrorKind::InvalidOperation, "HTML view has no page to reload");
  const std::string address = _state->address;
  // A reload is a full load of the same address: the old page is unloaded and the providers are
  // asked again, with isReload true.
  LoadUrl(address);
}

const std::string& HtmlNativeView::Address() const { return _state->address; }
std::uint64_t HtmlNativeView::LoadNumber() const { return _state->load; }
HtmlPage* HtmlNativeView::Page() const { return _state->page.get(); }
HtmlPageHost HtmlNativeView::CurrentHost() const { return HtmlPageHost(_state, _state->load); }

// ---------------------------------------------------------------- view

void HtmlView::Describe(TypeBuilder<HtmlView>& type) { type.Field("_url", &HtmlView::_url); }

void HtmlView::SetUrl(std::string url) {
  _url = std::move(url);
  // While the view is disabled the address is just kept, and OnEnable loads it. An empty address
  // leaves the current page in place.
  if (_native && !_url.empty()) _native->LoadUrl(_url);
}

void HtmlView::RecordLoad(const std::string& address) {
  // The oldest address makes room, so the list holds the most recent loads in order.
  if (_loads.size() >= MAX_RECORDED_LOADS) _loads.erase(_loads.begin());
  _loads.push_back(address);
}

void HtmlView::OnEnable() {
  if (_native) return;
  // Each enabling builds a fresh native view, so bindings and the load number from before a
  // disable are gone. The view joins the runtime's list before loading, because page code run by
  // LoadUrl may ask for the views.
  _native.reset(new HtmlNativeView(*this));
  HtmlRuntime::Current()._views.push_back(this);
  if (!_url.empty()) _native->LoadUrl(_url);
}

void HtmlView::OnDisable() {
  if (!_native) return;
  // Teardown may find the context or the runtime gone; the native view must be released either
  // way.
  if (Context* context = Context::TryCurrent()) {
    if (HtmlRuntime* runtime = context->FindSlot<HtmlRuntime>()) {
      std::erase(runtime->_views, this);
      if (runtime->_router && runtime->_router->FocusedView() == this) runtime->_router->Focus(nullptr);
    }
  }
  // Runs the page's OnUnload, by which time the view has left the runtime's list and lost the
  // focus.
  _native.reset();
}

// Does nothing after an earlier OnDisable, since the native view is then null.
void HtmlView::OnDestroy() { OnDisable(); }

// ---------------------------------------------------------------- input router

struct HtmlInputRouter::Impl {
  Ref<HtmlView> focused;
  SubscriptionSet input;
  bool attached = false;
};

HtmlInputRouter::HtmlInputRouter() : _impl(std::make_unique<Impl>()) { Attach(); }
HtmlInputRouter::~HtmlInputRouter() = default;

void HtmlInputRouter::Attach() {
  Context* context = Context::TryCurrent();
  // A router built without a context stays unattached, and Attach can be called again later. The
  // flag keeps a repeated call from subscribing twice, which would route every input twice.
  if (!context || _impl->attached) return;
  _impl->attached = true;
  Input& input = context->GetInput();
  // These handlers capture this; their subscriptions sit in _impl and are dropped with the router.
  _impl->input += input.OnKey.Add([this](Key key, bool pressed) { RouteKey(HtmlKeyEvent{key, pressed}); });
  _impl->input += input.OnMouseButton.Add([this](MouseButton button, bool pressed, glm::vec2 position) {
    RouteMouse(HtmlMouseEvent{button, pressed, position});
  });
  _impl->input += input.OnTouch.Add([this](const Touch& touch) { RouteTouch(HtmlTouchEvents{{touch}}); });
}

void HtmlInputRouter::Focus(HtmlView* view) { _impl->focused = Ref<HtmlView>(view); }

HtmlView* HtmlInputRouter::FocusedView() const { return _impl->focused.Get(); }

namespace {
// Returns false when nothing took the input: no focused view, a disabled view, no page, or a page
// that declined. The Route methods then raise their event for input without a target.
template <typename Offer>
bool OfferToFocused(HtmlView* view, Offer&& offer) {
  if (!view) return false;
  HtmlNativeView* native = view->NativeView();
  if (!native || !native->Page()) return false;
  return offer(*native->Page(), native->CurrentHost());
}
}  // namespace

void HtmlInputRouter::RouteKey(const HtmlKeyEvent& event) {
  if (OfferToFocused(FocusedView(), [&](HtmlPage& p, const HtmlPageHost& h) { return p.TakesKey(h, event); })) return;
  OnKeyWithoutTarget.Raise(event);
}

void HtmlInputRouter::RouteMouse(const HtmlMouseEvent& event) {
  if (OfferToFocused(FocusedView(), [&](HtmlPage& p, const HtmlPageHost& h) { return p.TakesMouse(h, event); })) return;
  OnMouseWithoutTarget.Raise(event);
}

void HtmlInputRouter::RouteTouch(const HtmlTouchEvents& events) {
  if (OfferToFocused(FocusedView(), [&](HtmlPage& p, const HtmlPageHost& h) { return p.TakesTouch(h, events); })) {
    return;
  }
  OnTouchWithoutTarget.Raise(events);
}

// ---------------------------------------------------------------- UI system

void HtmlUISystem::Describe(TypeBuilder<HtmlUISystem>&) {}

void HtmlUISystem::Awake() {
  HtmlRuntime& runtime = HtmlRuntime::Current();
  _parameters = runtime._parameters;
  runtime._systems.push_back(this);
}

void HtmlUISystem::Start() {
  HtmlRuntime* runtime = Context::Current().FindSlot<HtmlRuntime>();
  // While the runtime holds readiness back, _ready stays as it was and RegisterFont throws.
  if (runtime && !runtime->_holdReadiness) _ready = true;
}

void HtmlUISystem::OnDestroy() {
  if (Context* context = Context::TryCurrent()) {
    if (HtmlRuntime* runtime = context->FindSlot<HtmlRuntime>()) std::erase(runtime->_systems, this);
  }
}

void HtmlUISystem::RegisterFont(std::string address, std::string family, int style, int weight) {
  if (!_ready) throw Error(ErrorKind::InvalidOperation, "the UI system is not ready for fonts");
  if (address.empty()) throw Error(ErrorKind::Argument, "font address is empty");
  if (_fonts.size() >= MAX_FONTS) throw Error(ErrorKind::Argument, "too many fonts");
  _fonts.push_back(HtmlFont{std::move(address), std::move(family), style, weight});
}

// ---------------------------------------------------------------- runtime

struct HtmlRuntime::Providers {
  struct Entry {
    std::uint64_t id;
    std::string pattern;
    PageFactory factory;
  };
  // Deriving from EventCore lets an ordinary Subscription remove a provider by its id. The
  // inherited Contains fits because entries leave through Remove alone.
  struct Core final : detail::EventCore {
    std::vector<Entry> entries;
    std::uint64_t nextId = 0;
    void Remove(std::uint64_t id) override {
      std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
    }
  };
  std::shared_ptr<Core> core = std::make_shared<Core>();
};

HtmlRuntime::HtmlRuntime() : _providers(std::make_shared<Providers>()) {}
HtmlRuntime::~HtmlRuntime() = default;

HtmlRuntime& HtmlRuntime::Current() { return Context::Current().Slot<HtmlRuntime>(); }

Subscription HtmlRuntime::InstallPage(std::string pattern, PageFactory factory) {
  if (!factory) throw Error(ErrorKind::ArgumentNull, "page factory is empty");
  auto& core = *_providers->core;
  // Ids start at 1, because a Subscription takes 0 to mean that it holds nothing.
  const std::uint64_t id = ++core.nextId;
  core.entries.push_back(Providers::Entry{id, std::move(pattern), std::move(factory)});
  return Subscription(std::weak_ptr<detail::EventCore>(_providers->core), id);
}

Subscription HtmlRuntime::InstallPage(std::string pattern, std::shared_ptr<HtmlPage> page) {
  if (!page) throw Error(ErrorKind::ArgumentNull, "page is null");
  // The same page object serves every matching load, in whichever view, so its state carries over
  // between loads. A factory can return a new page each time instead.
  return InstallPage(std::move(pattern), PageFactory([page](const std::string&) { return page; }));
}

std::shared_ptr<HtmlPage> HtmlRuntime::FindPage(const std::string& address) const {
  // A copy: a factory may install or remove providers.
  const auto entries = _providers->core->entries;
  // Newest first, so a later pattern overrides an earlier one that also matches. A factory
  // returning null ends the search, and LoadUrl goes on to the local files.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (MatchesPattern(it->pattern, address)) return it->factory(address);
  }
  return nullptr;
}

// '*' matches any run of characters, slashes and the empty run included; everything else is
// literal. For "a*c" and "abcc" the star first takes nothing, then grows past "b"; "c" matches too
// early with one character left, so the star grows to "bc" and the last "c" completes the match.
bool HtmlRuntime::MatchesPattern(std::string_view pattern, std::string_view address) {
  // Iterative glob with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, a = 0, star = std::string_view::npos, mark = 0;
  while (a < address.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = a;
    } else if (p < pattern.size() && pattern[p] == address[a]) {
      ++p;
      ++a;
    } else if (star != std::string_view::npos) {
      // Lets the latest star take one more character and retries behind it. Earlier stars need no
      // retry: the latest one can absorb whatever they would have taken.
      p = star + 1;
      a = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing; any other rest means the address was too short, as with "a*b"
  // and "a".
  return p == pattern.size();
}

std::filesystem::path HtmlRuntime::LocalResourceFolder() const {
  return Context::Current().App().PersistentDataFolder() / std::string(LOCAL_RESOURCE_FOLDER);
}

std::optional<std::filesystem::path> HtmlRuntime::ResolveLocalAddress(std::string_view address) const {
  if (address.size() > MAX_ADDRESS_LENGTH || !address.starts_with(LOCAL_RESOURCE_ROOT)) return std::nullopt;
  std::string_view rest = address.substr(LOCAL_RESOURCE_ROOT.size());
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
  // name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto decoded = PercentDecode(rest);
  if (!decoded) return std::nullopt;

  const std::filesystem::path folder = LocalResourceFolder();
  std::filesystem::path path = folder;
  std::string_view text = *decoded;
  // The checks work on decoded text, so "%2e%2e" is refused as ".." and "%2F" separates segments.
  // A null byte would cut the path short in system calls, and a backslash separates folders on
  // Windows.
  if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view segment = text.substr(0, slash);
    // An empty segment comes from a leading or doubled slash.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    path /= std::string(segment);
    // No links at all below the root: one could lead anywhere.
    if (std::filesystem::is_symlink(path, ec)) return std::nullopt;
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
    if (text.empty()) return std::nullopt;  // a trailing slash names no file
  }
  // The file need not exist; LoadUrl tests that. The bare root yields the folder itself, which
  // that test turns down as not a regular file.
  return path;
}

HtmlInputRouter& HtmlRuntime::InputRouter() {
  // Built on first use, so input is not subscribed until a router is asked for.
  // HtmlView::OnDisable reads _router directly to avoid creating one.
  if (!_router) _router = std::make_unique<HtmlInputRouter>();
  return *_router;
}

// The system that woke first among those not yet destroyed; when it goes, the next takes its
// place.
HtmlUISystem* HtmlRuntime::UISystem() const { return _systems.empty() ? nullptr : _systems.front(); }

// Returned as a copy, so a caller can loop over it while views are enabled or disabled. The
// pointers do not own the views.
std::vector<HtmlView*> HtmlRuntime::Views() const { return _views; }

}  // namespace engine
