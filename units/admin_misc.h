#pragma once
// AdminMisc: the admin attack-area notice (game-server packet 97: f32 x,
// f32 y, u8 type). The client reads it and shows nothing.

class InPacket;

class AdminMisc {
 public:
  static void HandleAttackArea(InPacket& packet);
};
