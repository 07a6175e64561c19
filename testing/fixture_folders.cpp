/*
 * Turns folders on disk into archives in memory. PackBundleFolder is driven by the index: it reads
 * only the files that records name, through EntryFile, and finally loads the result to prove it
 * opens. ReadFolderFiles is driven by the folder: it takes everything it finds and throws on what
 * is neither a directory nor a regular file. Both check the starting folder themselves, since
 * EntryFile tests only the steps below it.
 */
#include "testing/fixture_folders.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle.h"
#include "engine/assets/bundle_writer.h"
#include "engine/io/files.h"
#include "testing/loopback/fake_patch_server.h"

namespace testkit {

namespace fs = std::filesystem;

namespace {

// The entry's file below the folder; every step must be a real folder or
// file, never a link.
fs::path EntryFile(const fs::path& folder, const std::string& entry) {
  if (!engine::IsSafeEntryName(entry) || entry.back() == '/') throw std::runtime_error("unsafe entry name '" + entry + "'");
  fs::path walk = folder;
  // Testing each step matters, because a check of the full path alone would follow a linked folder
  // in the middle. For Textures/Idle.png, Textures is tested first, then the file.
  for (const auto& part : fs::path(entry)) {
    walk /= part;
    if (fs::is_symlink(fs::symlink_status(walk))) throw std::runtime_error("entry '" + entry + "' goes through a link");
  }
  // A missing file also ends here, as its status is "not found" and does not throw.
  if (!fs::is_regular_file(fs::symlink_status(walk))) throw std::runtime_error("entry '" + entry + "' is not a file");
  return walk;
}

void AddEntryFile(engine::BundleWriter& writer, const fs::path& folder, const std::string& entry,
                  std::set<std::string>& added) {
  // Several records may share one entry; it is read and stored once.
  if (added.count(entry)) return;
  writer.AddEntry(entry, engine::Files::ReadBytes(EntryFile(folder, entry)));
  added.insert(entry);
}

// `where` only names the record in the error message.
std::string TextOf(const nlohmann::json& record, const char* name, const std::string& where) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) throw std::runtime_error(where + " needs a text \"" + name + "\"");
  return it->get<std::string>();
}

}  // namespace

std::vector<std::uint8_t> PackBundleFolder(const fs::path& folder) {
  if (fs::is_symlink(fs::symlink_status(folder)) || !fs::is_directory(folder))
    throw std::runtime_error(folder.string() + " is not a folder");
  const fs::path indexFile = EntryFile(folder, std::string(engine::AssetBundle::INDEX_ENTRY));
  nlohmann::json index;
  try {
    // The index may be at most 16 MiB (16u << 20 bytes). Only JSON errors are reworded below; a
    // failed read passes through unchanged.
    index = nlohmann::json::parse(engine::Files::ReadText(indexFile, 16u << 20));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(indexFile.string() + ": not JSON: " + e.what());
  }
  if (!index.is_object()) throw std::runtime_error(indexFile.string() + " is not an object");
  std::string name;
  // A missing name, or one that is not text, leaves the bundle's name empty and is no error here.
  if (auto it = index.find("name"); it != index.end() && it->is_string()) name = it->get<std::string>();
  engine::BundleWriter writer(name);
  std::set<std::string> added;
  if (auto assets = index.find("assets"); assets != index.end()) {
    if (!assets->is_array()) throw std::runtime_error("\"assets\" must be a list");
    for (const auto& record : *assets) {
      // Records without an entry, such as sprites cut from a texture, bring no file. A record that
      // is not an object is handed on as it is, for the writer or the final load to judge.
      if (record.is_object() && record.contains("entry")) AddEntryFile(writer, folder, TextOf(record, "entry", "an asset"), added);
      writer.AddAssetRecord(record);
    }
  }
  if (auto scenes = index.find("scenes"); scenes != index.end()) {
    if (!scenes->is_array()) throw std::runtime_error("\"scenes\" must be a list");
    for (const auto& record : *scenes) {
      // Stricter than for assets: a scene must be an object with both an entry and a path, because
      // the writer takes the two separately.
      if (!record.is_object()) throw std::runtime_error("a scene record must be an object");
      const std::string entry = TextOf(record, "entry", "a scene record");
      AddEntryFile(writer, folder, entry, added);
      writer.AddSceneRecord(TextOf(record, "path", "a scene record"), entry);
    }
  }
  std::vector<std::uint8_t> bytes = writer.ToBytes();
  // Refuses what the client would refuse, here rather than on the client.
  engine::AssetBundle::LoadFromMemory(bytes);
  return bytes;
}

std::vector<std::pair<std::string, std::string>> ReadFolderFiles(const fs::path& folder, std::uint64_t maxTotalBytes) {
  if (fs::is_symlink(fs::symlink_status(folder)) || !fs::is_directory(folder))
    throw std::runtime_error(folder.string() + " is not a folder");
  std::vector<std::pair<std::string, std::string>> files;
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // The status of the link itself is needed here; following it would make a linked file look
    // regular.
    const fs::file_status status = it->symlink_status();
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (fs::is_symlink(status)) throw std::runtime_error(name + " is a link");
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) throw std::runtime_error(name + " is not a regular file");
    // Sizes are summed before the file is read, so an oversized folder fails without loading the
    // file that crosses the limit. A total equal to the limit passes.
    total += it->file_size();
    if (total > maxTotalBytes) throw std::runtime_error(folder.string() + " holds more than the limit");
    files.emplace_back(name, engine::Files::ReadText(it->path(), maxTotalBytes));
  }
  // Directory order is unspecified; sorting gives the same list for the same files on every run.
  std::sort(files.begin(), files.end());
  return files;
}

// The default total limit of 256 MiB applies.
std::string PatchArchiveOfFolder(const fs::path& folder) { return loopback::PatchArchive::Files(ReadFolderFiles(folder)); }

}  // namespace testkit
