/*
 * Gathers what the client tells a server about itself and writes it to a packet. Collect takes a
 * snapshot from the device, the platform configuration, the login data and the scene loader; Write
 * then sends the fields in a fixed order. The UI version is kept per engine context: SetUiVersion
 * stores it and Collect reads it, so a later change does not reach a snapshot already taken.
 */
#include "network/client_information.h"

#include <string_view>

#include "core/config/app_helper.h"
#include "core/packets/out_packet.h"
#include "core/config/platform_access.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_manager.h"
#include "core/report/windows_util.h"
#include "engine/platform/application.h"
#include "engine/platform/device.h"
#include "network/login_data.h"
#include "engine/objects/context.h"

namespace {

// Turns -1 into 0 instead of 4294967295.
std::uint32_t AsWireUInt(std::int64_t value) {
  // Negative values would wrap to huge ones; the servers read them unsigned.
  if (value < 0) return 0;
  // Only the low 32 bits are kept: 4294967296 would give 0.
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ClientInformation ClientInformation::Collect(const std::string& userDataJson) {
  // Without an application (tools, early tests) the device is described by
  // the defaults the configuration would start from.
  const engine::Application* app = PlatformAccess::GetApplication();
  // Held by value, since the fallback is a temporary.
  const engine::DeviceInfo device = app ? app->Device() : engine::DeviceInfo{};
  const TenantDatabase::PlatformConfig& platform = SceneLoader::PlatformConfigOrDefault();

  ClientInformation info;
  info.BuildVersion = SceneLoader::BuildVersion();
  info.Platform = AppHelper::GetPlatform(false);
  info.DeviceUniqueIdentifier = device.DeviceUniqueIdentifier;
  info.DeviceName = device.DeviceName;
  info.DeviceModel = device.DeviceModel;
  info.DeviceType = std::string(engine::DeviceTypeName(device.Type));
  info.Language = SettingsManager::GetLanguage();
  info.WindowName = WindowsUtil::GetWindowName();
  info.Region = device.Region;
  info.UserData = userDataJson;
  info.ApplicationIdentifier = device.ApplicationIdentifier;
  info.PlatformVersion = platform.PlatformVersion();
  info.PlatformVersionCode = AsWireUInt(platform.PlatformVersionCode());
  info.ServerSelectTenant = LoginData::ServerSelectTenant();
  // Taken from the device description, whereas Platform above comes from AppHelper; the two are
  // sent as separate fields.
  info.RunningPlatform = device.Platform;
  info.SandboxType = std::string(engine::SandboxTypeName(device.SandboxType));
  info.InstallMode = std::string(engine::InstallModeName(device.InstallMode));
  info.Version = SceneLoader::Version();
  info.UiVersion = CurrentUiVersion();
  info.GraphicsDeviceType = device.GraphicsDeviceType;
  info.GraphicsDeviceVersion = device.GraphicsDeviceVersion;
  info.GraphicsDeviceName = device.GraphicsDeviceName;
  // A negative scene id is reported as 0.
  info.CurrentScene = AsWireUInt(SceneLoader::CurrentScene());
  return info;
}

// The fields go out without names or tags, so the order and width of these calls are the format
// itself: moving, adding or dropping one shifts everything behind it for the reader. ProcessName,
// ReservedByte and ReservedUInt are not filled by Collect, but must still be written to hold their
// places.
void ClientInformation::Write(OutPacket& packet) const {
  packet.AddUInt32(BuildVersion);
  packet.AddString(Platform);
  packet.AddString(DeviceUniqueIdentifier);
  packet.AddString(DeviceName);
  packet.AddString(DeviceModel);
  packet.AddString(DeviceType);
  packet.AddString(Language);
  packet.AddString(WindowName);
  packet.AddString(ProcessName);
  packet.AddUInt8(ReservedByte);
  packet.AddString(Region);
  packet.AddString(UserData);
  packet.AddString(ApplicationIdentifier);
  packet.AddString(PlatformVersion);
  packet.AddUInt32(PlatformVersionCode);
  packet.AddString(ServerSelectTenant);
  packet.AddString(RunningPlatform);
  packet.AddString(SandboxType);
  packet.AddString(InstallMode);
  packet.AddString(Version);
  packet.AddUInt32(UiVersion);
  packet.AddString(GraphicsDeviceType);
  packet.AddString(GraphicsDeviceVersion);
  packet.AddString(GraphicsDeviceName);
  packet.AddUInt32(CurrentScene);
  packet.AddUInt32(ReservedUInt);
}

namespace {
// A context in which SetUiVersion was never called reports version 0.
struct UiVersionSlot {
  std::uint32_t version = 0;
};
}  // namespace

// Call this before Collect for the version to be included. It affects the current context alone,
// and a negative version is stored as 0.
void ClientInformation::SetUiVersion(int version) {
  engine::Context::Current().Slot<UiVersionSlot>().version = AsWireUInt(version);
}

std::uint32_t ClientInformation::CurrentUiVersion() { return engine::Context::Current().Slot<UiVersionSlot>().version; }
