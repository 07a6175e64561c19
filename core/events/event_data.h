/*
 * Defines value structs without methods, grouped by namespace, each paired with a
 * MYUTIL_JSON_RECORD line that lists its members for conversion to and from JSON. Small records
 * such as ClassData, Vector3 and SkillData are nested by value in larger ones, so they have to be
 * defined first. Nothing is validated here: the member types alone set the ranges, and after
 * reading, a missing member looks the same as one sent with its default value.
 */
#pragma once
// JSON payload records of the page events. The field names are the JSON
// keys, written in declaration order by MyUtil::ToJson and read by
// MyUtil::FromJson (a missing member keeps its default). Texts that may be
// absent are NullableString: null in JSON. Models::MetricsMKTResult lives
// with the login data (network/login_data.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/my_util.h"

namespace EventData {

struct CommonResult {
  bool success = false;
  // Null and the empty string are different values here, so a result without a message can be told
  // from one with an empty message.
  NullableString message;
};
// The list must follow the struct when it changes: a member left out still compiles but is neither
// written nor read.
MYUTIL_JSON_RECORD(CommonResult, success, message)

struct Vector3 {
  // For example, {"X":1.5,"Z":-2} reads as X 1.5, Y 0, Z -2.
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;
};
MYUTIL_JSON_RECORD(Vector3, X, Y, Z)

namespace GS {

struct ClassData {
  // The byte members hold 0 to 255; a larger value needs a wider type here.
  std::uint8_t id = 0;
  NullableString name;
  std::uint8_t gender = 0;
  std::uint8_t changeup = 0;
  std::uint8_t version = 0;
  std::uint8_t changeup_model = 0;
};
MYUTIL_JSON_RECORD(ClassData, id, name, gender, changeup, version, changeup_model)

// Byte records (equipment, idle animation) and positions may be null.
struct CharacterSelectData {
  std::uint32_t Id = 0;
  // The outer list keeps its positions when an entry is null: [null,[1,2]] gives two entries, the
  // first without a value and the second with two bytes.
  std::vector<std::optional<std::vector<std::uint8_t>>> Equipment;
  std::optional<std::vector<std::uint8_t>> IdleAnimationData;
  // The type is written with its full path because the member has the same name; the short form
  // would change the meaning of ClassData inside the struct.
  EventData::GS::ClassData ClassData;
  std::uint8_t PKLevel = 0;
  std::optional<EventData::Vector3> Coordinate;
};
MYUTIL_JSON_RECORD(CharacterSelectData, Id, Equipment, IdleAnimationData, ClassData, PKLevel, Coordinate)

struct SkillData {
  // A record read from {} is present but has these defaults, which differs from the null that
  // SkillSelect allows for its data member.
  bool Learned = false;
  bool MoveToPosition = false;
  bool MoveToTarget = false;
  std::int32_t Range = 0;
  std::uint8_t TargetArea = 0;
  std::uint8_t TargetType = 0;
  std::uint8_t Type = 0;
  bool Disabled = false;
};
MYUTIL_JSON_RECORD(SkillData, Learned, MoveToPosition, MoveToTarget, Range, TargetArea, TargetType, Type, Disabled)

struct MonsterPreview {
  std::uint16_t MonsterId = 0;
  // Version and Scale start at 1, so a preview that omits them does not end up with version 0 or a
  // scale of zero.
  std::uint8_t Version = 1;
  bool UsePlayerSkeleton = false;
  float Scale = 1.0f;
  bool IsElite = false;
  std::optional<std::vector<std::uint8_t>> IdleAnimationData;
  // The default is the largest 16-bit value, so a missing ModelId stays distinct from model 0.
  std::uint16_t ModelId = 65535;
  std::vector<std::optional<std::vector<std::uint8_t>>> Equipment;
  std::optional<EventData::Vector3> Position;
  std::optional<EventData::Vector3> Rotation;
};
MYUTIL_JSON_RECORD(MonsterPreview, MonsterId, Version, UsePlayerSkeleton, Scale, IsElite, IdleAnimationData, ModelId,
                   Equipment, Position, Rotation)

namespace CHANGE_CLASS {
struct Preview {
  // Has no null state, unlike the optional byte lists in the other previews; only its length can
  // show that there is no data.
  std::vector<std::uint8_t> Data;
  std::optional<EventData::Vector3> Position;
};
MYUTIL_JSON_RECORD(Preview, Data, Position)
}  // namespace CHANGE_CLASS

namespace HUD {
// A selection whose skill record is missing or null selects nothing.
struct SkillSelect {
  std::uint8_t Slot = 0;
  std::uint16_t Id = 0;
  bool Available = false;
  // The key is lower case while its neighbours are capitalized; keep the spelling, since the
  // member name is the JSON key.
  std::optional<SkillData> data;
};
MYUTIL_JSON_RECORD(SkillSelect, Slot, Id, Available, data)

struct AttackRequest {
  bool State = false;
};
MYUTIL_JSON_RECORD(AttackRequest, State)
}  // namespace HUD

namespace EQUIPMENT {
struct PreviewRotate {
  std::int32_t Direction = 0;
  // A missing multiplier reads as 0, not 1, so the sender has to give it for a scaled value to be
  // other than zero.
  float Multiplier = 0.0f;
};
MYUTIL_JSON_RECORD(PreviewRotate, Direction, Multiplier)
}  // namespace EQUIPMENT

}  // namespace GS

namespace CS {
struct ConnectionData {
  NullableString ip;
  // Covers 0 to 65535; 0 also stands for a port that was not sent.
  std::uint16_t port = 0;
};
MYUTIL_JSON_RECORD(ConnectionData, ip, port)
}  // namespace CS

namespace AUTH {
struct AutoLoginAccountData {
  std::uint32_t id_account = 0;
  MyUtil::JsonTree data;  // any JSON value, kept as it is
};
MYUTIL_JSON_RECORD(AutoLoginAccountData, id_account, data)

struct AutoLoginData {
  // A missing list reads as empty, so readers can loop over it without a null check.
  std::vector<AutoLoginAccountData> accounts;
};
MYUTIL_JSON_RECORD(AutoLoginData, accounts)
}  // namespace AUTH

namespace ZN {

// Written by SendReady with its own writer (plain texts, never null).
struct ReadyResult {
  // Starts true, whereas MobileInterfaceData::isMobile starts false; the two defaults are not
  // interchangeable.
  bool isMobile = true;
  std::string platform;
  // Negative by default, so an unset scene cannot be mistaken for scene 0.
  std::int32_t sceneId = -1;
  std::string language;
  bool isAppleTest = false;
  std::string branch;
  std::int32_t branchVersion = 0;
  std::vector<std::string> branchList;
  std::string version;
  std::uint32_t buildVersion = 0;
  std::string simplePlatform;
  std::string deviceName;
  std::string deviceModel;
  std::string deviceType;
};
// SendReady does not write through this list, so a new field has to be added to its writer as
// well.
MYUTIL_JSON_RECORD(ReadyResult, isMobile, platform, sceneId, language, isAppleTest, branch, branchVersion, branchList,
                   version, buildVersion, simplePlatform, deviceName, deviceModel, deviceType)

struct LanguageData {
  NullableString language;
};
MYUTIL_JSON_RECORD(LanguageData, language)

struct MobileInterfaceData {
  bool isMobile = false;
};
MYUTIL_JSON_RECORD(MobileInterfaceData, isMobile)

struct PlaySound {
  NullableString bundleId;
  NullableString path;
  NullableString name;
  // The flag is positive here, while AudioEventData carries Stop. Both start false, so a default
  // record of one kind does not match a default record of the other.
  bool play = false;
  bool loop = false;
  bool force = false;
};
MYUTIL_JSON_RECORD(PlaySound, bundleId, path, name, play, loop, force)

struct OpenURL {
  NullableString url;
  bool external = false;
};
MYUTIL_JSON_RECORD(OpenURL, url, external)

struct Loader {
  bool display = false;
};
MYUTIL_JSON_RECORD(Loader, display)

struct ClientData {
  NullableString key;
  // Holds text only, so a number or flag has to travel as a string, such as "5" or "true".
  NullableString value;
};
MYUTIL_JSON_RECORD(ClientData, key, value)

struct BranchData {
  NullableString branch;
};
MYUTIL_JSON_RECORD(BranchData, branch)

struct BranchDataUpdate {
  std::int32_t action = 0;
  NullableString filename;
  std::int32_t progress = 0;
};
MYUTIL_JSON_RECORD(BranchDataUpdate, action, filename, progress)

struct PowerSave {
  // Capitalized like the other Status members below, unlike the lower-case keys above; the case is
  // part of the JSON key.
  bool Status = false;
};
MYUTIL_JSON_RECORD(PowerSave, Status)

struct RenderTextureCamera {
  NullableString Camera;
  bool Status = false;
};
MYUTIL_JSON_RECORD(RenderTextureCamera, Camera, Status)

struct JoystickData {
  float X = 0.0f;
  float Y = 0.0f;
};
MYUTIL_JSON_RECORD(JoystickData, X, Y)

struct Mouseover {
  bool Status = false;
};
MYUTIL_JSON_RECORD(Mouseover, Status)

struct WindowsBlocked {
  bool Status = false;
};
MYUTIL_JSON_RECORD(WindowsBlocked, Status)

struct ConsoleLogData {
  std::int32_t type = 0;
  NullableString log;
  NullableString stack;
};
MYUTIL_JSON_RECORD(ConsoleLogData, type, log, stack)

}  // namespace ZN
}  // namespace EventData

// Records of the older widget interface and of page lists; nothing in the
// shell fills them.
namespace DataModel {

struct VedereRuvudGuildData {
  std::int32_t Id = 0;
  NullableString Name;
  NullableString Sign;
  std::int32_t Side = 0;
};
MYUTIL_JSON_RECORD(VedereRuvudGuildData, Id, Name, Sign, Side)

struct CartShopItem {
  std::int32_t PackageId = 0;
  NullableString Item;
  NullableString PackageName;
  std::int32_t PackageState = 0;
  std::int32_t Quantity = 0;
  // Prices are whole 32-bit numbers, at most 2147483647; fractions cannot be represented.
  std::int32_t OldPrice = 0;
  std::int32_t Price = 0;
  NullableString CurrencyItem;
  std::int32_t MaxValue = 0;
};
MYUTIL_JSON_RECORD(CartShopItem, PackageId, Item, PackageName, PackageState, Quantity, OldPrice, Price, CurrencyItem,
                   MaxValue)

struct MailModel {
  std::int32_t Id = 0;
  bool IsRead = false;
  NullableString From;
  NullableString Subject;
  std::int32_t RemainingTime = 0;
  bool IsSelected = false;
  bool System = false;
  bool Attachment = false;
};
MYUTIL_JSON_RECORD(MailModel, Id, IsRead, From, Subject, RemainingTime, IsSelected, System, Attachment)

struct SocialBlockedModel {
  std::int32_t Id = 0;
  NullableString Name;
};
MYUTIL_JSON_RECORD(SocialBlockedModel, Id, Name)

struct SocialFriendModel {
  std::int32_t Id = 0;
  NullableString Name;
  // Nests the same class record as the character data, so a member added to ClassData also appears
  // in the JSON of friends and incoming requests.
  EventData::GS::ClassData ClassData;
  bool Online = false;
};
MYUTIL_JSON_RECORD(SocialFriendModel, Id, Name, ClassData, Online)

struct SocialIncomingModel {
  std::int32_t Id = 0;
  NullableString Name;
  EventData::GS::ClassData ClassData;
};
MYUTIL_JSON_RECORD(SocialIncomingModel, Id, Name, ClassData)

struct SpecialEventSectionModel {
  std::int32_t Id = 0;
  NullableString Name;
  std::int32_t Timer = 0;
  bool IsOn = false;
};
MYUTIL_JSON_RECORD(SpecialEventSectionModel, Id, Name, Timer, IsOn)

struct TesseractApplyItemModel {
  NullableString Item;
  // A missing slot reads as 0, the same as an explicit slot 0; the two cannot be told apart
  // afterwards.
  std::int32_t SlotId = 0;
};
MYUTIL_JSON_RECORD(TesseractApplyItemModel, Item, SlotId)

struct ItemFilterModel {
  std::int32_t Id = 0;
  bool IsOn = false;
};
MYUTIL_JSON_RECORD(ItemFilterModel, Id, IsOn)

struct ItemRequirementModel {
  std::int32_t SlotId = 0;
  // May be null while SlotId is set, so a slot can be described without an item.
  NullableString Item;
  bool IsOn = false;
};
MYUTIL_JSON_RECORD(ItemRequirementModel, SlotId, Item, IsOn)

}  // namespace DataModel
