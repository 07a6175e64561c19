#pragma once
// ClientInformation: what the client tells the connect server about itself
// right after the server's handshake, in the connect-server packet 100.
//
// Collect() reads every value from where it lives at that moment: the build
// and tenant (SceneLoader), the platform name (AppHelper), the device,
// system and package description of the application, the language setting,
// the chosen platform configuration, the login state, the installed UI
// branch version (which the boot passes in with SetUiVersion) and the
// current scene. Write() puts the 26 fields behind
// the packet header in their wire order.

#include <cstdint>
#include <string>

class OutPacket;

struct ClientInformation {
  // Field 9: the process name the servers expect of the client.
  static constexpr const char* PROCESS_NAME = "explorer.exe";

  std::uint32_t BuildVersion = 0;        // 1
  std::string Platform;                  // 2 "android"
  std::string DeviceUniqueIdentifier;    // 3
  std::string DeviceName;                // 4
  std::string DeviceModel;               // 5
  std::string DeviceType;                // 6 "Handheld", ...
  std::string Language;                  // 7
  std::string WindowName;                // 8 the product name
  std::string ProcessName = PROCESS_NAME;  // 9
  std::uint8_t ReservedByte = 0;         // 10
  std::string Region;                    // 11 two-letter ISO 3166
  std::string UserData;                  // 12 the raw user-data answer
  std::string ApplicationIdentifier;     // 13 the package name
  std::string PlatformVersion;           // 14
  std::uint32_t PlatformVersionCode = 0; // 15
  std::string ServerSelectTenant;        // 16
  std::string RunningPlatform;           // 17 "Android"
  std::string SandboxType;               // 18
  std::string InstallMode;               // 19 "Store", ...
  std::string Version;                   // 20 the tenant's version text
  std::uint32_t UiVersion = 0;           // 21 the installed UI branch version
  std::string GraphicsDeviceType;        // 22
  std::string GraphicsDeviceVersion;     // 23
  std::string GraphicsDeviceName;        // 24
  std::uint32_t CurrentScene = 0;        // 25
  std::uint32_t ReservedUInt = 0;        // 26

  // The values of this moment; `userDataJson` becomes field 12 as it is.
  static ClientInformation Collect(const std::string& userDataJson);
  // The installed UI branch version of this run (0 until one is set);
  // negative versions are sent as 0.
  static void SetUiVersion(int version);
  static std::uint32_t CurrentUiVersion();
  // Appends the 26 fields in wire order.
  void Write(OutPacket& packet) const;

  bool operator==(const ClientInformation&) const = default;
};
