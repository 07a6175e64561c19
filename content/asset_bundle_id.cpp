/*
 * Builds asset bundle names out of ids, versions and file names, so that callers agree on which
 * bundle holds an asset. Numeric ids are mostly grouped by tens, while names taken from text use a
 * short lowercased prefix counted in code points. Nearly everything here is plain string work
 * without state. The exception is the world names, which ask a source function held in the current
 * engine context and must have it set first to give anything but world 1.
 */
#include "content/asset_bundle_id.h"

#include <charconv>
#include <cstddef>
#include <utility>

#include "engine/objects/context.h"

namespace {

struct DisplayWorldState {
  AssetBundleID::DisplayWorldSource source;
};

// The source lives in a slot of the current context rather than in a global, so setting and asking
// must happen under the same context.
DisplayWorldState& GetDisplayWorldState() { return engine::Context::Current().Slot<DisplayWorldState>(); }

// Names are UTF-8; "characters" are code points, so a prefix never splits a
// multi-byte sequence. A stray byte that starts no valid sequence counts as
// one character.
std::size_t NextCharacter(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    // Bytes above 0xF4 also reach this branch and count as one character.
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    // Lead bytes below 0xC2 keep length 1: ASCII, stray continuation bytes, and 0xC0 and 0xC1,
    // which UTF-8 never uses.
    length = 2;
  }
  // A sequence cut off by the end of the text advances by one byte, so the result never passes the
  // end and the loops below always move on.
  if (at + length > text.size()) return at + 1;
  for (std::size_t i = 1; i < length; ++i) {
    // With E4 B8 41 the third byte is no continuation, so E4 counts alone and B8 is looked at next
    // as a character of its own.
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return at + 1;
  }
  return at + length;
}

// Returns a view into the given text, which must outlive it. A text with fewer characters comes
// back whole.
std::string_view Prefix(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < characters && at < text.size(); ++n) at = NextCharacter(text, at);
  return text.substr(0, at);
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at = NextCharacter(text, at)) ++count;
  return count;
}

// Changes ASCII letters only, so the bytes of multi-byte characters stay intact and no locale
// plays a part.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "{prefix}_{id / 10}"
std::string Tens(std::string_view prefix, std::int32_t id) {
  std::string out(prefix);
  out += '_';
  // Ids 50 to 59 share the number 5. The division drops the fraction toward zero, so -9 to 9 all
  // give 0.
  out += std::to_string(id / 10);
  return out;
}

// "Attack_01" with "sound_" gives "sound_at". An empty file name gives an empty result rather than
// the bare prefix.
std::string FamilyOf(std::string_view prefix, std::string_view file) {
  if (file.empty()) return {};
  std::string out(prefix);
  out += Lower(Prefix(file, 2));
  return out;
}

}  // namespace

std::string AssetBundleID::CURRENT_WORLD() { return "world" + std::to_string(DisplayWorld()); }

std::string AssetBundleID::CURRENT_CLASSIC_WORLD() { return "world" + std::to_string(DisplayWorld()) + "_c"; }

void AssetBundleID::SetDisplayWorldSource(DisplayWorldSource source) {
  GetDisplayWorldState().source = std::move(source);
}

// The source is asked on each call and nothing is cached, so a changed world shows in the next
// name. Without a source the world is 1.
std::int32_t AssetBundleID::DisplayWorld() {
  DisplayWorldState& state = GetDisplayWorldState();
  return state.source ? state.source() : 1;
}

// Id 25 with version 1 gives "m_1_2"; the version comes first in the name although it is the
// second argument.
std::string AssetBundleID::GetMonsterBundle(std::int32_t id, std::int32_t version) {
  return "m_" + std::to_string(version) + "_" + std::to_string(id / 10);
}

std::string AssetBundleID::GetCharacterBundle(std::uint8_t version, std::uint8_t id, std::uint8_t modelChangeUp) {
  // to_string widens the bytes to int, so they appear as numbers, not characters: 2, 1 and 0 give
  // "c210".
  return "c" + std::to_string(version) + std::to_string(id) + std::to_string(modelChangeUp);
}

// Joins the first three characters, the first run of digits divided by ten, and a closing
// underscore, in lower case. "Sword012" gives "swo_1_", and "Shield", which has no digits, gives
// "shi_".
std::string AssetBundleID::ItemModelStem(std::string_view model) {
  if (model.empty()) return {};
  const std::string_view prefix = Prefix(model, 3);
  std::string stem(prefix);
  // The search covers the whole name, so digits inside the prefix count too: "a12b" gives
  // "a12_1_".
  std::size_t start = 0;
  while (start < model.size() && !IsDigit(model[start])) ++start;
  if (start < model.size()) {
    std::size_t end = start;
    while (end < model.size() && IsDigit(model[end])) ++end;
    std::int32_t n = 0;
    const auto [ptr, ec] = std::from_chars(model.data() + start, model.data() + end, n);
    // A run too long for 32 bits leaves the prefix alone.
    if (ec == std::errc() && ptr == model.data() + end) {
      stem += '_';
      stem += std::to_string(n / 10);
    }
  }
  std::string out = Lower(stem);
  out += '_';
  return out;
}

// The length in characters ends the name: "Sword012" with version 3 gives "i_3_swo_1_8". An empty
// model has an empty stem and gives "i_3_0".
std::string AssetBundleID::GetItemModelBundle(std::int32_t version, std::string_view model) {
  return "i_" + std::to_string(version) + "_" + ItemModelStem(model) + std::to_string(CharacterCount(model));
}

std::string AssetBundleID::GetBuffBundle(std::int32_t id, std::int32_t version) {
  return "b_" + std::to_string(version) + "_" + std::to_string(id / 10);
}

std::string AssetBundleID::GetSkillBundle(std::int32_t id) { return Tens(SKILL, id); }

std::string AssetBundleID::GetSkillEffectBundle(std::int32_t id) { return Tens(SKILL_EFFECT, id); }

// Takes the id from the asset's second field, so "SkillEffect_123_a" lands in the same bundle as
// id 123. An unknown beginning or a field that is no 32-bit integer falls back to the plain
// SKILL_EFFECT name.
std::string AssetBundleID::GetSkillEffectBundle(std::string_view asset) {
  static constexpr std::string_view BEGINNINGS[] = {"SkillEffect_", "ChainSingle_", "ChainEffect_"};
  bool known = false;
  for (std::string_view beginning : BEGINNINGS) {
    if (asset.starts_with(beginning)) known = true;
  }
  if (!known) return std::string(SKILL_EFFECT);
  // Every known beginning ends with the first underscore, so the second
  // field runs from there to the next underscore or the end.
  const std::size_t first = asset.find('_');
  const std::size_t second = asset.find('_', first + 1);
  const std::string_view field = asset.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                          : second - first - 1);
  // An integer parse as the runtime does it: optional sign, digits only.
  std::string_view digits = field;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Covers both an empty field and a sign with nothing after it.
  if (digits.empty()) return std::string(SKILL_EFFECT);
  std::int64_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::string(SKILL_EFFECT);
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the value small enough that the next step cannot overflow 64
    // bits, however long the field. 2147483648 itself passes, because with a minus sign it is the
    // lowest 32-bit value.
    if (value > 2147483648LL) return std::string(SKILL_EFFECT);
  }
  if (negative) value = -value;
  // Only now is the sign known to be applied, so a positive 2147483648 is turned away here.
  if (value > 2147483647LL) return std::string(SKILL_EFFECT);
  return GetSkillEffectBundle(static_cast<std::int32_t>(value));
}

std::string AssetBundleID::GetSkillSpecialBundle(std::int32_t id) { return Tens(SKILL_SPECIAL, id); }

std::string AssetBundleID::GetUIEffectBundle(std::int32_t id) { return Tens(UI_EFFECT, id); }

std::string AssetBundleID::GetSoundBundle(std::string_view file) { return FamilyOf("sound_", file); }

std::string AssetBundleID::GetUISoundBundle(std::string_view file) { return FamilyOf("sound_ui_", file); }

std::string AssetBundleID::GetNpcDialogBundle(std::string_view file) { return FamilyOf("npc_dialog_", file); }

// Uses the whole name, unlike the two-character families above.
std::string AssetBundleID::GetInGameShopSection(std::string_view name) {
  if (name.empty()) return {};
  return "ingameshop_section_" + Lower(name);
}

// The version precedes the type in the name, the reverse of the arguments: type 4 with version 2
// gives "icon_item_v2_4".
std::string AssetBundleID::GetItemIconBundle(std::uint32_t iconType, std::uint32_t version) {
  return "icon_item_v" + std::to_string(version) + "_" + std::to_string(iconType);
}

std::string AssetBundleID::GetCharacterIconBundle(std::uint32_t version) {
  return "icon_character_v" + std::to_string(version);
}

std::string AssetBundleID::GetBuffIconBundle(std::uint32_t version) { return "icon_buff_v" + std::to_string(version); }

// A case-sensitive test of the beginning, so DB itself and any longer id that starts with it
// qualify.
bool AssetBundleID::KeepInMemory(std::string_view bundleId) { return bundleId.starts_with(DB); }
