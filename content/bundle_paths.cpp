/*
 * Builds the content store's paths from the application's persistent data folder and platform
 * name. Hashes, lock keys and unlisted platform names pass through PathSegment before they become
 * part of a path. The getters only compute strings; EnsureDirectories is what creates the folders.
 */
#include "content/bundle_paths.h"

#include <cctype>
#include <filesystem>

#include "content/path_segment.h"
#include "core/config/platform_access.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/io/files.h"

namespace {

// The application set in PlatformAccess wins over the engine context's. The data folder and the
// platform name both come through here, so they describe the same application.
engine::Application& CurrentApplication() {
  if (engine::Application* app = PlatformAccess::GetApplication()) return *app;
  return engine::Context::Current().App();
}

std::filesystem::path RootPath() {
  return CurrentApplication().PersistentDataFolder() / std::string(BundlePaths::ROOT_FOLDER);
}

std::string Join(const std::filesystem::path& folder, std::string_view name) {
  return (folder / std::string(name)).string();
}

}  // namespace

std::string BundlePaths::Root() { return RootPath().string(); }

std::string BundlePaths::PlatformRoot() {
  return (RootPath() / std::string(BUNDLES_FOLDER) / GetPlatformFolderName()).string();
}

std::string BundlePaths::TempRoot() { return Join(RootPath(), TEMP_FOLDER); }
std::string BundlePaths::LocksRoot() { return Join(RootPath(), LOCKS_FOLDER); }
std::string BundlePaths::MetadataRoot() { return Join(RootPath(), METADATA_FOLDER); }

void BundlePaths::EnsureDirectories() {
  for (const std::string& folder : {Root(), PlatformRoot(), TempRoot(), LocksRoot(), MetadataRoot()}) {
    engine::Files::CreateFolders(folder);
  }
}

std::string BundlePaths::GetBundleFilePath(std::string_view hash) {
  return Join(PlatformRoot(), PathSegment::CheckHash(hash) + std::string(BUNDLE_EXTENSION));
}

std::string BundlePaths::GetTempFilePath(std::string_view hash) {
  return Join(TempRoot(), PathSegment::CheckHash(hash) + std::string(TEMP_EXTENSION));
}

// Uses FromName rather than CheckHash because a lock key may be a bundle id, which would fail the
// hash check.
std::string BundlePaths::GetLockFilePath(std::string_view key) {
  return Join(LocksRoot(), PathSegment::FromName(key) + std::string(LOCK_EXTENSION));
}

std::string BundlePaths::GetLocalIndexPath() { return Join(MetadataRoot(), LOCAL_INDEX_FILE); }
std::string BundlePaths::GetManifestCachePath() { return Join(MetadataRoot(), MANIFEST_CACHE_FILE); }

std::string BundlePaths::GetPlatformFolderName() { return PlatformFolderNameOf(CurrentApplication().PlatformName()); }

// Editor and player share a folder: "OSXEditor" and "OSXPlayer" both give "macos". An unlisted
// "WebGLPlayer" is lowered to "webglplayer", and an empty name becomes "unknown" because FromName
// throws on an empty one.
std::string BundlePaths::PlatformFolderNameOf(std::string_view platformName) {
  if (platformName == "OSXPlayer" || platformName == "OSXEditor") return "macos";
  if (platformName == "WindowsPlayer" || platformName == "WindowsEditor") return "windows";
  if (platformName == "IPhonePlayer") return "ios";
  if (platformName == "Android") return "android";
  if (platformName == "LinuxPlayer" || platformName == "LinuxEditor") return "linux";
  std::string lower(platformName);
  // The cast to unsigned char is required: std::tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name comes from configuration: it still has to be one safe segment.
  return PathSegment::FromName(lower.empty() ? "unknown" : lower);
}
