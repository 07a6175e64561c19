#pragma once
// Row records of the item and dialogue tables, and the stat-transfer record
// that the legacy stat panel holds.

#include <cstdint>
#include <string>
#include <vector>

namespace Database {

// The effects shown on an item: one node per table row of the item.
struct ItemEffect {
  struct Node {
    // Effect asset name.
    std::string Effect;
    // The node (bone) the effect goes on.
    std::string Id;
    std::uint8_t ToChild = 0;

    bool operator==(const Node&) const = default;
  };
  std::vector<Node> Nodes;
};

struct NPCDialogLink {
  std::int32_t Id = 0;
  // The voice asset of the dialog.
  std::string Asset;
};

}  // namespace Database

struct StatTransferData {
  std::int32_t Section = 0;
  std::int32_t Id = 0;
  std::int32_t SubId = 0;
  float Limit = 0;
  float TransferRate = 0;
  float Transfer = 0;
};
