/*
 * Fills five keyed tables from text rows and answers lookups from them. The tables sit together in
 * one State held by the current engine context, so a lookup sees only what Load read under that
 * same context. Each loader empties its own map and then takes the fields of a row in column
 * order, which means the order of the reads is part of the table format. Repeated keys are treated
 * per table: arrows and scales keep the first row, effects collect all rows, and icons and dialog
 * links raise a TableFormatError.
 */
#include "content/database_manager.h"

#include "content/table_reader.h"
#include "engine/objects/context.h"

DatabaseManager::State& DatabaseManager::GetState() { return engine::Context::Current().Slot<State>(); }

void DatabaseManager::Load() {
  State& state = GetState();
  LoadItemArrow(state);
  LoadItemEffect(state);
  LoadZevoScale(state);
  LoadQuestIcon(state);
  LoadNpcDialogLink(state);
}

void DatabaseManager::LoadItemArrow(State& state) {
  state._itemArrow.clear();
  FileReader::LoadTable(ITEM_ARROW_TABLE, [&](LineReader& row) {
    const std::int32_t item = row.ReadItem(false);
    std::string arrow = row.GetString();
    // The first row of an item wins.
    state._itemArrow.try_emplace(item, std::move(arrow));
  });
}

// An item may span several rows. The first creates its entry and later ones append, so three rows
// of one item give one entry with three nodes.
void DatabaseManager::LoadItemEffect(State& state) {
  state._itemEffect.clear();
  FileReader::LoadTable(ITEM_EFFECT_TABLE, [&](LineReader& row) {
    // The key is 16 bits wide here, matching GetItemEffect, while the arrow and scale tables use
    // 32 bits.
    const std::uint16_t item = row.ReadItem(false);
    Database::ItemEffect::Node node;
    node.Effect = row.GetString();
    node.Id = row.GetString();
    node.ToChild = row.GetUInt8();
    state._itemEffect[item].Nodes.push_back(std::move(node));
  });
}

// When an item is repeated, try_emplace leaves the first scale in place.
void DatabaseManager::LoadZevoScale(State& state) {
  state._zevoScale.clear();
  FileReader::LoadTable(ZEVO_SCALE_TABLE, [&](LineReader& row) {
    const std::int32_t item = row.ReadItem(false);
    const float scale = row.GetFloat();
    state._zevoScale.try_emplace(item, scale);
  });
}

void DatabaseManager::LoadQuestIcon(State& state) {
  state._questIcon.clear();
  FileReader::LoadTable(QUEST_ICON_TABLE, [&](LineReader& row) {
    const std::int32_t key = row.GetInt32();
    const std::int32_t icon = row.GetInt32();
    // The insert reports false when the key is already held; the earlier icon is then still in the
    // map as the error is thrown.
    if (!state._questIcon.try_emplace(key, icon).second)
      throw TableFormatError("QuestIcon: the key " + std::to_string(key) + " is listed twice");
  });
}

void DatabaseManager::LoadNpcDialogLink(State& state) {
  state._npcDialogLink.clear();
  FileReader::LoadTable(NPC_DIALOG_LINK_TABLE, [&](LineReader& row) {
    Database::NPCDialogLink link;
    link.Id = row.GetInt32();
    link.Asset = row.GetString();
    // Copied out so that neither the key nor the error text is read from link once it has been
    // moved from.
    const std::int32_t id = link.Id;
    if (!state._npcDialogLink.try_emplace(id, std::move(link)).second)
      throw TableFormatError("NpcDialogLink: the NPC id " + std::to_string(id) + " is listed twice");
  });
}

// Returns a copy, so the text stays good after a reload.
std::string DatabaseManager::GetItemArrow(std::int32_t itemId) {
  const auto& table = GetState()._itemArrow;
  auto it = table.find(itemId);
  return it != table.end() ? it->second : std::string(DEFAULT_ARROW);
}

// A result that is not null holds at least one node, because an entry is made only when a node is
// added to it.
const std::vector<Database::ItemEffect::Node>* DatabaseManager::GetItemEffect(std::uint16_t id) {
  const auto& table = GetState()._itemEffect;
  auto it = table.find(id);
  return it != table.end() ? &it->second.Nodes : nullptr;
}

// Callers must test for -1 before using the result as a scale.
float DatabaseManager::GetZevoScale(std::int32_t id) {
  const auto& table = GetState()._zevoScale;
  auto it = table.find(id);
  return it != table.end() ? it->second : -1.0f;
}

// A row that lists icon 0 gives the same answer as a missing row.
std::int32_t DatabaseManager::GetQuestIcon(std::int32_t id) {
  const auto& table = GetState()._questIcon;
  auto it = table.find(id);
  return it != table.end() ? it->second : 0;
}

const Database::NPCDialogLink* DatabaseManager::GetNpcDialogLink(std::int32_t id) {
  const auto& table = GetState()._npcDialogLink;
  auto it = table.find(id);
  return it != table.end() ? &it->second : nullptr;
}

// An unlisted id and a link with an empty asset both give empty text; GetNpcDialogLink tells them
// apart.
std::string DatabaseManager::GetNpcDialogAsset(std::int32_t id) {
  const Database::NPCDialogLink* link = GetNpcDialogLink(id);
  return link ? link->Asset : std::string();
}

std::size_t DatabaseManager::ItemArrowCount() { return GetState()._itemArrow.size(); }
// Counts items, not nodes: two rows for one item add 1.
std::size_t DatabaseManager::ItemEffectCount() { return GetState()._itemEffect.size(); }
std::size_t DatabaseManager::ZevoScaleCount() { return GetState()._zevoScale.size(); }
std::size_t DatabaseManager::QuestIconCount() { return GetState()._questIcon.size(); }
std::size_t DatabaseManager::NpcDialogLinkCount() { return GetState()._npcDialogLink.size(); }
