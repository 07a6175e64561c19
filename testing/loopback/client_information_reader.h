#pragma once
// Reads the client-information packet 100 that a client sends the connect
// server after its handshake: 26 fields in wire order, read with the
// loopback servers' own packet reader (not the client's), so a test can
// check each value the client sent against where it should come from.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace loopback {

struct FrameRecord;

struct ClientInformationRecord {
  std::uint32_t buildVersion = 0;
  std::string platform;
  std::string deviceId;
  std::string deviceName;
  std::string deviceModel;
  std::string deviceType;
  std::string language;
  std::string windowName;
  std::string processName;
  std::uint8_t reservedByte = 0;
  std::string region;
  std::string userData;
  std::string applicationId;
  std::string platformVersion;
  std::uint32_t platformVersionCode = 0;
  std::string serverSelectTenant;
  std::string runningPlatform;
  std::string sandboxType;
  std::string installMode;
  std::string version;
  std::uint32_t uiVersion = 0;
  std::string graphicsDeviceType;
  std::string graphicsDeviceVersion;
  std::string graphicsDeviceName;
  std::uint32_t currentScene = 0;
  std::uint32_t reservedUInt = 0;

  // By the names of ClientInformationFieldNames(), in wire order.
  nlohmann::ordered_json ToJson() const;
  bool operator==(const ClientInformationRecord&) const = default;
};

class ClientInformationReader {
 public:
  // The fields of a packet-100 body; none when the body is shorter than the
  // 26 fields or has bytes left after them.
  static std::optional<ClientInformationRecord> Read(std::span<const std::uint8_t> body);
  // The same for a frame the server received; none for another code or a
  // frame the server sent (its own handshake).
  static std::optional<ClientInformationRecord> Read(const FrameRecord& frame);
};

}  // namespace loopback
