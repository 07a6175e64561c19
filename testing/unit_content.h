#pragma once
// Unit content as bundles of our format, and a loader for tests that
// decides when each object load arrives.
//
//   testkit::InstallUnitController();
//   auto loader = testkit::UnitContentLoader::Install();
//   loader->Add(testkit::PlayerSkeletonBundle());
//   loader->Add(testkit::ClassPartsBundle(CharacterClassData(2, 0, 0, 1, 0)));
//   loader->SetPlan("Player/player", {testkit::ArrivalKind::Deferred, 3});
//   ... player->LoadModel(); engine.pump.Frames(3); ...
//
// The builders write what a content host would serve:
//   - the player skeleton: bundle "player", path "Player/", asset "player",
//     with BoneReference, BoneStorage and an Animator on the unit controller;
//   - class parts: bundle and path of the class record, assets Helm_, Armor_,
//     Pants_, Gloves_, Boots_ with a BoneRemap and a skinned renderer skinned
//     to skeleton bone names (one name the skeleton lacks, one attachment on
//     the helm that follows the head);
//   - monster bodies: bundle "m_{v}_{id/10}", path "Monster/V{v}/", asset
//     "Monster{id}", a skinned renderer whose root bone has the bones, an
//     animator, optionally a BoneStorage with a right hand of its own;
//   - item models: the item bundles of each model name, path "Items/V{v}/";
//   - plain effect objects: bundle "effect", path "Effect/".
//
// The loader is an ObjectTemplateSource: it serves the templates of the
// bundles it was given, and only where no pool holds the object; the asset
// loader makes the pools, the instances and the deliveries as it does for a
// fetched bundle. Each request arrives as its key's plan says: within the
// request, after N frames, or never (held until DeliverHeld). A plan can be
// set for every key, for one key, or for the next request of a key.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content/asset_loader.h"
#include "engine/assets/bundle.h"
#include "engine/presentation/animator.h"
#include "testing/bundle_builder.h"
#include "units/character_class_data.h"

namespace testkit {

// ---- the unit controller ----

struct UnitStateInfo {
  const char* name;
  float length;
  bool loop;
};
inline constexpr const char* UNIT_CONTENT_CONTROLLER = "UnitContentController";
inline constexpr UnitStateInfo UNIT_STATES[] = {
    {"Idle01", 1.0f, true}, {"Walk", 0.8f, true}, {"Attack01", 0.5f, false}, {"Die", 1.5f, false}};
// The controller the content's animators name, made in the current context
// with UNIT_STATES when it is not there yet.
engine::AnimatorController* InstallUnitController();

// ---- builders ----

// Bone names of the player skeleton, as the class parts are skinned to them.
inline constexpr const char* HEAD_BONE = "Bip01 Head";
inline constexpr const char* RIGHT_HAND_BONE = "knife_gdf";
inline constexpr const char* LEFT_HAND_BONE = "hand_bofdgne01";
inline constexpr const char* WINGS_BONE = "Bip01 Spine1";
inline constexpr const char* SHOULDER_BONE = "Bip01 L UpperArm";
inline constexpr const char* WEAPON_REST_BONE = "WeaponRest";
// A bone the parts are skinned to that the skeleton does not have.
inline constexpr const char* PART_ONLY_BONE = "Part Only";
// The helm's attachment, and where it sits on the head bone.
inline constexpr const char* HELM_ATTACHMENT = "Plume";
inline constexpr float HELM_ATTACHMENT_HEIGHT = 0.25f;

// The skeleton template; without the bone table it is unfit for a unit.
std::string PlayerSkeletonJson(bool withBoneReference = true);
BundleBuilder PlayerSkeletonBundle(bool withBoneReference = true);

// A class part template of that asset name (slot 2 to 6).
std::string ClassPartJson(const std::string& asset, int slot);
// The five class parts of a class record in its bundle.
BundleBuilder ClassPartsBundle(const CharacterClassData& classData);

std::string MonsterBodyJson(int id, bool withBoneStorage = false);
// Bodies of the given ids, all in the bundle of the first id (ids of one ten).
BundleBuilder MonsterBodyBundle(int version, const std::vector<int>& ids, bool withBoneStorage = false);

std::string ItemModelJson(const std::string& model);
// One bundle per item bundle name of the models.
std::vector<BundleBuilder> ItemModelBundles(int version, const std::vector<std::string>& models);
inline constexpr const char* ITEM_PATH_PREFIX = "Items/V";

inline constexpr const char* EFFECT_BUNDLE = "effect";
inline constexpr const char* EFFECT_PATH = "Effect/";
BundleBuilder EffectBundle(const std::vector<std::string>& names);

// The built-in unit templates "Player" and "Monster" (a body container and
// a placeholder each), for a built-in bundle of tests.
BundleBuilder UnitTemplatesBundle();

// ---- pools ----

// Idle objects in the pool of a key (path + asset name); 0 without a pool.
std::size_t PooledFree(const std::string& key);
// Live objects of the key's pool that are handed out.
std::size_t PooledInUse(const std::string& key);

// ---- the loader ----

enum class ArrivalKind { Synchronous, Deferred, Never };
struct ArrivalPlan {
  ArrivalKind kind = ArrivalKind::Synchronous;
  // Frames until a deferred arrival (at least 1).
  int frames = 1;
};

class UnitContentLoader final : public ObjectTemplateSource, public std::enable_shared_from_this<UnitContentLoader> {
 public:
  // Installed as the current run's template source, with an object that
  // ticks it every frame (kept across scene loads). The source stays until
  // another is installed or the run ends.
  static std::shared_ptr<UnitContentLoader> Install();
  // A unit test world: the unit controller, the test unit templates as the
  // built-in bundle, a live asset loader and this source installed.
  static std::shared_ptr<UnitContentLoader> InstallWithUnitTemplates();

  void Add(const BundleBuilder& bundle);
  void Add(const std::vector<BundleBuilder>& bundles);

  // The plan of every key without its own (synchronous at first).
  void SetPlan(ArrivalPlan plan) { _defaultPlan = plan; }
  // The plan of one key (path + asset name).
  void SetPlan(const std::string& key, ArrivalPlan plan) { _keyPlans[key] = plan; }
  // The plan of the next request of the key only; several queue up in order.
  void PlanNext(const std::string& key, ArrivalPlan plan) { _nextPlans[key].push_back(plan); }

  // Requests of the key that reached this source (pool hits never do).
  int Requests(const std::string& key) const;
  // Keys of the requests that reached this source, in order.
  const std::vector<std::string>& RequestLog() const noexcept { return _log; }
  // Requests not yet answered (deferred or held), of one key or of all.
  std::size_t Waiting(const std::string& key = {}) const;
  // Answers the held requests of the key now, oldest first; how many.
  int DeliverHeld(const std::string& key);

  void LoadTemplate(const AssetLoaderData& request, Arrival arrive) override;
  // One frame: deferred requests whose time has come arrive.
  void Tick();

 private:
  struct Pending {
    std::string key;
    std::shared_ptr<const engine::Template> objectTemplate;
    Arrival arrive;
    int framesLeft = 0;
    bool held = false;
  };
  ArrivalPlan PlanFor(const std::string& key);
  std::shared_ptr<const engine::Template> Find(const std::string& bundle, const std::string& asset);

  std::map<std::string, std::shared_ptr<engine::AssetBundle>> _bundles;
  ArrivalPlan _defaultPlan;
  std::map<std::string, ArrivalPlan> _keyPlans;
  std::map<std::string, std::deque<ArrivalPlan>> _nextPlans;
  std::map<std::string, int> _requests;
  std::vector<std::string> _log;
  std::vector<Pending> _pending;
};

}  // namespace testkit
