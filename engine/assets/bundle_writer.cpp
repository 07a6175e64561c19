/*
 * Collects archive entries and index records in memory and turns them into one zip archive. The
 * Add methods check their input at once and throw, so a refused entry or asset record leaves the
 * writer as it was. Nothing is compressed or written until ToBytes, which builds the index from
 * the records, puts it ahead of the entries and hands views of both to WriteZipArchive.
 * WriteToFile saves that same result. Both are const, so a writer can be added to and written
 * again.
 */
#include "engine/assets/bundle_writer.h"

#include <zip.h>

#include <cstdio>

#include "engine/base/error.h"
#include "engine/io/files.h"

namespace engine {

using json = nlohmann::json;

namespace detail {
std::vector<std::uint8_t> WriteZipArchive(
    const std::vector<std::pair<std::string, std::span<const std::uint8_t>>>& entries, bool store) {
  // This error object serves only until the archive is open; from then on the zip handle carries
  // its own error, which the fail lambda reads.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!target) {
    zip_error_fini(&error);
    throw Error(ErrorKind::InvalidOperation, "zip: cannot make a memory buffer");
  }
  zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!zip) {
    // A failed open does not take over the source, so it is still ours to free. The reason is
    // copied before zip_error_fini, which releases the text it points to.
    zip_source_free(target);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error(ErrorKind::InvalidOperation, "zip: " + reason);
  }
  zip_error_fini(&error);
  // The open archive owns one reference and zip_close drops it. This second reference keeps the
  // finished bytes alive, and every path below must release it once.
  zip_source_keep(target);  // read back after zip_close
  // The message has to be copied first, because zip_discard destroys the handle that holds it. The
  // discard releases the archive's reference to the target, the free releases ours.
  auto fail = [&](const std::string& what) {
    std::string reason = zip_strerror(zip);
    zip_discard(zip);
    zip_source_free(target);
    throw Error(ErrorKind::InvalidOperation, "zip: " + what + ": " + reason);
  };
  for (const auto& [name, bytes] : entries) {
    // The final 0 means libzip neither copies nor frees the bytes. It reads them during zip_close,
    // so the caller's spans must stay valid until this function returns.
    zip_source_t* source = zip_source_buffer(zip, bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0);
    if (!source) fail("entry '" + name + "'");
    zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // Only a successful zip_file_add takes ownership of the source. It also fails for a name
      // already in the archive, as no overwrite flag is given.
      zip_source_free(source);
      fail("entry '" + name + "'");
    }
    if (store && zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      fail("entry '" + name + "'");
    }
  }
  // A failed close leaves the handle open, so fail may still discard it. After a successful close
  // the handle is gone, and later errors must not go through fail.
  if (zip_close(zip) != 0) fail("close");
  std::vector<std::uint8_t> out;
  if (zip_source_open(target) != 0) {
    zip_source_free(target);
    throw Error(ErrorKind::InvalidOperation, "zip: cannot read the archive back");
  }
  zip_source_seek(target, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    zip_int64_t got = zip_source_read(target, out.data(), out.size());
    // A short read empties the buffer, which the check after the clean-up turns into an error;
    // throwing here would leak the source.
    if (got != size) out.clear();
  }
  zip_source_close(target);
  zip_source_free(target);
  if (size > 0 && out.empty()) throw Error(ErrorKind::InvalidOperation, "zip: cannot read the archive back");
  return out;
}
}  // namespace detail

BundleWriter& BundleWriter::AddEntry(std::string entry, std::span<const std::uint8_t> bytes) {
  if (!IsSafeEntryName(entry) || entry.back() == '/') {
    throw Error(ErrorKind::Argument, "bundle writer: unsafe entry name '" + entry + "'");
  }
  if (entry == AssetBundle::INDEX_ENTRY) throw Error(ErrorKind::Argument, "bundle writer: bundle.json is written by the writer");
  if (_entries.count(entry)) throw Error(ErrorKind::Argument, "bundle writer: entry '" + entry + "' added twice");
  // The map sorts by name, so this list is what keeps the order of the calls. It takes its copy
  // before the name is moved into the map.
  _entryOrder.push_back(entry);
  _entries.emplace(std::move(entry), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return *this;
}

BundleWriter& BundleWriter::AddEntry(std::string entry, std::string_view text) {
  return AddEntry(std::move(entry),
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool BundleWriter::HasEntry(std::string_view entry) const { return _entries.find(entry) != _entries.end(); }

BundleWriter& BundleWriter::AddAssetRecord(json record) {
  if (!record.is_object() || !record.contains("kind") || !record["kind"].is_string() || !record.contains("name") ||
      !record["name"].is_string()) {
    throw Error(ErrorKind::Argument, "bundle writer: an asset record needs a \"kind\" and a \"name\"");
  }
  // Kind and name together form the key: two kinds may share the name "a", but the same pair is
  // refused.
  for (const auto& other : _assets) {
    if (other["kind"] == record["kind"] && other["name"] == record["name"]) {
      throw Error(ErrorKind::Argument, "bundle writer: " + record["kind"].get<std::string>() + " '" +
                                           record["name"].get<std::string>() + "' added twice");
    }
  }
  _assets.push_back(std::move(record));
  return *this;
}

BundleWriter& BundleWriter::AddSceneRecord(std::string path, std::string entry) {
  _scenes.push_back(json{{"path", std::move(path)}, {"entry", std::move(entry)}});
  return *this;
}

json BundleWriter::Index() const {
  json index = json::object();
  index["format"] = AssetBundle::FORMAT;
  // An unnamed bundle has no "name" key at all, whereas "assets" and "scenes" are present even
  // when empty.
  if (!_name.empty()) index["name"] = _name;
  index["assets"] = json::array();
  for (const auto& a : _assets) index["assets"].push_back(a);
  index["scenes"] = json::array();
  for (const auto& s : _scenes) index["scenes"].push_back(s);
  return index;
}

std::vector<std::uint8_t> BundleWriter::ToBytes() const {
  // Must outlive the WriteZipArchive call, since the first entry is only a view of this string.
  const std::string index = Index().dump(1);
  std::vector<std::pair<std::string, std::span<const std::uint8_t>>> entries;
  entries.emplace_back(AssetBundle::INDEX_ENTRY,
                       std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(index.data()), index.size()));
  for (const auto& name : _entryOrder) entries.emplace_back(name, _entries.find(name)->second);
  std::vector<std::uint8_t> bytes = detail::WriteZipArchive(entries, _store);
  // What we write must open: the reader's checks apply here too.
  AssetBundle::LoadFromMemory(bytes);
  return bytes;
}

void BundleWriter::WriteToFile(const std::filesystem::path& path) const {
  // ToBytes runs to its end before the file call starts, so a bundle that fails its checks never
  // touches the path.
  Files::WriteBytesAtomic(path, ToBytes());
}

}  // namespace engine
