/*
 * Opens a zip archive as an asset bundle and turns its entries into engine objects on demand.
 * Opening holds the zip directory against the limits and then checks bundle.json record by record,
 * so that decoding can read the stored records without testing their types again. A load runs
 * through Find, Cached, Decode and Keep, and later loads of the same kind and name share the kept
 * object until Unload. _mutex guards the archive handle, the loaded objects and the unloaded flag;
 * it is not held across Decode, which loads other assets. Asynchronous loads leave template
 * parsing to a second step on the main thread.
 */
#include "engine/assets/bundle.h"

#include "engine/io/json_depth.h"

#include <png.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

// clang 14's function sanitizer cannot place its prologue data for some of
// the lambdas below ("cannot represent a difference across sections").
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("function"))), apply_to = function)
#endif

namespace engine {

using json = nlohmann::json;

// ---- names -------------------------------------------------------------------

std::string_view AssetKindName(AssetKind kind) {
  // These words are also the "kind" values read from bundle.json and the first part of each lookup
  // key, so changing one changes which bundles open.
  switch (kind) {
    case AssetKind::Text: return "text";
    case AssetKind::Template: return "template";
    case AssetKind::Texture: return "texture";
    case AssetKind::Sprite: return "sprite";
    case AssetKind::Atlas: return "atlas";
    case AssetKind::Material: return "material";
    case AssetKind::Audio: return "audio";
    case AssetKind::Video: return "video";
  }
  return "unknown";
}

// Matches the exact, case-sensitive word. A kind left out of ALL would be refused as unknown on
// opening, even with a name in AssetKindName.
std::optional<AssetKind> ParseAssetKind(std::string_view name) {
  static constexpr AssetKind ALL[] = {AssetKind::Text,   AssetKind::Template, AssetKind::Texture,
                                      AssetKind::Sprite, AssetKind::Atlas,    AssetKind::Material,
                                      AssetKind::Audio,  AssetKind::Video};
  for (AssetKind kind : ALL) {
    if (AssetKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string_view BundleErrorKindName(BundleErrorKind kind) {
  switch (kind) {
    case BundleErrorKind::InvalidBundle: return "invalid-bundle";
    case BundleErrorKind::CorruptAsset: return "corrupt-asset";
    case BundleErrorKind::Unloaded: return "unloaded";
    case BundleErrorKind::FileNotFound: return "file-not-found";
    case BundleErrorKind::ConnectionError: return "connection-error";
    case BundleErrorKind::ProtocolError: return "protocol-error";
    case BundleErrorKind::FileError: return "file-error";
    case BundleErrorKind::Cancelled: return "cancelled";
  }
  return "unknown";
}

namespace {
// Gives the coarser kind for code that catches only the base Error. All but two bundle kinds fall
// together as InvalidOperation; telling them apart takes the bundle kind kept in BundleError.
ErrorKind EngineKindOf(BundleErrorKind kind) {
  switch (kind) {
    case BundleErrorKind::FileNotFound: return ErrorKind::FileNotFound;
    case BundleErrorKind::Cancelled: return ErrorKind::Cancelled;
    default: return ErrorKind::InvalidOperation;
  }
}

// Used while opening, where any fault rejects the whole bundle. Corrupt, below, is for a fault in
// a single asset or scene of a bundle, which leaves the others loadable. Both are noreturn, so
// code after a call may rely on the tested condition.
[[noreturn]] void Refuse(const std::string& bundle, const std::string& why) {
  throw BundleError(BundleErrorKind::InvalidBundle, "bundle '" + bundle + "' refused: " + why);
}
[[noreturn]] void Corrupt(const std::string& bundle, const std::string& asset, const std::string& why) {
  throw BundleError(BundleErrorKind::CorruptAsset, "bundle '" + bundle + "': asset '" + asset + "': " + why);
}

// Entry and asset names quoted in messages: printable and short.
std::string Printable(std::string_view text) {
  // A byte outside printable ASCII becomes four characters: a line feed, 0x0A, takes HEX[0] and
  // HEX[10] and comes out as \x0A. The cut at 200 counts input bytes, so the result can be longer
  // than that.
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  if (text.size() > 200) out += "...";
  return out;
}

// The kind words contain no line feed, so the first one in a key ends the kind and two different
// pairs cannot give the same key. A text and a texture may therefore share a name.
std::string Key(AssetKind kind, std::string_view name) {
  std::string key(AssetKindName(kind));
  key += '\n';
  key += name;
  return key;
}

// Works on the raw text, so that deep nesting is turned down before json::parse builds a tree from
// it. A depth equal to the limit passes.
bool JsonTooDeep(std::string_view text, int limit) { return JsonNestingDepth(text, limit) > limit; }

constexpr int MAX_INDEX_DEPTH = 32;
// Applies to entry names in the archive and to every text that RequireString takes from the index.
constexpr std::size_t MAX_NAME_BYTES = 1024;

// ---- the register of destroyed assets ---------------------------------------

struct DestroyedAssets {
  // Guards set. Asset deleters lock it too, so the last reference to a bundle asset must not be
  // dropped while it is held.
  std::mutex mutex;
  std::unordered_set<const void*> set;
};
DestroyedAssets& Destroyed() {
  static DestroyedAssets* instance = new DestroyedAssets();  // lives as long as any asset may
  return *instance;
}

// Bundle assets are made with a deleter that forgets them in the register,
// so an address reused by a later object never reads as destroyed.
template <typename T, typename... Args>
std::shared_ptr<T> MakeAsset(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* object) {
    {
      DestroyedAssets& d = Destroyed();
      std::lock_guard lock(d.mutex);
      // The erase has to come before the delete. Once the memory is free another thread can make
      // an asset at the same address and have it marked, and a late erase would remove that mark.
      d.set.erase(object);
    }
    delete object;
  });
}
}  // namespace

BundleError::BundleError(BundleErrorKind kind, const std::string& message)
    : Error(EngineKindOf(kind), message), _bundleKind(kind) {}

// Looks up the address only and does not touch the object. An entry exists from Unload(true) until
// the object's last owner lets go; null counts as not destroyed.
bool IsAssetDestroyed(const void* asset) noexcept {
  if (!asset) return false;
  DestroyedAssets& d = Destroyed();
  std::lock_guard lock(d.mutex);
  return d.set.count(asset) != 0;
}

// Takes "ui/a.png" and the folder form "ui/"; turns down "/a", "C:/a", "a//b", "a/../b" and names
// over MAX_NAME_BYTES. The rule serves both the zip directory and the entry names in bundle.json.
bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.size() > MAX_NAME_BYTES) return false;
  if (name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    // A trailing "/" (a folder entry) leaves one empty last segment; any other
    // empty segment is "a//b".
    if (segment.empty() && end != name.size()) return false;
    if (segment.empty() && end == name.size() && start != name.size()) return false;
    if (segment == "." || segment == "..") return false;
    // Backslash and colon are refused inside a segment, since some systems read them as a
    // separator or a drive mark. Bytes from 0x80 up pass, so UTF-8 names work.
    for (unsigned char c : segment) {
      if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
    }
    // Ends at the last segment. For "a/" the first round takes "a" and sets start to 2, the second
    // finds the empty segment at the end and stops here.
    if (end == name.size()) break;
    start = end + 1;
  }
  return true;
}

// ---- the archive ---------------------------------------------------------------

struct AssetBundle::Archive {
  zip_t* zip = nullptr;
  std::vector<std::uint8_t> bytes;  // the source for in-memory bundles
  std::unordered_map<std::string, zip_uint64_t> entries;  // name -> index, files only
  // Filled together with entries by ScanEntries, so every index found there has a size here.
  std::unordered_map<zip_uint64_t, zip_uint64_t> sizes;   // index -> uncompressed size

  // Runs before the members are destroyed, so the zip handle is gone before the bytes it reads
  // from are freed.
  ~Archive() {
    if (zip) zip_discard(zip);
  }

  // Reads a whole entry or throws CorruptAsset. It takes no lock: ReadEntry holds the bundle's
  // mutex around it, and Open calls it before the archive is shared, because one zip handle must
  // not be used by two threads at once.
  std::vector<std::uint8_t> Read(const std::string& bundle, std::string_view name) {
    auto it = entries.find(std::string(name));
    if (it == entries.end()) Corrupt(bundle, std::string(name), "no such entry");
    // The declared size, already held against maxEntryBytes by ScanEntries, so the buffer
    // allocated from it stays within that limit.
    const zip_uint64_t size = sizes[it->second];
    zip_file_t* file = zip_fopen_index(zip, it->second, 0);
    if (!file) Corrupt(bundle, Printable(name), std::string("cannot open entry: ") + zip_strerror(zip));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    std::size_t got = 0;
    bool failed = false;
    while (got < out.size()) {
      // One call may return fewer bytes than asked, so reading goes on from got until the buffer
      // is full, the entry ends or an error comes.
      zip_int64_t n = zip_fread(file, out.data() + got, out.size() - got);
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A stored size that lies is caught here: one byte more must not come.
    std::uint8_t extra;
    // Compared with 0 so that both a further byte (1) and a read error (-1) fail the entry. An
    // empty entry skips the loop above and is still tested here.
    if (!failed && got == out.size() && zip_fread(file, &extra, 1) != 0) failed = true;
    // The message belongs to the open entry, so it is copied before zip_fclose releases it.
    std::string reason = failed ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (failed || got != out.size()) {
      Corrupt(bundle, Printable(name), "entry does not read back" + (reason.empty() ? "" : ": " + reason));
    }
    return out;
  }
};

namespace {
std::unique_ptr<AssetBundle::Archive> OpenArchiveFromMemory(std::vector<std::uint8_t> bytes,
                                                            const std::string& what) {
  auto archive = std::make_unique<AssetBundle::Archive>();
  // The bytes move into the archive before the source is made, since the source only refers to
  // them and must find them in their final place.
  archive->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive->bytes.empty() ? nullptr : archive->bytes.data(),
                                                  archive->bytes.size(), 0, &error);
  if (!source) {
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    Refuse(what, "not a zip archive: " + reason);
  }
  // ZIP_CHECKCONS asks libzip for stricter checks that the archive's structures agree with each
  // other; an archive that fails them does not open.
  archive->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive->zip) {
    // After a failed open the source still belongs to this code; after a successful one the
    // archive owns it.
    zip_source_free(source);
    // Copied before zip_error_fini, which may free the text that the pointer refers to.
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    Refuse(what, "not a zip archive: " + reason);
  }
  zip_error_fini(&error);
  return archive;
}

std::unique_ptr<AssetBundle::Archive> OpenArchiveFromFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form does not throw, so a missing path, a folder and a path that cannot be
  // examined all end as FileNotFound. What is a file but not a zip archive is refused further
  // down.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw BundleError(BundleErrorKind::FileNotFound, "no bundle file at " + path.string());
  }
  auto archive = std::make_unique<AssetBundle::Archive>();
  int code = 0;
  archive->zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive->zip) {
    zip_error_t error;
    // zip_open hands back a bare code; an error object is built from it just to get the message.
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    Refuse(path.string(), "not a zip archive: " + reason);
  }
  return archive;
}

// Reads only the zip directory and unpacks nothing. Any entry that breaks a rule refuses the
// bundle; the files that pass go into entries and sizes, while folder entries are checked and left
// out.
void ScanEntries(AssetBundle::Archive& archive, const std::string& what, const BundleLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
  if (count < 0) Refuse(what, "unreadable directory");
  if (static_cast<std::uint64_t>(count) > limits.maxEntries) {
    Refuse(what, std::to_string(count) + " entries, more than " + std::to_string(limits.maxEntries));
  }
  std::unordered_set<std::string> seen;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw flag gives the name bytes as stored, with no guess at their character set, so they
    // can be compared byte for byte with the names in bundle.json.
    if (zip_stat_index(archive.zip, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
      Refuse(what, "entry " + std::to_string(i) + " is unreadable");
    }
    const char* namePtr = zip_get_name(archive.zip, i, ZIP_FL_ENC_RAW);
    std::string name = namePtr ? namePtr : "";
    if (!IsSafeEntryName(name)) Refuse(what, "unsafe entry name '" + Printable(name) + "'");
    // With unique names, the lookup from name to index leaves no question of which of two entries
    // is meant.
    if (!seen.insert(name).second) Refuse(what, "entry '" + Printable(name) + "' appears twice");
    const bool folder = name.back() == '/';
    if (folder) {
      if (st.size != 0) Refuse(what, "folder entry '" + Printable(name) + "' has content");
      continue;
    }
    if (st.size > limits.maxEntryBytes) {
      Refuse(what, "entry '" + Printable(name) + "' holds " + std::to_string(st.size) + " bytes, more than " +
                       std::to_string(limits.maxEntryBytes));
    }
    total += st.size;
    // Tested after each addition, so the sum cannot run further past the limit than one entry.
    // With a limit of 100, sizes 60 and 50 are refused at the second entry, where the total is
    // 110.
    if (total > limits.maxTotalBytes) {
      Refuse(what, "the entries hold more than " + std::to_string(limits.maxTotalBytes) + " bytes");
    }
    archive.entries.emplace(name, i);
    archive.sizes.emplace(i, st.size);
  }
}

// Null means that the key is missing. A key whose value is JSON null gives a real pointer, so the
// type checks of the callers refuse it instead of using a default. The pointer is valid only as
// long as the object is unchanged.
const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string RequireString(const json& object, const char* key, const std::string& what, const std::string& where,
                          bool allowEmpty = false) {
  const json* value = Member(object, key);
  if (!value || !value->is_string()) Refuse(what, where + ": \"" + key + "\" must be a text");
  std::string text = value->get<std::string>();
  // allowEmpty is passed only for a material's "shader"; names, entries and texture references
  // must hold something.
  if (!allowEmpty && text.empty()) Refuse(what, where + ": \"" + key + "\" is empty");
  if (text.size() > MAX_NAME_BYTES) Refuse(what, where + ": \"" + key + "\" is too long");
  return text;
}

void RequireNumbers(const json& object, const char* key, std::size_t count, const std::string& what,
                    const std::string& where) {
  const json* value = Member(object, key);
  // A missing list is accepted, and ReadRect and ReadPivot supply their defaults later. A list
  // that is present must have exactly count finite numbers, which lets them index it without
  // looking.
  if (!value) return;
  if (!value->is_array() || value->size() != count) {
    Refuse(what, where + ": \"" + key + "\" must be " + std::to_string(count) + " numbers");
  }
  for (const auto& n : *value) {
    if (!n.is_number() || !std::isfinite(n.get<double>())) {
      Refuse(what, where + ": \"" + key + "\" must be " + std::to_string(count) + " finite numbers");
    }
  }
}

// Checks only that the value is a finite number. Whether it is whole and in range is tested by
// IntegerIn when the asset is decoded, so a wrong value there fails one asset and not the bundle.
void RequireNumber(const json& object, const char* key, bool required, const std::string& what,
                   const std::string& where) {
  const json* value = Member(object, key);
  if (!value) {
    if (required) Refuse(what, where + ": \"" + key + "\" is missing");
    return;
  }
  if (!value->is_number() || !std::isfinite(value->get<double>())) {
    Refuse(what, where + ": \"" + key + "\" must be a number");
  }
}
}  // namespace

// ---- opening -------------------------------------------------------------------

AssetBundle::~AssetBundle() = default;

// There is no file name to fall back on, so the bundle's name stays empty unless the index gives
// one.
std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::vector<std::uint8_t> bytes, BundleLimits limits) {
  auto archive = OpenArchiveFromMemory(std::move(bytes), "<memory>");
  return Open(std::move(archive), {}, {}, limits);
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::filesystem::path& path, BundleLimits limits) {
  auto archive = OpenArchiveFromFile(path);
  // The stem serves as the name when the index gives none: a file ui.zip becomes "ui".
  return Open(std::move(archive), path.stem().string(), path, limits);
}

namespace {
std::shared_ptr<AssetBundle> OpenFileJob(const std::filesystem::path& path, const BundleLimits& limits) {
  return AssetBundle::LoadFromFile(path, limits);
}
}  // namespace

Task<std::shared_ptr<AssetBundle>> AssetBundle::LoadFromFileAsync(std::filesystem::path path, BundleLimits limits,
                                                                  CancellationToken token) {
  // The job holds its own copies of the path and the limits, so it does not refer to this
  // coroutine's parameters while a worker runs it.
  UniqueFunction<std::shared_ptr<AssetBundle>()> work = [path, limits] { return OpenFileJob(path, limits); };
  co_return co_await RunOnWorker(work, token);
}

// Builds the bundle only if every check passes. Decode later reads the records without testing
// types, so a new field read there needs its check here first.
std::shared_ptr<AssetBundle> AssetBundle::Open(std::unique_ptr<Archive> archive, std::string fallbackName,
                                               std::filesystem::path path, const BundleLimits& limits) {
  const std::string what = path.empty() ? "<memory>" : path.string();
  ScanEntries(*archive, what, limits);

  auto indexIt = archive->entries.find(INDEX_ENTRY);
  if (indexIt == archive->entries.end()) Refuse(what, "no bundle.json");
  // The declared size is tested before Read, which allocates a buffer of that size.
  if (archive->sizes[indexIt->second] > limits.maxIndexBytes) Refuse(what, "bundle.json is too large");
  std::vector<std::uint8_t> indexBytes;
  try {
    indexBytes = archive->Read(what, INDEX_ENTRY);
  } catch (const BundleError& e) {
    // Read throws CorruptAsset for a damaged entry. A bundle without a usable index cannot be
    // opened at all, so the fault is passed on as InvalidBundle.
    Refuse(what, std::string("bundle.json does not read: ") + e.what());
  }
  std::string_view indexText(reinterpret_cast<const char*>(indexBytes.data()), indexBytes.size());
  if (JsonTooDeep(indexText, MAX_INDEX_DEPTH)) Refuse(what, "bundle.json is nested too deeply");
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception.
  json index = json::parse(indexText, nullptr, false);
  if (index.is_discarded()) Refuse(what, "bundle.json does not parse");
  if (!index.is_object()) Refuse(what, "bundle.json is not an object");

  std::shared_ptr<AssetBundle> bundle(new AssetBundle());
  bundle->_path = std::move(path);
  bundle->_limits = limits;
  bundle->_name = std::move(fallbackName);

  // An index without "format" is read as the current one; a value that is present must be an
  // integer equal to FORMAT.
  if (const json* format = Member(index, "format")) {
    if (!format->is_number_integer() || format->get<std::int64_t>() != FORMAT) {
      Refuse(what, "bundle.json: unknown format (this client reads format " + std::to_string(FORMAT) + ")");
    }
  }
  if (const json* name = Member(index, "name")) {
    if (!name->is_string()) Refuse(what, "bundle.json: \"name\" must be a text");
    // An empty "name" leaves the fallback in place.
    if (!name->get<std::string>().empty()) bundle->_name = name->get<std::string>();
  }

  auto requireEntry = [&](const std::string& entry, const std::string& where) {
    // back() is reached only when IsSafeEntryName has accepted the name, and that rules out an
    // empty one. A folder name passes that check, so it is turned down separately.
    if (!IsSafeEntryName(entry) || entry.back() == '/') Refuse(what, where + ": unsafe entry '" + Printable(entry) + "'");
    if (!archive->entries.count(entry)) Refuse(what, where + " names a missing entry '" + Printable(entry) + "'");
    if (entry == INDEX_ENTRY) Refuse(what, where + " names the index itself");
  };

  // Textures first, so references to them can be checked in one pass.
  std::unordered_set<std::string> textures;
  const json* assets = Member(index, "assets");
  if (assets && !assets->is_array()) Refuse(what, "bundle.json: \"assets\" must be a list");
  if (assets) {
    if (assets->size() > limits.maxEntries) Refuse(what, "bundle.json lists too many assets");
    for (const auto& record : *assets) {
      if (!record.is_object()) Refuse(what, "bundle.json: an asset record is not an object");
      const json* kind = Member(record, "kind");
      const json* name = Member(record, "name");
      // Malformed records are passed over in this round, since the second one refuses them with
      // the right message. Collecting the names first lets a sprite stand before its texture in
      // the list.
      if (kind && kind->is_string() && kind->get<std::string>() == "texture" && name && name->is_string()) {
        textures.insert(name->get<std::string>());
      }
    }
    for (std::size_t i = 0; i < assets->size(); ++i) {
      const json& record = (*assets)[i];
      std::string where = "asset " + std::to_string(i);
      std::string kindName = RequireString(record, "kind", what, where);
      std::optional<AssetKind> kind = ParseAssetKind(kindName);
      if (!kind) Refuse(what, where + ": unknown kind '" + Printable(kindName) + "'");
      std::string name = RequireString(record, "name", what, where);
      where = std::string(AssetKindName(*kind)) + " '" + Printable(name) + "'";
      // entry stays empty for sprites, atlases and materials, which are made from their record
      // alone, and for audio that names none.
      BundleAssetInfo info{*kind, name, {}};
      auto requireTexture = [&](const std::string& texture, const std::string& at) {
        if (!textures.count(texture)) Refuse(what, at + " names a missing texture '" + Printable(texture) + "'");
      };
      switch (*kind) {
        case AssetKind::Text:
        case AssetKind::Template:
        case AssetKind::Texture:
        case AssetKind::Video:
          info.entry = RequireString(record, "entry", what, where);
          requireEntry(info.entry, where);
          break;
        case AssetKind::Audio:
          // Optional for audio, as decoding uses only the numbers in the record. If it is there,
          // it must still name a file in the archive.
          if (Member(record, "entry")) {
            info.entry = RequireString(record, "entry", what, where);
            requireEntry(info.entry, where);
          }
          break;
        default: break;
      }
      switch (*kind) {
        case AssetKind::Texture:
          // Only the type is tested here. An unknown word such as "wrap": "tile" lets the bundle
          // open and fails when that texture is decoded, in ParseWrap.
          for (const char* key : {"wrap", "filter"}) {
            if (Member(record, key)) RequireString(record, key, what, where);
          }
          break;
        case AssetKind::Sprite:
          requireTexture(RequireString(record, "texture", what, where), where);
          // x, y, width and height. Whether they fit the texture is known only once its image is
          // decoded, so ReadRect tests that.
          RequireNumbers(record, "rect", 4, what, where);
          RequireNumbers(record, "pivot", 2, what, where);
          break;
        case AssetKind::Atlas: {
          const json* sprites = Member(record, "sprites");
          if (!sprites || !sprites->is_array()) Refuse(what, where + ": \"sprites\" must be a list");
          std::unordered_set<std::string> names;
          for (const auto& sprite : *sprites) {
            if (!sprite.is_object()) Refuse(what, where + ": a sprite record is not an object");
            std::string spriteName = RequireString(sprite, "name", what, where);
            std::string at = where + " sprite '" + Printable(spriteName) + "'";
            // Names need to be unique within one atlas only; another atlas or a single sprite may
            // use the same one.
            if (!names.insert(spriteName).second) Refuse(what, at + " appears twice");
            requireTexture(RequireString(sprite, "texture", what, at), at);
            RequireNumbers(sprite, "rect", 4, what, at);
            RequireNumbers(sprite, "pivot", 2, what, at);
          }
          break;
        }
        case AssetKind::Material: {
          if (Member(record, "shader")) RequireString(record, "shader", what, where, true);
          for (const char* key : {"floats", "colors", "vectors", "textures"}) {
            const json* map = Member(record, key);
            if (!map) continue;
            if (!map->is_object()) Refuse(what, where + ": \"" + key + "\" must be an object");
            for (auto it = map->begin(); it != map->end(); ++it) {
              std::string at = where + " property '" + Printable(it.key()) + "'";
              const json& v = it.value();
              if (std::strcmp(key, "floats") == 0) {
                if (!v.is_number() || !std::isfinite(v.get<double>())) Refuse(what, at + " must be a number");
              } else if (std::strcmp(key, "textures") == 0) {
                if (!v.is_string()) Refuse(what, at + " must name a texture");
                requireTexture(v.get<std::string>(), at);
              } else {
                // RequireNumbers looks its list up by key, so the bare value is wrapped in an
                // object. The key is then present, and its leniency towards a missing list does
                // not apply.
                json holder = json::object({{"v", v}});
                RequireNumbers(holder, "v", 4, what, at);
              }
            }
          }
          break;
        }
        case AssetKind::Audio:
          RequireNumber(record, "samples", true, what, where);
          RequireNumber(record, "channels", false, what, where);
          RequireNumber(record, "frequency", false, what, where);
          break;
        case AssetKind::Video:
          for (const char* key : {"length", "width", "height", "frameRate"}) RequireNumber(record, key, false, what, where);
          break;
        default: break;
      }
      std::string key = Key(*kind, name);
      // The value stored is the asset's index, taken as the size before the push. _assets and
      // _records grow together right after, so one index fits both.
      if (!bundle->_byKey.emplace(key, bundle->_assets.size()).second) Refuse(what, where + " appears twice");
      bundle->_assets.push_back(std::move(info));
      // A copy of the record, because the index tree it comes from ends with this call while
      // Decode needs the record later.
      bundle->_records.push_back(std::make_shared<const json>(record));
    }
  }

  const json* scenes = Member(index, "scenes");
  if (scenes && !scenes->is_array()) Refuse(what, "bundle.json: \"scenes\" must be a list");
  if (scenes) {
    std::unordered_set<std::string> paths;
    for (const auto& record : *scenes) {
      if (!record.is_object()) Refuse(what, "bundle.json: a scene record is not an object");
      std::string scenePath = RequireString(record, "path", what, "scene");
      std::string where = "scene '" + Printable(scenePath) + "'";
      std::string entry = RequireString(record, "entry", what, where);
      requireEntry(entry, where);
      if (!paths.insert(scenePath).second) Refuse(what, where + " appears twice");
      bundle->_scenes.push_back({std::move(scenePath), std::move(entry)});
    }
  }
  // Moved last, as requireEntry and the size lookup above still use it through the local variable.
  bundle->_archive = std::move(archive);
  return bundle;
}

// ---- queries -------------------------------------------------------------------

std::ptrdiff_t AssetBundle::Find(AssetKind kind, std::string_view name) const {
  // Uses only tables that Open fills, so it needs no lock and also works after Unload. A result of
  // -1 stands for an unknown pair of kind and name.
  auto it = _byKey.find(Key(kind, name));
  return it == _byKey.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

bool AssetBundle::Contains(AssetKind kind, std::string_view name) const { return Find(kind, name) >= 0; }

// Names come in the order of the index; a kind with no assets gives an empty list.
std::vector<std::string> AssetBundle::GetAllAssetNames(AssetKind kind) const {
  std::vector<std::string> out;
  for (const auto& info : _assets) {
    if (info.kind == kind) out.push_back(info.name);
  }
  return out;
}

std::vector<std::string> AssetBundle::GetAllScenePaths() const {
  std::vector<std::string> out;
  out.reserve(_scenes.size());
  for (const auto& scene : _scenes) out.push_back(scene.path);
  return out;
}

bool AssetBundle::IsUnloaded() const {
  std::lock_guard lock(_mutex);
  return _unloaded;
}

// Counts the kept objects only: a template whose text a worker has read is not among them until it
// is parsed, and after Unload the count is 0.
std::size_t AssetBundle::LoadedObjectCount() const {
  std::lock_guard lock(_mutex);
  return _loaded.size();
}

// Takes no lock itself. Each caller holds _mutex, so that the answer stays true for the work that
// follows it.
void AssetBundle::ThrowIfUnloaded() const {
  if (_unloaded) throw BundleError(BundleErrorKind::Unloaded, "bundle '" + _name + "' has been unloaded");
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  // Declared outside the locked blocks so that they are destroyed at the end of the function, with
  // both locks released. The asset deleters lock the register, and destroying the objects inside
  // the block below would lock it twice.
  std::unordered_map<std::string, std::shared_ptr<void>> loaded;
  std::unique_ptr<Archive> archive;
  {
    std::lock_guard lock(_mutex);
    _unloaded = true;
    archive = std::move(_archive);
    loaded.swap(_loaded);
  }
  // The first call empties _loaded, so a later one finds nothing to mark: Unload(false) followed
  // by Unload(true) leaves the earlier objects unmarked.
  if (unloadAllLoadedObjects && !loaded.empty()) {
    DestroyedAssets& d = Destroyed();
    std::lock_guard lock(d.mutex);
    // Objects that others still hold stay in memory and read as destroyed from here on. Those held
    // by nobody else are deleted on return, and their deleter takes the mark out again.
    for (const auto& [key, object] : loaded) d.set.insert(object.get());
  }
  // The objects go now (unless someone else holds them), the archive too.
}

std::vector<std::uint8_t> AssetBundle::ReadEntry(std::string_view entry) {
  // Held for the whole read, because workers may read other entries through the same zip handle
  // and Unload could otherwise free the archive in the middle.
  std::lock_guard lock(_mutex);
  ThrowIfUnloaded();
  return _archive->Read(_name, entry);
}

std::string AssetBundle::ReadEntryText(std::string_view entry) {
  std::vector<std::uint8_t> bytes = ReadEntry(entry);
  // The bytes are taken as they are, zero bytes included, without a check of their encoding.
  return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<void> AssetBundle::Cached(const std::string& key) const {
  std::lock_guard lock(_mutex);
  ThrowIfUnloaded();
  auto it = _loaded.find(key);
  return it == _loaded.end() ? nullptr : it->second;
}

std::shared_ptr<void> AssetBundle::Keep(const std::string& key, std::shared_ptr<void> object) {
  // The unloaded flag is tested again under this lock, since Unload may have come while the object
  // was being decoded. Without that, an unloaded bundle could take in a new object.
  std::lock_guard lock(_mutex);
  ThrowIfUnloaded();
  // Two loads decoding at once: the first one kept wins, so both get one object.
  auto [it, added] = _loaded.emplace(key, std::move(object));
  // Returns the kept object, which may not be the one passed in, so callers must go on with the
  // result.
  return it->second;
}

std::optional<std::string> AssetBundle::LoadText(std::string_view name) {
  auto text = LoadAsset<TextAsset>(name);
  if (!text) return std::nullopt;
  return text->Text();
}

// Gives the kept object or decodes and keeps one; null means that the bundle lists no such asset.
// The mutex is taken for short steps only, because Decode comes back here for textures and locks
// again in ReadEntry.
std::shared_ptr<void> AssetBundle::LoadErased(AssetKind kind, std::string_view name, bool parseTemplates) {
  const std::ptrdiff_t index = Find(kind, name);
  if (index < 0) {
    // Tested here as well, so that a wrong name in an unloaded bundle gives the Unloaded error and
    // not null.
    std::lock_guard lock(_mutex);
    ThrowIfUnloaded();
    return nullptr;
  }
  const std::string key = Key(kind, name);
  if (auto cached = Cached(key)) return cached;
  std::shared_ptr<void> decoded = Decode(static_cast<std::size_t>(index), parseTemplates);
  // The object here is a std::string, not a Template. Kept under the template's key, it would be
  // handed to the next caller as the wrong type.
  if (kind == AssetKind::Template && !parseTemplates) return decoded;  // entry text only
  return Keep(key, std::move(decoded));
}

// For textures named by other index records. Open has checked that each of them is listed, so
// callers use the result without a null test.
std::shared_ptr<Texture2D> AssetBundle::TextureByName(std::string_view name) {
  return std::static_pointer_cast<Texture2D>(LoadErased(AssetKind::Texture, name, true));
}

// Field values {"bundle_asset": ...} of the bundle's own templates and scenes.
class AssetBundle::TemplateAssets final : public TemplateAssetSource {
 public:
  // Holds a plain reference, so it must not outlive the bundle. It is made as a local around each
  // parse.
  explicit TemplateAssets(AssetBundle& bundle) : _bundle(bundle) {}

  std::shared_ptr<void> Find(BundleAssetType type, const std::string& name) override {
    const AssetKind kind = KindOf(type);
    // The name is searched under the other kinds only to word the error: a sprite asked for as a
    // texture gets "is a sprite, not a texture" instead of "has no texture".
    if (_bundle.Find(kind, name) < 0) {
      for (AssetKind other : {AssetKind::Text, AssetKind::Template, AssetKind::Texture, AssetKind::Sprite,
                              AssetKind::Atlas, AssetKind::Material, AssetKind::Audio, AssetKind::Video}) {
        if (_bundle.Find(other, name) >= 0) {
          throw Error(ErrorKind::Argument, "bundle asset '" + Printable(name) + "' is a " +
                                               std::string(AssetKindName(other)) + ", not a " +
                                               std::string(AssetKindName(kind)));
        }
      }
      throw Error(ErrorKind::Argument, "the bundle has no " + std::string(AssetKindName(kind)) + " '" +
                                           Printable(name) + "'");
    }
    std::shared_ptr<void> asset = _bundle.LoadErased(kind, name, true);
    if (type != BundleAssetType::Text || !asset) return asset;
    // Text fields hold the bytes; the pointer keeps the whole text asset.
    auto text = std::static_pointer_cast<TextAsset>(asset);
    // The aliasing constructor: the pointer leads to the string inside the asset while ownership
    // is shared with the whole TextAsset. The const_cast is needed because void* cannot point to
    // const data.
    return std::shared_ptr<void>(text, const_cast<std::string*>(&text->Text()));
  }

 private:
  static AssetKind KindOf(BundleAssetType type) {
    switch (type) {
      case BundleAssetType::Text: return AssetKind::Text;
      case BundleAssetType::Texture: return AssetKind::Texture;
      case BundleAssetType::Material: return AssetKind::Material;
      case BundleAssetType::Audio: return AssetKind::Audio;
    }
    return AssetKind::Text;
  }
  AssetBundle& _bundle;
};

namespace {
Rect ReadRect(const json& record, const Texture2D& texture, const std::string& bundle, const std::string& asset) {
  const json* value = Member(record, "rect");
  if (!value) return Rect{0, 0, static_cast<float>(texture.Width()), static_cast<float>(texture.Height())};
  Rect r{(*value)[0].get<float>(), (*value)[1].get<float>(), (*value)[2].get<float>(), (*value)[3].get<float>()};
  // Width and height both 0 or less stand for the whole texture, as a missing rect does. If just
  // one of them is, the next test refuses the rectangle.
  if (r.width <= 0 && r.height <= 0) {
    return Rect{0, 0, static_cast<float>(texture.Width()), static_cast<float>(texture.Height())};
  }
  // Touching the edge is allowed. In a texture 64 wide, x 48 with width 16 ends at 64 and passes;
  // x 50 with width 16 ends at 66 and is corrupt.
  if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x + r.width > texture.Width() ||
      r.y + r.height > texture.Height()) {
    Corrupt(bundle, asset, "sprite rectangle lies outside its texture");
  }
  return r;
}

glm::vec2 ReadPivot(const json& record) {
  const json* value = Member(record, "pivot");
  // The middle of the sprite. Given values are passed on without a range check, so a pivot may lie
  // outside 0..1.
  if (!value) return {0.5f, 0.5f};
  return {(*value)[0].get<float>(), (*value)[1].get<float>()};
}

// Indexes without checks; Open has made sure that each colour has exactly four numbers.
Color ReadColor(const json& v) {
  return Color(v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>());
}

// Reads the PNG header first, tests the size it declares, and only then makes the texture that
// receives the pixels. Every way out after the header is read frees the png_image.
std::shared_ptr<Texture2D> DecodePng(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                     const std::string& bundle, std::uint64_t maxPixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified interface requires a zeroed structure with this version set before the
  // first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string reason = image.message;
    png_image_free(&image);
    Corrupt(bundle, name, "not a PNG image: " + reason);
  }
  if (image.width < 1 || image.height < 1 || image.width > static_cast<png_uint_32>(Texture2D::MAX_SIZE) ||
      image.height > static_cast<png_uint_32>(Texture2D::MAX_SIZE)) {
    png_image_free(&image);
    Corrupt(bundle, name, "image size out of range");
  }
  // Widened before multiplying, as 65536 x 65536 is 4294967296 and would wrap to 0 in 32 bits.
  if (static_cast<std::uint64_t>(image.width) * image.height > maxPixels) {
    png_image_free(&image);
    Corrupt(bundle, name, "image has more pixels than allowed");
  }
  // libpng converts palette, grey and 16-bit images to this format, so the texture gets four bytes
  // a pixel whatever the file holds.
  image.format = PNG_FORMAT_RGBA;
  auto texture = MakeAsset<Texture2D>(static_cast<int>(image.width), static_cast<int>(image.height),
                                      TextureFormat::RGBA32);
  texture->SetName(name);
  auto data = texture->RawData();
  // Negative stride: PNG rows run top-down, ours bottom-up.
  const png_int_32 stride = -static_cast<png_int_32>(image.width * 4);
  // The pointer is the start of the buffer even with a negative stride. For an image 3 wide and 2
  // high the stride is -12, and the top row lands in bytes 12 to 23.
  if (!png_image_finish_read(&image, nullptr, data.data(), stride, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    Corrupt(bundle, name, "PNG does not decode: " + reason);
  }
  png_image_free(&image);
  return texture;
}

TextureWrapMode ParseWrap(const std::string& text, const std::string& bundle, const std::string& name) {
  if (text == "repeat") return TextureWrapMode::Repeat;
  if (text == "clamp") return TextureWrapMode::Clamp;
  if (text == "mirror") return TextureWrapMode::Mirror;
  Corrupt(bundle, name, "unknown wrap mode '" + Printable(text) + "'");
}

FilterMode ParseFilter(const std::string& text, const std::string& bundle, const std::string& name) {
  if (text == "point") return FilterMode::Point;
  if (text == "bilinear") return FilterMode::Bilinear;
  if (text == "trilinear") return FilterMode::Trilinear;
  Corrupt(bundle, name, "unknown filter mode '" + Printable(text) + "'");
}

// Converts without a test of the type, so it is only for keys that Open has passed through
// RequireNumber.
template <typename T>
T NumberOr(const json& record, const char* key, T fallback) {
  const json* value = Member(record, key);
  return value ? value->get<T>() : fallback;
}

std::int64_t IntegerIn(const json& record, const char* key, std::int64_t fallback, std::int64_t low,
                       std::int64_t high, const std::string& bundle, const std::string& name) {
  const json* value = Member(record, key);
  if (!value) return fallback;
  const double d = value->get<double>();
  // Compared as doubles before the cast, so the cast cannot overflow. With a range of 1 to 8, the
  // value 2.0 gives 2, while 2.5 differs from its floor and 9 is above the range; both are
  // corrupt.
  if (d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high)) {
    Corrupt(bundle, name, std::string("\"") + key + "\" out of range");
  }
  return static_cast<std::int64_t>(d);
}
}  // namespace

// Makes a new object on each call and keeps none itself; that is LoadErased's part. Textures that
// a sprite, atlas or material needs are loaded through TextureByName, so assets using the same
// texture share one object.
std::shared_ptr<void> AssetBundle::Decode(std::size_t index, bool parseTemplates) {
  const BundleAssetInfo& info = _assets[index];
  const json& record = *_records[index];
  const std::string& name = info.name;
  switch (info.kind) {
    case AssetKind::Text:
      return MakeAsset<TextAsset>(name, ReadEntryText(info.entry));
    case AssetKind::Template: {
      std::string text = ReadEntryText(info.entry);
      // The raw text for the worker half of an asynchronous load; FinishAssetOnMainThread parses
      // it later.
      if (!parseTemplates) return std::make_shared<std::string>(std::move(text));
      try {
        // Parsing can load further assets of this bundle through this object. A failure in one of
        // them is caught below too and reported as a fault of the template, with the inner message
        // included.
        TemplateAssets assets(*this);
        return MakeAsset<Template>(Template::Parse(name, text, &assets));
      } catch (const Error& e) {
        Corrupt(_name, name, e.what());
      }
    }
    case AssetKind::Texture: {
      auto texture = DecodePng(ReadEntry(info.entry), name, _name, _limits.maxTexturePixels);
      if (const json* wrap = Member(record, "wrap")) texture->SetWrapMode(ParseWrap(wrap->get<std::string>(), _name, name));
      if (const json* filter = Member(record, "filter")) {
        texture->SetFilterMode(ParseFilter(filter->get<std::string>(), _name, name));
      }
      return texture;
    }
    case AssetKind::Sprite: {
      auto texture = TextureByName(record["texture"].get<std::string>());
      Rect rect = ReadRect(record, *texture, _name, name);
      // The sprite receives the shared texture pointer.
      return MakeAsset<Sprite>(name, texture, rect, ReadPivot(record));
    }
    case AssetKind::Atlas: {
      std::vector<std::shared_ptr<Sprite>> sprites;
      for (const auto& s : record["sprites"]) {
        std::string spriteName = s["name"].get<std::string>();
        auto texture = TextureByName(s["texture"].get<std::string>());
        Rect rect = ReadRect(s, *texture, _name, name + "/" + spriteName);
        // Made without MakeAsset and not kept under a key of their own: Unload marks the atlas and
        // not its sprites, so they have no entry in the register to clear.
        sprites.push_back(std::make_shared<Sprite>(spriteName, texture, rect, ReadPivot(s)));
      }
      return MakeAsset<SpriteAtlas>(name, std::move(sprites));
    }
    case AssetKind::Material: {
      const json* shader = Member(record, "shader");
      // A missing "shader" and an empty one both end as an empty string.
      auto material = MakeAsset<Material>(name, shader ? shader->get<std::string>() : std::string());
      if (const json* floats = Member(record, "floats")) {
        for (auto it = floats->begin(); it != floats->end(); ++it) material->SetFloat(it.key(), it.value().get<float>());
      }
      if (const json* colors = Member(record, "colors")) {
        for (auto it = colors->begin(); it != colors->end(); ++it) material->SetColor(it.key(), ReadColor(it.value()));
      }
      if (const json* vectors = Member(record, "vectors")) {
        for (auto it = vectors->begin(); it != vectors->end(); ++it) {
          const json& v = it.value();
          // Four numbers are certain here, since Open checks "colors" and "vectors" with the same
          // call.
          material->SetVector(it.key(), glm::vec4(v[0].get<float>(), v[1].get<float>(), v[2].get<float>(),
                                                  v[3].get<float>()));
        }
      }
      if (const json* textures = Member(record, "textures")) {
        for (auto it = textures->begin(); it != textures->end(); ++it) {
          material->SetTexture(it.key(), TextureByName(it.value().get<std::string>()));
        }
      }
      return material;
    }
    case AssetKind::Audio: {
      // The upper end is 2147483647 * 64 = 137438953408, which a double holds exactly, as
      // IntegerIn needs. The ll suffix makes the product 64 bits wide.
      const std::int64_t samples =
          IntegerIn(record, "samples", 0, 0, std::numeric_limits<std::int32_t>::max() * 64ll, _name, name);
      const int channels = static_cast<int>(IntegerIn(record, "channels", 1, 1, AudioClip::MAX_CHANNELS, _name, name));
      // Without "channels" and "frequency" a clip has one channel at 44100 hertz. The bounds are
      // the ones AudioClip's constructor enforces, so out-of-range values are reported as a
      // corrupt asset before it sees them.
      const int frequency =
          static_cast<int>(IntegerIn(record, "frequency", 44100, 1, AudioClip::MAX_FREQUENCY, _name, name));
      return MakeAsset<AudioClip>(name, samples, channels, frequency);
    }
    case AssetKind::Video: {
      std::vector<std::uint8_t> data = ReadEntry(info.entry);
      const double length = NumberOr<double>(record, "length", 0.0);
      const int width = static_cast<int>(IntegerIn(record, "width", 0, 0, 65536, _name, name));
      const int height = static_cast<int>(IntegerIn(record, "height", 0, 0, 65536, _name, name));
      const double frameRate = NumberOr<double>(record, "frameRate", 0.0);
      try {
        // The entry's bytes move into the clip undecoded. An engine Error from the constructor,
        // which gets length and frame rate without a range check here, becomes a corrupt asset.
        return MakeAsset<VideoClip>(name, std::move(data), length, width, height, frameRate);
      } catch (const Error& e) {
        Corrupt(_name, name, e.what());
      }
    }
  }
  // Reached only by a kind value outside the enumeration, since each case above returns or throws.
  return nullptr;
}

// ---- scenes --------------------------------------------------------------------

std::vector<Template> AssetBundle::LoadScene(std::string_view scenePath) {
  const SceneInfo* scene = nullptr;
  for (const auto& s : _scenes) {
    // Open refuses repeated paths, so at most one scene matches.
    if (s.path == scenePath) scene = &s;
  }
  if (!scene) {
    throw Error(ErrorKind::KeyNotFound, "bundle '" + _name + "' has no scene '" + Printable(scenePath) + "'");
  }
  // Read from the archive on every call: scenes are not kept, and after Unload this throws.
  std::string text = ReadEntryText(scene->entry);
  const std::string where = std::string(scenePath);
  // The limit grows with the depth allowed for templates, because one level of objects takes
  // several levels of JSON.
  if (JsonTooDeep(text, Template::MAX_DEPTH * 4 + 8)) Corrupt(_name, where, "scene nested too deeply");
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) Corrupt(_name, where, "scene does not parse");
  const json* objects = Member(root, "objects");
  if (!objects || !objects->is_array()) Corrupt(_name, where, "scene has no \"objects\" list");
  std::vector<Template> out;
  out.reserve(objects->size());
  TemplateAssets assets(*this);
  for (std::size_t i = 0; i < objects->size(); ++i) {
    try {
      // Each object gets the scene path and its position as its name, such as "#0" after the path
      // for the first. One object that fails stops the whole scene, before any has been
      // instantiated.
      out.push_back(Template::FromJson(where + "#" + std::to_string(i), (*objects)[i], &assets));
    } catch (const Error& e) {
      Corrupt(_name, where, e.what());
    }
  }
  return out;
}

// Reads and parses the scene now, so faults appear in this call and not when the builder runs.
// Copies of the builder share one list of templates, and it can run more than once.
SceneManager::Builder AssetBundle::SceneBuilder(std::string_view scenePath) {
  auto templates = std::make_shared<std::vector<Template>>(LoadScene(scenePath));
  return [templates] {
    for (const auto& t : *templates) t.Instantiate();
  };
}

std::vector<SceneManager::BundleScene> AssetBundle::BundleScenes() {
  std::vector<SceneManager::BundleScene> out;
  out.reserve(_scenes.size());
  // Weak, so that the returned scenes do not keep the bundle in memory. In contrast to
  // SceneBuilder, each one reads its scene anew when it runs, and faults appear then.
  std::weak_ptr<AssetBundle> weak = weak_from_this();
  for (const auto& scene : _scenes) {
    out.push_back({scene.path, [weak, path = scene.path] {
                     // The lock holds the bundle for the whole build. A bundle that still exists
                     // but has been unloaded passes the test below and throws from ReadEntry.
                     std::shared_ptr<AssetBundle> bundle = weak.lock();
                     if (!bundle) throw BundleError(BundleErrorKind::Unloaded, "the bundle of scene '" + Printable(path) + "' is gone");
                     // Every object is parsed before the first is built.
                     for (const Template& t : bundle->LoadScene(path)) t.Instantiate();
                   }});
  }
  return out;
}

// ---- the asynchronous halves ---------------------------------------------------

namespace detail {
std::shared_ptr<void> DecodeAssetOnWorker(const std::shared_ptr<AssetBundle>& bundle, AssetKind kind,
                                          const std::string& name) {
  // With false a template comes back as its text, unless it is already kept. Other kinds are
  // decoded completely and kept here, so the main thread has nothing left to do for them.
  return bundle->LoadErased(kind, name, false);
}

std::shared_ptr<void> FinishAssetOnMainThread(const std::shared_ptr<AssetBundle>& bundle, AssetKind kind,
                                              const std::string& name, std::shared_ptr<void> decoded) {
  if (kind != AssetKind::Template || !decoded) return decoded;
  // Kept already (by now or when the worker looked): that one, not the text.
  const std::string key = Key(kind, name);
  // Also decides what decoded holds. If the worker was given a finished template, it is found
  // here, or Cached throws because the bundle was unloaded meanwhile; past this line decoded is
  // the text.
  if (auto cached = bundle->Cached(key)) return cached;
  const std::string& text = *std::static_pointer_cast<std::string>(decoded);
  std::shared_ptr<void> object;
  try {
    AssetBundle::TemplateAssets assets(*bundle);
    object = MakeAsset<Template>(Template::Parse(name, text, &assets));
  } catch (const Error& e) {
    // The same error that Decode gives, so synchronous and asynchronous loads report a bad
    // template alike.
    Corrupt(bundle->Name(), name, e.what());
  }
  // Parsing may have loaded this same template through a nested reference or another call, so the
  // result of Keep is returned and not object.
  return bundle->Keep(key, std::move(object));
}
}  // namespace detail

}  // namespace engine

#if defined(__clang__)
#pragma clang attribute pop
#endif
