#pragma once
// AppHelper: the client's cached access to the preference store, the guard
// that keeps the page away from the client's own preference keys, and small
// application conveniences (frame-rate options, browser, quit, arguments,
// file digests).
//
// The cache remembers the last value read or written through it per key, a
// text or an integer. A read of the other kind (cached or stored) gives the
// caller's default, as the store itself does, and never throws: the page
// chooses the keys it reads, so a wrong kind is outside input, not a
// programming error.
//
// The preference store of the run is reached through Preferences(); the
// program (or a test) attaches it with AttachPreferences until the context
// carries it itself. The application comes from PlatformAccess.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {
class Application;
class PreferenceStore;
}  // namespace engine

class AppHelper {
 public:
  // ---- services of the run ----
  // Null detaches. The store must outlive its use; attaching another one
  // empties the cache.
  static void AttachPreferences(engine::PreferenceStore* preferences);
  // Throw invalid-operation when nothing is attached.
  static engine::Application& App();
  static engine::PreferenceStore& Preferences();
  static bool HasApp();
  static bool HasPreferences();

  // ---- preferences through the cache ----
  // The cached value; otherwise the stored value, which is then cached;
  // otherwise `def` (not cached). A value of the other kind gives `def`.
  static std::string GetStringKey(std::string_view key, std::string_view def);
  static int GetIntKey(std::string_view key, int def);
  // Writes unless the cache already holds an equal value of the same kind; a
  // cached value of the other kind is dropped first. `save` also writes the
  // store to disk: during a frame once, at the end of that frame, however
  // many saves the frame asked for; outside a frame at once. UpdateStringKey
  // ignores an empty key. A value the store refuses (engine::PreferenceError)
  // leaves store and cache as they were and reaches the caller.
  static void UpdateStringKey(std::string_view key, std::string_view value, bool save);
  static void UpdateIntKey(std::string_view key, int value, bool save);
  // Drops the key from the cache and the store; `save` writes to disk (as above).
  static void RemoveKey(std::string_view key, bool save);
  // Writes the store to disk now. A failed write is reported, once until a
  // write works again, with the system's reason and without the path; the
  // values stay in memory and go out with the next write. The result says
  // whether it worked.
  static bool Flush();
  // Forgets the cached value of a key that was written around the cache.
  static void ForgetCached(std::string_view key);

  // ---- the page's keys ----
  static constexpr std::string_view SETTINGS_KEY = "settings";
  static constexpr std::string_view SAVED_ACCOUNT_KEY = "saved_account";
  static constexpr std::string_view SAVED_CHANNEL_KEY = "saved_channel";
  static constexpr std::string_view UI_LAST_BRANCH_KEY = "ui_last_branch";
  static constexpr std::string_view UI_LAST_VERSION_PREFIX = "ui_last_version_";
  // True for the keys the client keeps for itself ("settings",
  // "saved_account", "saved_channel", "ui_last_branch" and every key that
  // starts with "ui_last_version_"): the page may not write them.
  static bool IsClientOwnedKey(std::string_view key);
  // A write the page asked for: refused and reported for a client-owned key
  // (false), otherwise UpdateStringKey (true).
  static bool UpdatePageStringKey(std::string_view key, std::string_view value, bool save);

  // ---- application ----
  // Options 1 to 5 give 25, 30, 45, 60 or 144 frames a second; anything else
  // -1, the platform's default.
  static int ConvertToFPS(int option);
  // 25, 30, 45, 60, 144 and -1 give the option indexes 0 to 5; anything else 3.
  static int ConvertFromFPS(int fps);
  static std::string GetPlatform(bool isBundleGenerator);
  // Opens an http or https address in the system browser; others are refused.
  static void OpenURL(std::string_view url);
  static void Quit();
  // Whether one of the process's command-line arguments equals `name`.
  static bool IsArg(std::string_view name);
  // MD5 of the file's bytes as 32 lower-case hexadecimal digits. Throws
  // engine::FileError when the file cannot be read.
  static std::string CheckMD5(const std::string& filename);
};
