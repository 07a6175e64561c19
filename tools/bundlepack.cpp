// bundlepack: turns a folder holding a bundle.json into a bundle.
//
//   bundlepack <folder> <output file>
//
// Every "entry" the index names (assets and scenes) is read from the folder
// and stored under that name; the index itself is written as given. Entry
// names must be safe relative names and the files regular files inside the
// folder (links are refused), so a fixture folder cannot pull in anything
// from outside it. The result is checked by opening it before it is written.

#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle.h"
#include "engine/assets/bundle_writer.h"
#include "engine/io/files.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

void AddEntryFile(engine::BundleWriter& writer, const fs::path& folder, const std::string& entry,
                  std::set<std::string>& added) {
  if (added.count(entry)) return;
  if (!engine::IsSafeEntryName(entry) || entry.back() == '/') throw std::runtime_error("unsafe entry name '" + entry + "'");
  const fs::path file = folder / fs::path(entry);
  // Every step below the folder must be a real folder or file, never a link.
  fs::path walk = folder;
  for (const auto& part : fs::path(entry)) {
    walk /= part;
    if (fs::is_symlink(fs::symlink_status(walk))) throw std::runtime_error("entry '" + entry + "' goes through a link");
  }
  if (!fs::is_regular_file(fs::symlink_status(file))) throw std::runtime_error("entry '" + entry + "' is not a file");
  writer.AddEntry(entry, engine::Files::ReadBytes(file));
  added.insert(entry);
}

int Pack(const fs::path& folder, const fs::path& output) {
  const json index = json::parse(engine::Files::ReadText(folder / engine::AssetBundle::INDEX_ENTRY, 16u << 20));
  if (!index.is_object()) throw std::runtime_error("bundle.json is not an object");
  std::string name;
  if (index.contains("name") && index["name"].is_string()) name = index["name"].get<std::string>();
  engine::BundleWriter writer(name);
  std::set<std::string> added;
  if (index.contains("assets")) {
    for (const auto& record : index["assets"]) {
      if (record.is_object() && record.contains("entry") && record["entry"].is_string()) {
        AddEntryFile(writer, folder, record["entry"].get<std::string>(), added);
      }
      writer.AddAssetRecord(record);
    }
  }
  if (index.contains("scenes")) {
    for (const auto& record : index["scenes"]) {
      if (!record.is_object() || !record.contains("path") || !record.contains("entry")) {
        throw std::runtime_error("a scene record needs a \"path\" and an \"entry\"");
      }
      const std::string entry = record["entry"].get<std::string>();
      AddEntryFile(writer, folder, entry, added);
      writer.AddSceneRecord(record["path"].get<std::string>(), entry);
    }
  }
  if (output.has_parent_path()) engine::Files::CreateFolders(output.parent_path());
  writer.WriteToFile(output);  // checks the bundle by opening it first
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bundlepack <folder with bundle.json> <output file>\n";
    return 2;
  }
  try {
    return Pack(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "bundlepack: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
}
