#pragma once
// Tenant records: one per product or edition served by this build.
//
// TenantDatabase: a named configuration asset (its name is the tenant's
//   name): connect server, user-data address, version text, deep-link
//   patterns, default language, debug-log switch, the objects and music of
//   the login and character scenes, and the per-platform blocks.
// TenantMasterDatabase: names the tenant record in use and whether its
//   Huawei block is used instead of the Android one.
// GameLogoDatabase: logos and backgrounds per edition title.
//
// All three come from the client configuration (see client_config.h);
// ReadConfig fills a record from its JSON object, whose members are the
// field names below without the leading underscore ("connectServerIp",
// "platformConfigs"). Asset fields hold references (asset_reference.h) that
// the parts using them resolve.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/scenes/asset_reference.h"
#include "engine/objects/data_asset.h"
#include "engine/platform/device.h"
#include "engine/objects/ref.h"

class ConfigReader;

// The edition titles.
struct GameType {
  static constexpr std::string_view Global = "Ashenreach";
  static constexpr std::string_view China = "Quorvale";
};

class TenantDatabase : public engine::DataAsset {
 public:
  enum class PlatformType : std::int32_t { None = 0, Android = 1, Huawei = 2, IOS = 3, Windows = 4, Editor = 5 };
  static constexpr int PLATFORM_TYPE_COUNT = 6;

  struct DeepLinkDomainProtocols {
    std::string Scheme;
    std::string Host;
    std::string Path;
    bool operator==(const DeepLinkDomainProtocols&) const = default;
  };
  struct DeepLinkProtocols {
    std::string Scheme;
    std::string Host;
    std::string Path;
    bool operator==(const DeepLinkProtocols&) const = default;
  };

  class PlatformConfig {
   public:
    static constexpr std::string_view DEFAULT_PLATFORM_VERSION = "1.0.23";
    static constexpr std::int32_t DEFAULT_PLATFORM_VERSION_CODE = 1;

    explicit PlatformConfig(TenantDatabase::PlatformType type = TenantDatabase::PlatformType::None)
        : _platformType(type) {}

    TenantDatabase::PlatformType PlatformType() const noexcept { return _platformType; }
    // The edition title (one of the GameType texts).
    const std::string& GameType() const noexcept { return _gameType; }
    const std::string& Package() const noexcept { return _gamePackage; }
    const std::string& Company() const noexcept { return _gameCompany; }
    const std::string& PlatformVersion() const noexcept { return _platformVersion; }
    std::int32_t PlatformVersionCode() const noexcept { return _platformVersionCode; }
    const AssetReference& Icon() const noexcept { return _icon; }
    const AssetReference& IconRound() const noexcept { return _iconRound; }
    const AssetReference& Logo() const noexcept { return _logo; }
    const AssetReference& Background() const noexcept { return _background; }
    const AssetReference& LoginBackground() const noexcept { return _loginBackground; }
    const AssetReference& LogoVideoClip() const noexcept { return _logoVideoClip; }

    // Reads one entry of "platformConfigs"; "platformType" is required.
    static PlatformConfig FromConfig(ConfigReader& reader);

   private:
    TenantDatabase::PlatformType _platformType;
    std::string _gameType;
    std::string _gamePackage;
    std::string _gameCompany;
    std::string _platformVersion{DEFAULT_PLATFORM_VERSION};
    std::int32_t _platformVersionCode = DEFAULT_PLATFORM_VERSION_CODE;
    AssetReference _icon;
    AssetReference _iconRound;
    AssetReference _logo;
    AssetReference _background;
    AssetReference _loginBackground;
    AssetReference _logoVideoClip;
  };

  // The user-data endpoint of a record that names none; the host is a
  // setting of each tenant.
  static constexpr std::string_view DEFAULT_USER_DATA_URL = "https://userdata.example.com/api/cs";

  TenantDatabase() = default;

  const std::string& Version() const noexcept { return _version; }
  bool LogEnabled() const noexcept { return _logEnabled; }
  bool IsLauncher() const noexcept { return _isLauncher; }
  bool UseStoreServices() const noexcept { return _useStoreServices; }
  engine::SystemLanguage DefaultLanguage() const noexcept { return _defaultLanguage; }
  const std::string& ConnectServerIp() const noexcept { return _connectServerIp; }
  std::uint16_t ConnectServerPort() const noexcept { return _connectServerPort; }
  bool ConnectServerForced() const noexcept { return _connectServerForced; }
  const std::string& Scheme() const noexcept { return _scheme; }
  const AssetReference& LoginAudioClip() const noexcept { return _loginAudioClip; }
  const AssetReference& CharacterCreateAudioClip() const noexcept { return _characterCreateAudioClip; }
  const AssetReference& CharacterSelectAudioClip() const noexcept { return _characterSelectAudioClip; }
  const AssetReference& LoginScene() const noexcept { return _loginScene; }
  const AssetReference& CharacterCreateScene() const noexcept { return _characterCreateScene; }
  const AssetReference& CharacterSelectScene() const noexcept { return _characterSelectScene; }
  bool IsInitSceneLogo() const noexcept { return _initSceneLogo; }
  const std::string& UserDataURL() const noexcept { return _userDataURL; }

  // The first block of that platform type, in list order; nullptr when none.
  const PlatformConfig* GetPlatformConfig(PlatformType type) const;
  const std::vector<PlatformConfig>& PlatformConfigs() const noexcept { return platformConfigs; }

  // For the authoring tool: an empty platform list gets one block of
  // defaults per platform type, in enumeration order. The client never calls it.
  void OnValidate();

  // Replaces every field with the values of a configuration object; absent
  // members take the defaults. Throws ConfigFieldError naming the field
  // (under `path`); the record is unchanged then.
  void ReadConfig(const nlohmann::json& object, std::string_view path);

 private:
  void Parse(const nlohmann::json& object, std::string_view path);
  void TakeFields(TenantDatabase& other);

  std::string _version;
  bool _logEnabled = false;
  bool _isLauncher = true;
  bool _isSplash = true;
  bool _isDebug = false;
  bool _useStoreServices = false;
  bool _isStoreReview = false;
  bool _isStoreInAppUpdate = false;
  engine::SystemLanguage _defaultLanguage = engine::SystemLanguage::English;
  std::string _connectServerIp;
  std::uint16_t _connectServerPort = 0;
  bool _connectServerForced = false;
  std::string _scheme;
  std::vector<DeepLinkDomainProtocols> _deepLinkDomainProtocols;
  std::vector<DeepLinkProtocols> _deepLinkProtocols;
  AssetReference _loginAudioClip;
  AssetReference _characterCreateAudioClip;
  AssetReference _characterSelectAudioClip;
  AssetReference _loginScene;
  AssetReference _characterCreateScene;
  AssetReference _characterSelectScene;
  bool _initSceneLogo = false;
  std::string _userDataURL{DEFAULT_USER_DATA_URL};
  std::vector<PlatformConfig> platformConfigs;
};

// "None", "Android", "Huawei", "IOS", "Windows", "Editor"; empty outside the enumeration.
std::string_view PlatformTypeName(TenantDatabase::PlatformType type);

class TenantMasterDatabase : public engine::DataAsset {
 public:
  TenantMasterDatabase() = default;

  // The tenant record in use; nullptr when there is none.
  TenantDatabase* CurrentDatabase() const noexcept { return _currentDatabase.Get(); }
  bool ForcedHuawei() const noexcept { return _forcedHuawei; }
  // The current record's user-data address; empty without a current record.
  std::string UserDataURL() const;
  // For authoring tools; the client does not call it.
  void SetCurrentDatabase(TenantDatabase* record, bool forcedHuawei);

 private:
  engine::Ref<TenantDatabase> _currentDatabase;
  bool _forcedHuawei = false;
};

struct LogosData {
  std::string mGameType;
  std::vector<AssetReference> mLogos;
  std::vector<AssetReference> mBackground;
  bool operator==(const LogosData&) const = default;
};

class GameLogoDatabase : public engine::DataAsset {
 public:
  static constexpr std::string_view EMPTY_GAME_TYPE = "empty";

  GameLogoDatabase() = default;

  // When the asset is loaded: an empty table gets the entries "empty",
  // "Ashenreach" and "Quorvale" with empty lists; a filled one is kept.
  void OnLoad();

  // The picture at `index` of the first entry titled `gameType`. Throws
  // engine::Error (key-not-found) for an unknown title and std::out_of_range
  // for an index outside the list.
  const AssetReference& GetLogo(std::string_view gameType, int index) const;
  const AssetReference& GetBackground(std::string_view gameType, int index) const;

  const std::vector<LogosData>& LogosDatas() const noexcept { return _logosDatas; }

  // Replaces the table with the configuration object {"logosDatas": [...]};
  // throws ConfigFieldError naming the field (the table is unchanged then).
  void ReadConfig(const nlohmann::json& object, std::string_view path);

 private:
  const LogosData& Entry(std::string_view gameType) const;

  std::vector<LogosData> _logosDatas;
};
