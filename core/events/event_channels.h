#pragma once
// Event channels: shared data assets through which one component announces
// something and any number of others react, without holding each other.
// Which channel a component uses is scene or template data: a field of type
// engine::Ref<SomeChannel> names the asset, and every holder of that name
// gets the same instance.
//
// Listening: keep the Subscription that OnEventRaised.Add returns for as long
// as the listener lives; dropping it removes the handler. RaiseEvent calls
// every handler synchronously, in the order they were added, before it
// returns; with no handler nothing happens and nothing is kept. A handler
// removed during a raise is not called any more, not even later in that
// raise (its owner may be gone); one added during a raise is first called
// by the next. A handler that throws stops the raise and the exception
// reaches the raiser. Value payloads are copied: each handler gets its own.
// Main thread only; channels have no lock.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "engine/assets/audio_clip.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/data_asset.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"

class UIPopUp;
class AI_Roof;

// ---- payload records -------------------------------------------------------

// The kind of asset an asset-loader request asks for.
enum class AssetLoaderType : std::int32_t {
  GameObject = 0,  // object template
  SpriteAtlas = 1,
  Sound = 2,
  Sprite = 3,
  Material = 4,
  VideoClip = 5,
};

// One asset-loader request: its kind and the request record of that kind,
// which only the asset loader reads.
struct AssetLoaderParam {
  AssetLoaderType Type = AssetLoaderType::GameObject;
  std::shared_ptr<void> Data;
};

// A sound request for the audio manager.
struct AudioEventData {
  std::string BundleId;
  std::string Path;
  std::string Asset;
  bool Force = false;
  bool Loop = false;
  bool Stop = false;
};

// A pop-up text given either as a text id or as literal text. An absent
// text reads as the empty string.
struct PopUpText {
  std::string Text;
  std::int32_t TextId = 0;

  PopUpText() = default;
  explicit PopUpText(std::int32_t textId) : Text(), TextId(textId) {}
  explicit PopUpText(std::string text) : Text(std::move(text)), TextId(0) {}

  // The looked-up text of TextId when there is one, else Text.
  std::string GetText() const;
};

struct PopUpData {
  enum class PopUpType : std::int32_t {
    CLEAN = 0,
    SIMPLE = 1,
    FULL = 2,
    NOTIFICATION = 3,
    CHECKBOX = 4,
    ERROR = 5,
  };

  PopUpType TypePopUp = PopUpType::CLEAN;
  PopUpText Title;
  PopUpText Content;
  PopUpText Accept;
  PopUpText Cancel;
  PopUpText Checkbox;
  // Receives the pop-up component once it is made.
  std::function<void(UIPopUp*)> OnCreate;
  std::function<void()> OnAccept;
  std::function<void()> OnCancel;
  // The scene transform the pop-up belongs to.
  engine::Ref<engine::Transform> Source;
  std::int32_t DurationTime = 0;
  std::int32_t InstanceId = 0;
  bool DestroyOnSceneChange = false;

  // Every field zero, empty or false (type CLEAN).
  PopUpData() = default;
  // The named forms: a SIMPLE pop-up with a title and a content, each by
  // text id or by text; every other field zero, empty or false.
  PopUpData(std::int32_t titleId, std::int32_t contentId);
  PopUpData(std::string title, std::string content);
  PopUpData(std::int32_t titleId, std::string content);
  PopUpData(std::string title, std::int32_t contentId);
  // String literals are texts, not ids.
  PopUpData(const char* title, const char* content) : PopUpData(std::string(title), std::string(content)) {}
  PopUpData(std::int32_t titleId, const char* content) : PopUpData(titleId, std::string(content)) {}
  PopUpData(const char* title, std::int32_t contentId) : PopUpData(std::string(title), contentId) {}
};

// What a tooltip shows and where: the widget it points at, the text, and
// whether it belongs to the mini map.
struct ToolTipEventData {
  engine::Ref<engine::Transform> RectTransform;
  std::string Text;
  bool IsMiniMap = false;
};

// ---- channels --------------------------------------------------------------

template <typename T>
class EventChannelSO : public engine::DataAsset {
 public:
  using Payload = T;

  // Delivers the value to every listener.
  void RaiseEvent(T value) { OnEventRaised.Raise(std::move(value)); }

  engine::Event<T> OnEventRaised;
};

class AssetLoaderEventChannelSO final : public EventChannelSO<AssetLoaderParam> {};
class BoolEventChannelSO final : public EventChannelSO<bool> {};
class ByteEventChannelSO final : public EventChannelSO<std::uint8_t> {};
class IntEventChannelSO final : public EventChannelSO<std::int32_t> {};
class ListActionChannelSO final : public EventChannelSO<std::vector<std::function<void()>>> {};
class ListIntChannelSO final : public EventChannelSO<std::vector<std::int32_t>> {};
class MapRoofEventChannelSO final : public EventChannelSO<engine::Ref<AI_Roof>> {};
// Any value; listeners take out what they expect with std::any_cast.
class ObjectEventChannelSO final : public EventChannelSO<std::any> {};
class PlayClipEventChannelSO final : public EventChannelSO<AudioEventData> {};
class PopUpEventChannelSO final : public EventChannelSO<PopUpData> {};
class StringEventChannelSO final : public EventChannelSO<std::string> {};
class UintEventChannelSO final : public EventChannelSO<std::uint32_t> {};
class UshortEventChannelSO final : public EventChannelSO<std::uint16_t> {};
class Vector2EventChannelSO final : public EventChannelSO<glm::vec2> {};
class Vector3EventChannelSO final : public EventChannelSO<glm::vec3> {};
class ToolTipEvent final : public EventChannelSO<ToolTipEventData> {};

// The channel without a value.
class VoidEventChannelSO final : public engine::DataAsset {
 public:
  void RaiseEvent() { OnEventRaised.Raise(); }
  // True while no listener is added.
  bool IsEmpty() const { return OnEventRaised.Empty(); }

  engine::Event<> OnEventRaised;
};

// A clip (may be null) and whether it loops.
class AudioClipEventChannelSO final : public engine::DataAsset {
 public:
  using Clip = std::shared_ptr<const engine::AudioClip>;

  void RaiseEvent(Clip clip) { RaiseEvent(std::move(clip), false); }
  void RaiseEvent(Clip clip, bool loop) { OnEventRaised.Raise(std::move(clip), loop); }

  engine::Event<Clip, bool> OnEventRaised;
};

// ---- listener components ---------------------------------------------------

// Shows its object while the channel last said true; starts hidden. Works
// without a channel (it then only starts hidden).
class SwitchEvent final : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<SwitchEvent>& type);

  void HandleSwitch(bool value);

  const engine::Ref<BoolEventChannelSO>& Channel() const noexcept { return _switchEvent; }
  // Before the component wakes (templates set it from their data).
  void SetChannel(engine::Ref<BoolEventChannelSO> channel) { _switchEvent = std::move(channel); }

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<BoolEventChannelSO> _switchEvent;
  engine::Subscription _subscription;
};

// Flips its object between shown and hidden on every raise of its channel.
// The channel is required: without one, waking reports an error and the
// component does nothing.
class ToggleEvent final : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<ToggleEvent>& type);

  void HandleToggle();

  const engine::Ref<VoidEventChannelSO>& Channel() const noexcept { return _toggleEvent; }
  void SetChannel(engine::Ref<VoidEventChannelSO> channel) { _toggleEvent = std::move(channel); }

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<VoidEventChannelSO> _toggleEvent;
  engine::Subscription _subscription;
};
