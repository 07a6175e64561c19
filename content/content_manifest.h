#pragma once
// The two JSON records of the content store: the manifest the content host
// publishes (ContentManifest with its BundleEntry rows) and the local index
// of the bundles kept on the device (LocalBundleIndex with its
// LocalBundleRecord rows). ContentManifestJson reads and writes them.

#include <cstdint>
#include <string>
#include <vector>

struct BundleEntry {
  // The bundle id that callers use.
  std::string Id;
  // SHA-256 of the bundle file as hexadecimal text; compared without regard to case.
  std::string Hash;
  // Carried along; the store does not check it.
  std::uint32_t Crc = 0;
  // Used only as the recorded size when the file itself is missing.
  std::int64_t Size = 0;
  std::string Url;
  // Ids of the bundles this one needs.
  std::vector<std::string> Dependencies;

  bool operator==(const BundleEntry&) const = default;
};

struct ContentManifest {
  std::string Version;
  std::vector<BundleEntry> Bundles;

  bool operator==(const ContentManifest&) const = default;
};

struct LocalBundleRecord {
  std::string Id;
  std::string Hash;
  // Full path of the bundle file.
  std::string Path;
  // The file's length when the record was made, or the entry's size when
  // the file did not exist then.
  std::int64_t Size = 0;
  // UTC time of the last update: "2026-12-27T15:04:05.1234567Z".
  std::string LastWriteUtc;

  bool operator==(const LocalBundleRecord&) const = default;
};

struct LocalBundleIndex {
  // Written sorted by Id in ordinal order.
  std::vector<LocalBundleRecord> Bundles;

  bool operator==(const LocalBundleIndex&) const = default;
};
