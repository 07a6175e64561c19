#pragma once
// Fixtures made from folders on disk, for the devserver and end-to-end
// tests: a bundle packed from a folder holding a bundle.json, and a UI patch
// archive holding every regular file of a folder.
//
// Both read only regular files strictly inside the folder: entry names must
// be safe relative names, and a link anywhere on the way is refused, so a
// fixture folder cannot pull in anything from outside it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// Every entry the folder's bundle.json names (assets and scenes) is read
// from the folder and stored under that name; the index is written as
// given. The bundle is checked by opening it. Throws std::runtime_error
// naming the entry that is wrong.
std::vector<std::uint8_t> PackBundleFolder(const std::filesystem::path& folder);

// The regular files below the folder as (relative name with "/", content),
// sorted by name. Links are refused; empty folders are left out.
std::vector<std::pair<std::string, std::string>> ReadFolderFiles(const std::filesystem::path& folder,
                                                                 std::uint64_t maxTotalBytes = 256u << 20);

// A zip archive of ReadFolderFiles(folder), as the UI patch server serves it.
std::string PatchArchiveOfFolder(const std::filesystem::path& folder);

}  // namespace testkit
