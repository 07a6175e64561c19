#pragma once
// BundlePaths: where the content store keeps its files, under the
// application's persistent data folder:
//
//   Content/bundles/<platform>/<hash>.bundle   verified bundle files
//   Content/temp/<hash>.tmp                    downloads in progress
//   Content/locks/<key>.lock                   lock files (hash or bundle id)
//   Content/metadata/remote_manifest_cache.json
//   Content/metadata/local_bundle_index.json
//
// Every path is computed anew on each call. Hashes must be 64 hexadecimal
// characters and go into the name as given (no change of case); lock keys
// go through PathSegment::FromName, which keeps the usual bundle ids and
// hashes unchanged. Bad hashes and empty keys throw engine::Error (Argument).
//
// Main thread only (the data folder comes from the current context).

#include <string>
#include <string_view>

class BundlePaths {
 public:
  static constexpr std::string_view ROOT_FOLDER = "Content";
  static constexpr std::string_view BUNDLES_FOLDER = "bundles";
  static constexpr std::string_view TEMP_FOLDER = "temp";
  static constexpr std::string_view LOCKS_FOLDER = "locks";
  static constexpr std::string_view METADATA_FOLDER = "metadata";
  static constexpr std::string_view BUNDLE_EXTENSION = ".bundle";
  static constexpr std::string_view TEMP_EXTENSION = ".tmp";
  static constexpr std::string_view LOCK_EXTENSION = ".lock";
  static constexpr std::string_view MANIFEST_CACHE_FILE = "remote_manifest_cache.json";
  static constexpr std::string_view LOCAL_INDEX_FILE = "local_bundle_index.json";

  static std::string Root();
  static std::string PlatformRoot();
  static std::string TempRoot();
  static std::string LocksRoot();
  static std::string MetadataRoot();

  // Creates Root, PlatformRoot, TempRoot, LocksRoot and MetadataRoot in that
  // order; existing folders are left as they are.
  static void EnsureDirectories();

  static std::string GetBundleFilePath(std::string_view hash);
  static std::string GetTempFilePath(std::string_view hash);
  static std::string GetLockFilePath(std::string_view key);
  static std::string GetLocalIndexPath();
  static std::string GetManifestCachePath();

  // "macos", "windows", "ios", "android", "linux" by the platform the client
  // runs on; any other platform's name in lower case.
  static std::string GetPlatformFolderName();
  // The same for a platform name as the application reports it
  // ("Android", "IPhonePlayer", "OSXEditor", ...).
  static std::string PlatformFolderNameOf(std::string_view platformName);
};
