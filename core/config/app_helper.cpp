/*
 * Puts a per-key cache in front of the preference store and gathers the disk writes of one frame
 * into a single save. Reads try the cache and then the store; writes go to the store, then the
 * cache, and may end in RequestSave, which calls Flush now or at the frame's end. Page writes pass
 * a key check before they join the same path. The attached store, the cache and the pending save
 * live in slots of the current engine context, so these calls need one. The rest are small helpers
 * over the application object and a streamed file digest.
 */
#include "core/config/app_helper.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

#include "engine/objects/context.h"
#include "core/report/logger.h"
#include "core/config/platform_access.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/base/error.h"
#include "engine/io/files.h"
#include "engine/io/hex.h"
#include "engine/platform/preferences.h"

namespace {

struct Services {
  // Not owned: whoever attaches the store keeps it alive until it is detached or replaced.
  engine::PreferenceStore* preferences = nullptr;
};

// The last value read or written through AppHelper, per key.
struct PreferenceCache {
  // The transparent comparison lets find take a string_view without building a std::string for
  // each lookup.
  std::map<std::string, std::variant<std::string, int>, std::less<>> hashtable;
};

// Saves asked for during a frame, written once at its end.
struct PendingSave {
  bool pending = false;
  engine::Subscription endOfFrame;
  // A store that cannot be written is said once, not at every save.
  bool failureReported = false;
};

Services& GetServices() { return engine::Context::Current().Slot<Services>(); }
PreferenceCache& Cache() { return engine::Context::Current().Slot<PreferenceCache>(); }
PendingSave& Saves() { return engine::Context::Current().Slot<PendingSave>(); }

// Writing the whole store is a file write and a sync: a burst of writes in
// one frame (a page can raise thousands) shares one save at the frame's end.
// Outside a frame, and once the frame's end has begun, the save is at once.
void RequestSave() {
  engine::Context& context = engine::Context::Current();
  const engine::FramePhase phase = context.Phase();
  // During EndOfFrame the subscriber below may already have run, so a save left pending then could
  // wait for another frame.
  if (phase == engine::FramePhase::Idle || phase == engine::FramePhase::EndOfFrame) {
    AppHelper::Flush();
    return;
  }
  PendingSave& saves = Saves();
  saves.pending = true;
  // Subscribed on the first deferred save and kept afterwards; later frames only set the flag. A
  // thousand requests in one frame therefore still give one handler and one Flush.
  if (!saves.endOfFrame) {
    saves.endOfFrame = context.OnEndFrame.Add([] {
      PendingSave& s = Saves();
      // The handler stays subscribed, so it also runs in frames where nobody asked for a save, or
      // where a direct Flush already did the work.
      if (!s.pending) return;
      s.pending = false;
      AppHelper::Flush();
    });
  }
}

// Keys from the page go into reports shortened: they are the page's text.
std::string ShortKey(std::string_view key) {
  constexpr std::size_t MAX = 64;
  // The limit counts bytes: a key of 64 is returned whole, one of 65 becomes its first 64 plus
  // "...".
  if (key.size() <= MAX) return std::string(key);
  return std::string(key.substr(0, MAX)) + "...";
}

}  // namespace

void AppHelper::AttachPreferences(engine::PreferenceStore* preferences) {
  GetServices().preferences = preferences;
  // A new store holds other values than the ones remembered.
  Cache().hashtable.clear();
}

engine::Application& AppHelper::App() {
  engine::Application* app = PlatformAccess::GetApplication();
  if (!app) throw engine::Error(engine::ErrorKind::InvalidOperation, "no application is attached");
  return *app;
}

engine::PreferenceStore& AppHelper::Preferences() {
  // An attached store (tests) wins; otherwise the context's own.
  if (engine::PreferenceStore* store = GetServices().preferences) return *store;
  return engine::Context::Current().Preferences();
}

bool AppHelper::HasApp() { return PlatformAccess::GetApplication() != nullptr; }
bool AppHelper::HasPreferences() { return GetServices().preferences != nullptr || engine::Context::TryCurrent() != nullptr; }

std::string AppHelper::GetStringKey(std::string_view key, std::string_view def) {
  auto& table = Cache().hashtable;
  if (auto it = table.find(key); it != table.end()) {
    // A cached value of the other kind answers with the default at once, without asking the store.
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return std::string(def);
  }
  engine::PreferenceStore& store = Preferences();
  // The type is checked before the read so that a missing key or a number returns the default
  // without being cached. Caching it would turn one caller's default into the answer for the next
  // caller, who may pass another.
  if (store.TypeOf(key) != engine::PreferenceType::String) return std::string(def);
  std::string value = store.GetString(key, def);
  table.emplace(std::string(key), value);
  return value;
}

int AppHelper::GetIntKey(std::string_view key, int def) {
  auto& table = Cache().hashtable;
  if (auto it = table.find(key); it != table.end()) {
    if (const auto* number = std::get_if<int>(&it->second)) return *number;
    return def;
  }
  engine::PreferenceStore& store = Preferences();
  // Same rule as for texts: only a value really stored as an integer reaches the cache.
  if (store.TypeOf(key) != engine::PreferenceType::Int) return def;
  const int value = store.GetInt(key, def);
  table.emplace(std::string(key), value);
  return value;
}

void AppHelper::UpdateStringKey(std::string_view key, std::string_view value, bool save) {
  if (key.empty()) return;
  auto& table = Cache().hashtable;
  auto it = table.find(key);
  if (it != table.end()) {
    // Only the cache is compared, so the first write of a key goes to the store even if the store
    // already holds that value. An equal value ends the call here, before any save request. A
    // cached integer never counts as equal to a text.
    if (const auto* text = std::get_if<std::string>(&it->second); text && *text == value) return;
  }
  // The store first: when it refuses the value, the cache keeps what the store holds.
  Preferences().SetString(key, value);
  // The iterator from the lookup above is reused, so nothing between the two may erase this key
  // from the cache. The assignment also replaces a value of the other kind.
  if (it != table.end()) {
    it->second = std::string(value);
  } else {
    table.emplace(std::string(key), std::string(value));
  }
  if (save) RequestSave();
}

// Follows UpdateStringKey step by step, including store before cache, but has no check for an
// empty key.
void AppHelper::UpdateIntKey(std::string_view key, int value, bool save) {
  auto& table = Cache().hashtable;
  auto it = table.find(key);
  if (it != table.end()) {
    if (const auto* number = std::get_if<int>(&it->second); number && *number == value) return;
  }
  Preferences().SetInt(key, value);
  if (it != table.end()) {
    it->second = value;
  } else {
    table.emplace(std::string(key), value);
  }
  if (save) RequestSave();
}

void AppHelper::RemoveKey(std::string_view key, bool save) {
  // Forgetting first means that if the delete throws, the next read asks the store again.
  ForgetCached(key);
  Preferences().DeleteKey(key);
  if (save) RequestSave();
}

bool AppHelper::Flush() {
  PendingSave& saves = Saves();
  // Cleared before the attempt, so a direct Flush during a frame also settles the save waiting for
  // its end. After a failure it stays cleared: the next attempt comes with the next save request
  // or Flush.
  saves.pending = false;
  try {
    Preferences().Save();
    // A success arms the report again, so a later run of failures is logged once more.
    saves.failureReported = false;
    return true;
  } catch (const engine::FileError& e) {
    // The values stay in memory and the run goes on; the next save tries again.
    if (!saves.failureReported) {
      saves.failureReported = true;
      // The system's reason only: the path names the user's data folder.
      const std::string reason = e.Code() ? e.Code().message() : std::string("file error");
      Logger::LogException("preferences not saved: " + reason, true);
    }
    return false;
  }
}

void AppHelper::ForgetCached(std::string_view key) {
  auto& table = Cache().hashtable;
  if (auto it = table.find(key); it != table.end()) table.erase(it);
}

bool AppHelper::IsClientOwnedKey(std::string_view key) {
  // Whole keys are compared exactly, so "settings2" is free for the page, while the last test
  // covers any key with that prefix, the bare prefix included.
  return key == SETTINGS_KEY || key == SAVED_ACCOUNT_KEY || key == SAVED_CHANNEL_KEY || key == UI_LAST_BRANCH_KEY ||
         key.starts_with(UI_LAST_VERSION_PREFIX);
}

bool AppHelper::UpdatePageStringKey(std::string_view key, std::string_view value, bool save) {
  if (IsClientOwnedKey(key)) {
    Logger::LogException("page write refused: the preference key \"" + ShortKey(key) + "\" belongs to the client",
                         true);
    return false;
  }
  // True means the key was allowed, not that something was written: an empty key or an unchanged
  // value also ends in true.
  UpdateStringKey(key, value, save);
  return true;
}

int AppHelper::ConvertToFPS(int option) {
  switch (option) {
    case 1:
      return 25;
    case 2:
      return 30;
    case 3:
      return 45;
    case 4:
      return 60;
    case 5:
      return 144;
    default:
      return -1;
  }
}

// Results count from 0, whereas ConvertToFPS takes options from 1: 60 gives 3 here, and option 4
// gives 60 there. An unlisted rate such as 50 is treated like 60.
int AppHelper::ConvertFromFPS(int fps) {
  switch (fps) {
    case 25:
      return 0;
    case 30:
      return 1;
    case 45:
      return 2;
    case 60:
      return 3;
    case 144:
      return 4;
    case -1:
      return 5;
    default:
      return 3;
  }
}

std::string AppHelper::GetPlatform(bool /*isBundleGenerator*/) { return "android"; }

void AppHelper::OpenURL(std::string_view url) { App().OpenUrl(url); }

void AppHelper::Quit() { App().Quit(); }

bool AppHelper::IsArg(std::string_view name) {
  for (const std::string& argument : App().Arguments()) {
    // The whole argument must match; a name followed by "=value" does not count.
    if (argument == name) return true;
  }
  return false;
}

std::string AppHelper::CheckMD5(const std::string& filename) {
  // Checked up front because on some systems a stream opens a directory without complaint and
  // fails only when read.
  if (!engine::Files::IsFile(filename)) {
    throw engine::FileError("not a readable file", filename,
                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::ifstream file(filename, std::ios::binary);
  if (!file) {
    throw engine::FileError("cannot open the file", filename, std::error_code(errno, std::generic_category()));
  }
  // The smart pointer frees the digest context on the throwing paths too.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  std::vector<char> buffer(64 * 1024);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the end and fail flags, yet its bytes still
    // count. A file of 70000 bytes gives 65536, then 4464, and then the loop ends.
    const std::streamsize got = file.gcount();
    if (got > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  // Reaching the end also sets the fail flag, so only bad() tells a read error from a normal
  // finish.
  if (file.bad()) throw engine::FileError("cannot read the file", filename);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return engine::HexLower(std::span<const std::uint8_t>(digest, length));
}
