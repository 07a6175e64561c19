#pragma once
// AssetBundleID: how game ids (map, monster, class, item, skill, buff, sound
// file, icon) become content bundle ids, and the fixed bundle ids callers use
// as they stand. Ids built here travel to the connect server (packet 27) and
// name cache folders and lock files, so a rule must never change.
//
// Integer division truncates; numbers are written in decimal without leading
// zeros. Main thread only (CURRENT_WORLD reads the world manager).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class AssetBundleID {
 public:
  static constexpr std::string_view PLAYER = "player";
  static constexpr std::string_view SOUND = "sound";
  static constexpr std::string_view EFFECT = "effect";
  static constexpr std::string_view BUFF_EFFECT = "buff_effect";
  static constexpr std::string_view VISUAL_EFFECT = "visual_effect";
  static constexpr std::string_view EFFECT_MONSTER = "effect_monster";
  static constexpr std::string_view EFFECT_ITEM = "effect_item";
  static constexpr std::string_view ICON_SKILL = "icon_skill";
  static constexpr std::string_view ICON_MONSTER = "icon_monster";
  static constexpr std::string_view ICON_UPGRADE = "icon_upgrade";
  static constexpr std::string_view ICON_GEM_SOCKET = "icon_gem_socket";
  static constexpr std::string_view ICON_STATS = "icon_stats";
  static constexpr std::string_view DB = "database";
  static constexpr std::string_view WORLD = "world";
  static constexpr std::string_view PROJECTORS = "projectors";
  static constexpr std::string_view LOOT = "loot";
  static constexpr std::string_view GATES = "gates";
  static constexpr std::string_view SKILL = "skill";
  static constexpr std::string_view SKILL_EFFECT = "skill_effect";
  static constexpr std::string_view SKILL_SPECIAL = "skill_special";
  static constexpr std::string_view CHARACTER_PORTRAIT = "character_portrait";
  static constexpr std::string_view EVENT_BANNER = "event_banner";
  static constexpr std::string_view ACHIEVEMENTS = "achievements";
  static constexpr std::string_view DAILIES = "dailies";
  static constexpr std::string_view PVPUI = "pvp_ui";
  static constexpr std::string_view TOURNAMENT_REWARDS = "tournament_rewards";
  static constexpr std::string_view SHOP_RIBBON = "shop_ribbon";
  static constexpr std::string_view NPC_DIALOG = "npc_dialog";
  static constexpr std::string_view SOUND_UI = "sound_ui";
  // A prefix: the cinematic bundles are "cinematic_" followed by their name.
  static constexpr std::string_view CINEMATIC = "cinematic_";
  static constexpr std::string_view SERVER = "server";
  static constexpr std::string_view INGAMESHOP_SECTION = "ingameshop_section";
  static constexpr std::string_view UI_EFFECT = "ui_effect";

  // ---- the current map ----
  // "world{0}" and "world{0}_c" with the display world of the world manager.
  static std::string CURRENT_WORLD();
  static std::string CURRENT_CLASSIC_WORLD();
  // Where the display world comes from: the world manager installs its
  // GetDisplayWorld here. Without a source the display world is 1 (the
  // world number 0 of a fresh run, plus one). Kept per engine context.
  using DisplayWorldSource = std::function<std::int32_t()>;
  static void SetDisplayWorldSource(DisplayWorldSource source);
  static std::int32_t DisplayWorld();

  // ---- naming rules ----
  // "m_{version}_{id / 10}"
  static std::string GetMonsterBundle(std::int32_t id, std::int32_t version);
  // "c{version}{id}{modelChangeUp}"
  static std::string GetCharacterBundle(std::uint8_t version, std::uint8_t id, std::uint8_t modelChangeUp);
  // The same from a character class record (fields Version, Id, ModelChangeUp).
  template <typename ClassData>
    requires requires(const ClassData& c) {
      c.Version;
      c.Id;
      c.ModelChangeUp;
    }
  static std::string GetCharacterBundle(const ClassData& classData) {
    return GetCharacterBundle(static_cast<std::uint8_t>(classData.Version), static_cast<std::uint8_t>(classData.Id),
                              static_cast<std::uint8_t>(classData.ModelChangeUp));
  }
  // "i_{version}_{stem}{length of model}", the stem as ItemModelStem gives it.
  static std::string GetItemModelBundle(std::int32_t version, std::string_view model);
  // The stem of an item model name: empty for an empty name; otherwise the
  // first three characters (the whole name when shorter), then "_" and n / 10
  // when the name holds a run of decimal digits that reads as a 32-bit n,
  // lower-cased, then "_". Shield gives shi_, Sword105 gives swo_10_.
  static std::string ItemModelStem(std::string_view model);
  // "b_{version}_{id / 10}"
  static std::string GetBuffBundle(std::int32_t id, std::int32_t version);
  // "skill_{id / 10}"
  static std::string GetSkillBundle(std::int32_t id);
  // "skill_effect_{id / 10}"
  static std::string GetSkillEffectBundle(std::int32_t id);
  // For names beginning "SkillEffect_", "ChainSingle_" or "ChainEffect_":
  // the bundle of the number in the second underscore-separated field;
  // "skill_effect" for any other name or a field that is not a number.
  static std::string GetSkillEffectBundle(std::string_view asset);
  // Guard against string literals picking the integer overload.
  static std::string GetSkillEffectBundle(const char* asset) { return GetSkillEffectBundle(std::string_view(asset)); }
  // "skill_special_{id / 10}"
  static std::string GetSkillSpecialBundle(std::int32_t id);
  // "ui_effect_{id / 10}"
  static std::string GetUIEffectBundle(std::int32_t id);
  // "sound_", "sound_ui_", "npc_dialog_" + the first two characters of the
  // file name in lower case (a one-character name gives that character);
  // the empty text for an empty name.
  static std::string GetSoundBundle(std::string_view file);
  static std::string GetUISoundBundle(std::string_view file);
  static std::string GetNpcDialogBundle(std::string_view file);
  // "ingameshop_section_" + the whole name in lower case; empty for an empty name.
  static std::string GetInGameShopSection(std::string_view name);
  // "icon_item_v{version}_{iconType}"
  static std::string GetItemIconBundle(std::uint32_t iconType, std::uint32_t version);
  // "icon_character_v{version}", "icon_buff_v{version}"
  static std::string GetCharacterIconBundle(std::uint32_t version);
  static std::string GetBuffIconBundle(std::uint32_t version);

  // The data-table bundles: ids beginning with "database" stay loaded for
  // the whole run and are loaded at boot.
  static bool KeepInMemory(std::string_view bundleId);
};
