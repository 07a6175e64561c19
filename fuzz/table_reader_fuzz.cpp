// Runs the data-table reader over arbitrary text, and the content store's
// manifest and local-index readers over arbitrary JSON. The first byte picks
// the reader and, for tables, the column types each row is read as. Only the
// readers' own errors may come out, and what they give back must match the
// input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/content_manifest_json.h"
#include "content/table_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Reads every field of the row as the types the selector names, as a table would.
void ReadRow(LineReader& row, std::uint8_t selector) {
  int step = 0;
  while (!row.IsEmpty()) {
    const std::int32_t before = row.ReadIndex();
    try {
      switch ((selector + step++) % 12) {
        case 0: row.GetInt8(); break;
        case 1: row.GetInt16(); break;
        case 2: row.GetInt32(); break;
        case 3: row.GetInt64(); break;
        case 4: row.GetUInt8(); break;
        case 5: row.GetUInt16(); break;
        case 6: row.GetUInt32(); break;
        case 7: row.GetUInt64(); break;
        case 8: row.GetFloat(); break;
        case 9: row.GetBool(); break;
        case 10: row.ReadItem(selector & 1); break;
        default: row.GetString(); break;
      }
    } catch (const TableFormatError&) {
      // A malformed field: the table would stop here.
      return;
    }
    Check(row.ReadIndex() > before);
  }
  // Past the end only stand-by values come back.
  Check(row.GetInt32() == INT32_MIN && row.GetString().empty());
}

void FuzzTable(std::string_view text, std::uint8_t selector) {
  const FileReader reader = FileReader::FromText(text);
  // Each row's fields joined by tabs give back a line of the text.
  std::size_t kept = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line[0] != '#' && !line.starts_with("//")) {
      Check(kept < reader.Lines.size());
      std::string joined;
      const auto& entries = reader.Lines[kept].Entries();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) joined += '\t';
        joined += entries[i];
      }
      Check(joined == line);
      ++kept;
    }
    start = end + 1;
  }
  Check(kept == reader.Lines.size());
  for (LineReader row : reader.Lines) ReadRow(row, selector);
}

void FuzzJson(std::string_view text, bool index) {
  try {
    if (index) {
      const LocalBundleIndex parsed = ContentManifestJson::LocalIndexFromJson(text);
      Check(ContentManifestJson::LocalIndexFromJson(ContentManifestJson::LocalIndexToJson(parsed, true)) == parsed);
    } else {
      const ContentManifest parsed = ContentManifestJson::FromJson(text);
      Check(ContentManifestJson::FromJson(ContentManifestJson::ToJson(parsed, false)) == parsed);
    }
  } catch (const ContentJsonError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector % 4) {
    case 2: FuzzJson(text, false); break;
    case 3: FuzzJson(text, true); break;
    default: FuzzTable(text, static_cast<std::uint8_t>(selector >> 2)); break;
  }
  return 0;
}
