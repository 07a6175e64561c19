#pragma once
// Reading and writing the content store's JSON records. The keys are the
// field names; absent keys and nulls leave the defaults (empty texts and
// lists, zero). Text that is blank, or JSON that is not an object, gives an
// empty record. Text that is not JSON, or a field of the wrong kind or out
// of range, throws ContentJsonError naming the field.

#include <stdexcept>
#include <string>
#include <string_view>

#include "content/content_manifest.h"

class ContentJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ContentManifestJson {
 public:
  // Reads refuse texts larger than this (a manifest is a few kilobytes).
  static constexpr std::size_t MAX_TEXT_BYTES = 64u << 20;

  static ContentManifest FromJson(std::string_view text);
  static std::string ToJson(const ContentManifest& manifest, bool prettyPrint = false);

  // Rows that are null in the text are skipped.
  static LocalBundleIndex LocalIndexFromJson(std::string_view text);
  static std::string LocalIndexToJson(const LocalBundleIndex& index, bool prettyPrint = false);
};
