#pragma once
// DatabaseManager: the item, pet, quest and dialogue tables of the bundle
// "database", with lookups that answer a missing key with a fixed value.
//
// Load reads the tables in a fixed order (ItemArrow, ItemEffect, ZevoScale,
// QuestIcon, NpcDialogLink). A table that fails to parse keeps the rows
// read before the fault, is reported through AssetBundleManager::CorruptedFile
// and the bundle is dropped so the next start downloads it again; the
// tables after it then find no text and stay empty.
//
// Tables live in the engine context (fresh per run and per test). Main
// thread only; read-only once loaded.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "content/database_records.h"

class FileReader;

class DatabaseManager {
 public:
  static constexpr std::string_view ITEM_ARROW_TABLE = "ItemArrow";
  static constexpr std::string_view ITEM_EFFECT_TABLE = "ItemEffect";
  static constexpr std::string_view ZEVO_SCALE_TABLE = "ZevoScale";
  static constexpr std::string_view QUEST_ICON_TABLE = "QuestIcon";
  static constexpr std::string_view NPC_DIALOG_LINK_TABLE = "NpcDialogLink";
  static constexpr std::string_view DEFAULT_ARROW = "ArrowFire";

  // Reloads every table from scratch.
  static void Load();

  // The arrow model of an item code; "ArrowFire" when not listed.
  static std::string GetItemArrow(std::int32_t itemId);
  // The item's effect nodes in file order, or null. Good until the next Load.
  static const std::vector<Database::ItemEffect::Node>* GetItemEffect(std::uint16_t id);
  // The model scale of a pet item; -1 when not listed.
  static float GetZevoScale(std::int32_t id);
  // The quest's icon; 0 when not listed.
  static std::int32_t GetQuestIcon(std::int32_t id);
  // The dialog's link record, or null. Good until the next Load.
  static const Database::NPCDialogLink* GetNpcDialogLink(std::int32_t id);
  // The dialog's voice asset; empty when not listed.
  static std::string GetNpcDialogAsset(std::int32_t id);

  // Table sizes, for diagnostics and tests.
  static std::size_t ItemArrowCount();
  static std::size_t ItemEffectCount();
  static std::size_t ZevoScaleCount();
  static std::size_t QuestIconCount();
  static std::size_t NpcDialogLinkCount();

 private:
  struct State {
    std::map<std::int32_t, std::string> _itemArrow;
    std::map<std::uint16_t, Database::ItemEffect> _itemEffect;
    std::map<std::int32_t, float> _zevoScale;
    std::map<std::int32_t, std::int32_t> _questIcon;
    std::map<std::int32_t, Database::NPCDialogLink> _npcDialogLink;
  };
  static State& GetState();

  static void LoadItemArrow(State& state);
  static void LoadItemEffect(State& state);
  static void LoadZevoScale(State& state);
  static void LoadQuestIcon(State& state);
  static void LoadNpcDialogLink(State& state);
};
