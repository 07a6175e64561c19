/*
 * Decodes a client-information body into a record and turns such a record into JSON. The body
 * carries no field names, so position alone gives each value its meaning, and Read and ToJson both
 * depend on the same field order. The frame overload filters by code and direction, then hands the
 * body to the other overload, which accepts it only as a whole.
 */
#include "testing/loopback/client_information_reader.h"

#include "testing/loopback/frame_server.h"
#include "testing/loopback/packet_fields.h"
#include "testing/loopback/packet_io.h"

namespace loopback {

nlohmann::ordered_json ClientInformationRecord::ToJson() const {
  const auto& names = ClientInformationFieldNames();
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  std::size_t i = 0;
  // Names are taken by position, so the calls below must keep the order of
  // ClientInformationFieldNames(); swapping two would file values under the wrong names. The
  // ordered JSON type keeps this insertion order in its output.
  auto put = [&](const auto& value) { j[names.at(i++)] = value; };
  put(buildVersion);
  put(platform);
  put(deviceId);
  put(deviceName);
  put(deviceModel);
  put(deviceType);
  put(language);
  put(windowName);
  put(processName);
  put(reservedByte);
  put(region);
  put(userData);
  put(applicationId);
  put(platformVersion);
  put(platformVersionCode);
  put(serverSelectTenant);
  put(runningPlatform);
  put(sandboxType);
  put(installMode);
  put(version);
  put(uiVersion);
  put(graphicsDeviceType);
  put(graphicsDeviceVersion);
  put(graphicsDeviceName);
  put(currentScene);
  put(reservedUInt);
  return j;
}

std::optional<ClientInformationRecord> ClientInformationReader::Read(std::span<const std::uint8_t> body) {
  // Each read moves the reader on, so these statements can't be reordered or merged into one
  // expression with unspecified evaluation order.
  PacketReader r(body);
  ClientInformationRecord c;
  c.buildVersion = r.GetUInt32();
  c.platform = r.GetString();
  c.deviceId = r.GetString();
  c.deviceName = r.GetString();
  c.deviceModel = r.GetString();
  c.deviceType = r.GetString();
  c.language = r.GetString();
  c.windowName = r.GetString();
  c.processName = r.GetString();
  c.reservedByte = r.GetUInt8();
  c.region = r.GetString();
  c.userData = r.GetString();
  c.applicationId = r.GetString();
  c.platformVersion = r.GetString();
  c.platformVersionCode = r.GetUInt32();
  c.serverSelectTenant = r.GetString();
  c.runningPlatform = r.GetString();
  c.sandboxType = r.GetString();
  c.installMode = r.GetString();
  c.version = r.GetString();
  c.uiVersion = r.GetUInt32();
  c.graphicsDeviceType = r.GetString();
  c.graphicsDeviceVersion = r.GetString();
  c.graphicsDeviceName = r.GetString();
  c.currentScene = r.GetUInt32();
  c.reservedUInt = r.GetUInt32();
  // One check after the last field covers the whole body: a short one has set the truncated state,
  // a long one is not at its end. No partly filled record gets out.
  if (r.Truncated() || !r.AtEnd()) return std::nullopt;
  return c;
}

std::optional<ClientInformationRecord> ClientInformationReader::Read(const FrameRecord& frame) {
  // The server's own handshake uses the same code, so the direction is needed to tell the two
  // apart.
  if (frame.code != ConnectCode::CONNECT_SUCCESS || frame.direction != Direction::Received) return std::nullopt;
  return Read(frame.body);
}

}  // namespace loopback
