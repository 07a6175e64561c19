#pragma once
// Reads the exception reports (connect-server packet 13) that wait in the
// connect-server queue. Before the link's handshake at most one packet per
// code waits, so this sees the first report since the last Clear().

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/packets/out_packet.h"
#include "network/network_manager_css.h"
#include "network/packet_code_css.h"

namespace coretest {

class ReportCapture {
 public:
  struct Report {
    std::string text;
    std::string data;
  };

  std::vector<Report> Reports() const {
    std::vector<Report> out;
    for (const OutPacket& packet : NetworkManagerCSS::SendQueue()) {
      if (packet.Code() != PacketCodeCSS::EXCEPTION) continue;
      const auto bytes = packet.AsSegment();
      std::size_t pos = OutPacket::FRAME_HEADER_SIZE;
      Report r;
      r.text = NextString(bytes, pos);
      r.data = NextString(bytes, pos);
      out.push_back(std::move(r));
    }
    return out;
  }
  std::size_t Count() const { return Reports().size(); }
  bool Empty() const { return Count() == 0; }
  bool Contains(std::string_view part) const {
    for (const Report& r : Reports()) {
      if (r.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() const { NetworkManagerCSS::CleanQueue(); }

 private:
  static std::string NextString(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    std::string s;
    while (pos < bytes.size() && bytes[pos] != 0) s.push_back(static_cast<char>(bytes[pos++]));
    ++pos;
    return s;
  }
};

}  // namespace coretest
