/*
 * Serves page requests on behalf of a scene, using that scene's triggers and scene changes.
 * RegisterEvents ties page events to the handlers, which read their text, call on settings,
 * preferences, audio or the application, and in some cases send a result event back. Records that
 * do not decode are dropped without an answer. Setting changes run the other way:
 * HandleSettingValueChanged informs the page, and for the language both servers too.
 */
#include "shell/page_services.h"

#include <limits>
#include <utility>

#include "core/config/app_helper.h"
#include "core/events/audio_requests.h"
#include "core/events/event_data.h"
#include "core/events/event_types.h"
#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "core/packets/out_packet.h"
#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "engine/platform/preferences.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "shell/common_scene.h"

namespace {

// Compares plain characters, so the result does not depend on the locale and negative char values
// do no harm, as they could with std::isspace.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Accepts blanks around one optional sign and decimal digits, and nothing else: " -42 " gives -42,
// while "4 2", "1.5", "0x10" and an empty text give none.
std::optional<std::int32_t> ParseDecimal(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches a sign standing alone as well as text that was blank from the start.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit so that a long run of digits cannot overflow the 64-bit value. The
    // limit is one above the 32-bit maximum, because 2147483648 is still valid behind a minus
    // sign.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Sorts out the one value the loop lets through too generously: "-2147483648" passes,
  // "2147483648" is refused.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::int32_t> PageServices::ParseSceneId(std::string_view text) { return ParseDecimal(text); }

void PageServices::RegisterEvents() {
  // The callbacks capture this, so this object has to live as long as the scene may still call
  // them.
  CommonScene& scene = _scene;
  scene.RegisterForEvent(EventTypes::ZN::LOAD_SCENE_REQUEST,
                         [this](const std::string& text) { HandleLoadSceneRequest(text); });
  scene.RegisterForEvent(EventTypes::ZN::EXIT_REQUEST, [this] { HandleExitRequest(); });
  scene.RegisterForEvent(EventTypes::CS::SAVED_SETTINGS_REQUEST, [this] { HandleSavedSettingsRequest(); });
  scene.RegisterForEvent(EventTypes::CS::UPDATE_SETTINGS_REQUEST,
                         [this](const std::string& text) { HandleUpdateSettingsRequest(text); });
  scene.RegisterForEvent(EventTypes::ZN::EXCEPTION_REQUEST,
                         [this](const std::string& text) { HandleExceptionRequest(text); });
  scene.RegisterForEvent(EventTypes::ZN::DATA_UPDATE_REQUEST,
                         [this](const std::string& text) { HandleDataUpdateRequest(text); });
  scene.RegisterForEvent(EventTypes::ZN::DATA_REQUEST, [this](const std::string& text) { HandleDataRequest(text); });
  scene.RegisterForEvent(EventTypes::ZN::PLAY_SOUND, [this](const std::string& text) { HandlePlaySound(text); });
  scene.RegisterForEvent(EventTypes::ZN::OPEN_URL, [this](const std::string& text) { HandleOpenURL(text); });
}

void PageServices::DisplayLoader(bool value) {
  _scene.TriggerEvent(EventTypes::ZN::LOADER_REQUEST, EventData::ZN::Loader{value});
}

void PageServices::HandleLoadSceneRequest(const std::string& text) {
  try {
    // Text that is not a whole 32-bit number is ignored without a log entry; only exceptions are
    // reported.
    if (auto sceneId = ParseSceneId(text)) _scene.LoadScene(*sceneId);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void PageServices::HandleExitRequest() { AppHelper::Quit(); }

void PageServices::HandleSavedSettingsRequest() {
  _scene.TriggerEvent(EventTypes::CS::SAVED_SETTINGS_RESULT, SettingsManager::GetRawJson());
}

void PageServices::HandleUpdateSettingsRequest(const std::string& text) {
  try {
    // Success is reported to the page only if this does not throw a SettingsFormatError.
    SettingsManager::SetRawJson(text);
  } catch (const SettingsFormatError&) {
    return;  // the reader has reported it; no answer
  }
  EventData::CommonResult result;
  result.success = true;
  _scene.TriggerEvent(EventTypes::CS::UPDATE_SETTINGS_RESULT, result);
}

// A JSON string is unwrapped, so "boom" in quotes is logged without them; other JSON is logged as
// the raw text. If the tree is null, the text is kept only when it is the word null itself, and
// otherwise an empty message is logged.
void PageServices::HandleExceptionRequest(const std::string& text) {
  const MyUtil::JsonTree tree = MyUtil::DeserializeObject(text);
  std::string exception;
  if (tree.is_string()) {
    exception = tree.get<std::string>();
  } else if (!tree.is_null() || Trimmed(text) == "null") {
    exception = text;
  }
  Logger::LogException(std::string_view(exception), true);
}

void PageServices::HandleDataUpdateRequest(const std::string& text) {
  const auto record = MyUtil::FromJson<std::optional<EventData::ZN::ClientData>>(text);
  if (!record) return;
  try {
    // The client's own keys are read-only for the page (refused and reported there).
    AppHelper::UpdatePageStringKey(record->key.value_or(""), record->value.value_or(""), true);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void PageServices::HandleDataRequest(const std::string& text) {
  try {
    // The whole text is the key, not JSON. An unknown key gets no answer at all, whereas a key
    // that exists with an empty value is answered.
    if (!AppHelper::HasPreferences() || !AppHelper::Preferences().HasKey(text)) return;
    EventData::ZN::ClientData answer;
    answer.key = text;
    answer.value = AppHelper::GetStringKey(text, "");
    _scene.TriggerEvent(EventTypes::ZN::DATA_RESULT, answer);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void PageServices::HandlePlaySound(const std::string& text) {
  const auto record = MyUtil::FromJson<std::optional<EventData::ZN::PlaySound>>(text);
  if (!record) return;
  AudioEventData request;
  request.BundleId = record->bundleId.value_or("");
  request.Path = record->path.value_or("");
  request.Asset = record->name.value_or("");
  request.Force = record->force;
  request.Loop = record->loop;
  // Inverted: the page says whether to play, the request says whether to stop, so play false still
  // sends a request.
  request.Stop = !record->play;
  AudioRequests::PlayClip(request);
}

void PageServices::HandleOpenURL(const std::string& text) {
  const auto record = MyUtil::FromJson<std::optional<EventData::ZN::OpenURL>>(text);
  if (!record) return;
  if (record->external) {
    // http and https only, never through a shell (the opener checks).
    AppHelper::OpenURL(record->url.value_or(""));
  } else {
    // A link not marked external is not opened here; listeners of OnLoadURL receive the whole
    // record.
    CommonScene::OnLoadURL().Raise(*record);
  }
}

// Two settings need a follow-up here; changes to others pass without effect.
void PageServices::HandleSettingValueChanged(const SettingsData& setting) {
  if (setting.id == SettingId::Language) {
    SendLanguage();
  } else if (setting.id == SettingId::UseMobileInterface) {
    // The setting is a number and the page expects a flag: 0 turns the mobile interface off, any
    // other value turns it on.
    _scene.TriggerEvent(EventTypes::ZN::MOBILE_INTERFACE_REQUEST, EventData::ZN::MobileInterfaceData{setting.value != 0});
  }
}

void PageServices::SendLanguage() {
  const std::string language = SettingsManager::GetLanguage();
  // Each server needs a packet of its own, since the codes differ and sending moves the packet
  // away. An exception on the game packet skips the connect packet as well, but it is caught here
  // so that the page still learns the language below.
  try {
    OutPacket game(PacketCode::LANGUAGE, static_cast<std::int32_t>(CommonScene::PACKET_CAPACITY));
    game.AddString(language);
    NetworkManager::SendPacket(std::move(game));
    OutPacket connect(PacketCodeCSS::LANGUAGE, static_cast<std::int32_t>(CommonScene::PACKET_CAPACITY));
    connect.AddString(language);
    NetworkManagerCSS::SendPacket(std::move(connect));
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  EventData::ZN::LanguageData data;
  data.language = language;
  _scene.TriggerEvent(EventTypes::ZN::LANGUAGE_REQUEST, data);
}

