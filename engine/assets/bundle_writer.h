#pragma once
// Writes bundles: archive entries plus the index, checked by the same rules
// the reader applies, so a bundle that writes also opens. Used by the
// packer of the build and by test fixtures.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle.h"

namespace engine {

namespace detail {
// A zip archive of the given entries, in order, names taken as they are.
std::vector<std::uint8_t> WriteZipArchive(
    const std::vector<std::pair<std::string, std::span<const std::uint8_t>>>& entries, bool store);
}  // namespace detail

class BundleWriter {
 public:
  BundleWriter() = default;
  explicit BundleWriter(std::string name) : _name(std::move(name)) {}

  // Raw archive entry. Argument error for an unsafe or repeated entry name.
  BundleWriter& AddEntry(std::string entry, std::span<const std::uint8_t> bytes);
  BundleWriter& AddEntry(std::string entry, std::string_view text);
  bool HasEntry(std::string_view entry) const;
  // One index record (see bundle.h); "kind" and "name" are required.
  // Argument error for the same kind and name twice.
  BundleWriter& AddAssetRecord(nlohmann::json record);
  BundleWriter& AddSceneRecord(std::string path, std::string entry);
  // Stores entries uncompressed (large fixtures build faster).
  BundleWriter& SetStoreUncompressed(bool store) {
    _store = store;
    return *this;
  }

  // The index as it will be written.
  nlohmann::json Index() const;
  // The archive bytes, with "bundle.json" first.
  std::vector<std::uint8_t> ToBytes() const;
  // Written atomically (temporary file, rename).
  void WriteToFile(const std::filesystem::path& path) const;

 private:
  std::string _name;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> _entries;
  std::vector<std::string> _entryOrder;
  std::vector<nlohmann::json> _assets;
  std::vector<nlohmann::json> _scenes;
  bool _store = false;
};

}  // namespace engine
