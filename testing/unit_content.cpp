/*
 * Builds small unit assets as JSON templates packed in bundles, and serves templates through a
 * loader whose arrival times a test controls. Skeletons are written as nested children, and Paths
 * walks the same tree to give the paths that component fields refer to. The loader looks up each
 * request at once in the bundles passed to Add, then a plan decides whether the result arrives
 * inside the call, after some Tick calls, or when DeliverHeld releases it. A bundle must therefore
 * be added before its assets are requested.
 */
#include "testing/unit_content.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "content/asset_bundle_id.h"
#include "content/asset_loader.h"
#include "core/scenes/pool_manager.h"
#include "engine/assets/bundle_cache.h"
#include "engine/io/hash.h"
#include "engine/objects/context.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"

namespace testkit {

using nlohmann::json;

engine::AnimatorController* InstallUnitController() {
  auto* controller = engine::Context::Current().Assets().FindOrCreate<engine::AnimatorController>(UNIT_CONTENT_CONTROLLER);
  // The first state stands for the whole set: once it is found nothing is added, so repeated calls
  // do not duplicate states.
  if (controller->FindState(0, engine::StateNameHash(UNIT_STATES[0].name)) < 0) {
    for (const UnitStateInfo& state : UNIT_STATES) controller->AddState(state.name, state.length, state.loop);
  }
  return controller;
}

namespace {

// A reference is wrapped in an object, unlike plain string fields such as _controller. Its path
// starts below the template root, so the root's own name is not part of it.
json Ref(const std::string& path) { return json{{"ref", path}}; }

json Component(const std::string& type, json fields = json::object()) {
  return json{{"type", type}, {"fields", std::move(fields)}};
}

// A bone tree: each bone's children, and its path from the template root.
struct Bone {
  std::string name;
  std::vector<Bone> children;
};

json BoneJson(const Bone& bone) {
  json out{{"name", bone.name}};
  if (!bone.children.empty()) {
    json children = json::array();
    for (const Bone& child : bone.children) children.push_back(BoneJson(child));
    out["children"] = std::move(children);
  }
  return out;
}

// Records each bone's path under its bare name: "Bip01" stays "Bip01", and its child becomes
// "Bip01/Bip01 Pelvis". Names must be unique within a tree, since a repeated name keeps only the
// path visited last.
void Paths(const Bone& bone, const std::string& prefix, std::map<std::string, std::string>& out) {
  const std::string path = prefix.empty() ? bone.name : prefix + "/" + bone.name;
  out[bone.name] = path;
  for (const Bone& child : bone.children) Paths(child, path, out);
}

// Makes a single chain from upper arm to forearm to hand to handBone. PlayerSkeletonJson looks
// these names up as literals, and a map lookup of an unknown name yields an empty path, not an
// error, so both places must change together.
Bone Arm(const char* side, const char* handBone) {
  const std::string s(side);
  return {"Bip01 " + s + " UpperArm",
          {{"Bip01 " + s + " Forearm", {{"Bip01 " + s + " Hand", {{handBone, {}}}}}}}};
}

Bone SkeletonBones() {
  return {"Bip01",
          {{"Bip01 Pelvis",
            {{"Bip01 Spine",
              {{WINGS_BONE,
                {{HEAD_BONE, {}}, Arm("L", LEFT_HAND_BONE), Arm("R", RIGHT_HAND_BONE), {WEAPON_REST_BONE, {}}}}}}}}}};
}

// Gives the bones a class part is skinned to. Slot 6 has no case of its own and takes the default,
// the pelvis alone.
std::vector<std::string> PartBones(int slot) {
  switch (slot) {
    case 2: return {HEAD_BONE, PART_ONLY_BONE};
    case 3: return {"Bip01 Spine", WINGS_BONE, "Bip01 L UpperArm", "Bip01 R UpperArm"};
    case 4: return {"Bip01 Pelvis", PART_ONLY_BONE};
    case 5: return {"Bip01 L Hand", "Bip01 R Hand"};
    default: return {"Bip01 Pelvis"};
  }
}

}  // namespace

std::string PlayerSkeletonJson(bool withBoneReference) {
  const Bone root = SkeletonBones();
  std::map<std::string, std::string> path;
  Paths(root, "", path);
  json bones = json::array();
  // The map iterates in name order, so _bones is sorted by bone name and does not follow the tree.
  for (const auto& [name, at] : path) bones.push_back(Ref(at));
  json components = json::array();
  components.push_back(Component("Animator", {{"_controller", UNIT_CONTENT_CONTROLLER}}));
  if (withBoneReference) components.push_back(Component("BoneReference", {{"_bones", bones}}));
  components.push_back(Component(
      "BoneStorage",
      {{"BoneHandLeft", Ref(path[LEFT_HAND_BONE])},
       {"BoneHandRight", Ref(path[RIGHT_HAND_BONE])},
       {"BoneWings", Ref(path[WINGS_BONE])},
       {"BoneHelper", Ref(path[SHOULDER_BONE])},
       {"BoneChest", Ref(path[SHOULDER_BONE])},
       {"WeaponRest", Ref(path[WEAPON_REST_BONE])},
       {"ArmL", json::array({Ref(path["Bip01 L Hand"]), Ref(path["Bip01 L UpperArm"]), Ref(path["Bip01 L Forearm"])})},
       {"ArmR", json::array({Ref(path["Bip01 R Hand"]), Ref(path["Bip01 R UpperArm"]), Ref(path["Bip01 R Forearm"])})},
       {"Special", json::array({Ref(path[HEAD_BONE]), Ref(path[RIGHT_HAND_BONE])})},
       // Glow points 0 to 10: helm, armour, pants, gloves and boots (left,
       // right), then the two hands.
       {"_levelEffect", json::array({Ref(path[HEAD_BONE]), Ref(path[WINGS_BONE]), Ref(path[WINGS_BONE]),
                                     Ref(path["Bip01 Pelvis"]), Ref(path["Bip01 Pelvis"]), Ref(path["Bip01 L Hand"]),
                                     Ref(path["Bip01 R Hand"]), Ref(path["Bip01 Pelvis"]), Ref(path["Bip01 Pelvis"]),
                                     Ref(path[RIGHT_HAND_BONE]), Ref(path[LEFT_HAND_BONE])})},
       {"Root", Ref(path["Bip01"])}}));
  json out{{"name", "player"}, {"components", components}, {"children", json::array({BoneJson(root)})}};
  return out.dump();
}

BundleBuilder PlayerSkeletonBundle(bool withBoneReference) {
  BundleBuilder bundle("player");
  bundle.Template("player", PlayerSkeletonJson(withBoneReference));
  return bundle;
}

// A part lists its bones flat under one "Bones" child, without the skeleton's hierarchy. In slot
// 3, "Bip01 Spine" is referred to as "Bones/Bip01 Spine", although the player skeleton has it
// below the pelvis.
std::string ClassPartJson(const std::string& asset, int slot) {
  const std::vector<std::string> names = PartBones(slot);
  json bones = json::array();
  json boneObjects = json::array();
  for (const std::string& name : names) {
    bones.push_back(Ref("Bones/" + name));
    boneObjects.push_back(json{{"name", name}});
  }
  json remap = json::object();
  json children = json::array({json{{"name", "Bones"}, {"children", boneObjects}}});
  // Only slot 2 carries an attachment; the other slots get a BoneRemap with no fields. The child
  // added below is the object that the Attachment reference names, so the two must keep the same
  // name.
  if (slot == 2) {
    remap["_attachments"] = json::array({json{{"Attachment", Ref(HELM_ATTACHMENT)},
                                              {"Parent", Ref("")},
                                              {"ParentName", HEAD_BONE},
                                              {"Position", json::array({0.0f, HELM_ATTACHMENT_HEIGHT, 0.0f})},
                                              {"Rotation", json::array({0.0f, 90.0f, 0.0f})}}});
    children.push_back(json{{"name", HELM_ATTACHMENT}});
  }
  json out{{"name", asset},
           {"components", json::array({Component("SkinnedMeshRenderer", {{"_bones", bones}}),
                                        Component("BoneRemap", remap)})},
           {"children", children}};
  return out.dump();
}

BundleBuilder ClassPartsBundle(const CharacterClassData& classData) {
  BundleBuilder bundle(classData.Bundle());
  // Both bounds are included, which gives five templates, each stored under the asset name that
  // the class data returns for its slot.
  for (int slot = 2; slot <= 6; ++slot) bundle.Template(classData.GetAsset(slot), ClassPartJson(classData.GetAsset(slot), slot));
  return bundle;
}

// The tree holds both RIGHT_HAND_BONE and "Custom Hand" directly below "Bip01". With bone storage,
// BoneHandRight refers to "Bip01/Custom Hand", so the stored hand differs from the one found under
// the RIGHT_HAND_BONE name.
std::string MonsterBodyJson(int id, bool withBoneStorage) {
  const Bone root{"Bip01",
                  {{WINGS_BONE, {{SHOULDER_BONE, {}}, {"Bip01 L Hand", {}}}},
                   {RIGHT_HAND_BONE, {}},
                   {LEFT_HAND_BONE, {}},
                   {"Custom Hand", {}}}};
  std::map<std::string, std::string> path;
  Paths(root, "", path);
  json bones = json::array();
  for (const auto& [name, at] : path) bones.push_back(Ref(at));
  json components = json::array({Component("Animator", {{"_controller", UNIT_CONTENT_CONTROLLER}}),
                                 Component("SkinnedMeshRenderer", {{"_bones", bones}, {"_rootBone", Ref("Bip01")}})});
  if (withBoneStorage) components.push_back(Component("BoneStorage", {{"BoneHandRight", Ref(path["Custom Hand"])}}));
  json out{{"name", "Monster" + std::to_string(id)}, {"components", components},
           {"children", json::array({BoneJson(root)})}};
  return out.dump();
}

BundleBuilder MonsterBodyBundle(int version, const std::vector<int>& ids, bool withBoneStorage) {
  // The first id alone names the bundle, and every id's template goes into it: {5, 9} puts both
  // monsters in the bundle for 5. An empty list gives a bundle named for id 0 with no templates.
  BundleBuilder bundle(AssetBundleID::GetMonsterBundle(ids.empty() ? 0 : ids.front(), version));
  for (int id : ids) bundle.Template("Monster" + std::to_string(id), MonsterBodyJson(id, withBoneStorage));
  return bundle;
}

std::string ItemModelJson(const std::string& model) {
  return json{{"name", model}, {"components", json::array({Component("Equipment")})}}.dump();
}

std::vector<BundleBuilder> ItemModelBundles(int version, const std::vector<std::string>& models) {
  // Models that share a bundle name are grouped first, so each bundle is built once. The result is
  // ordered by bundle name, not by the order of the input.
  std::map<std::string, std::vector<std::string>> byBundle;
  for (const std::string& model : models) byBundle[AssetBundleID::GetItemModelBundle(version, model)].push_back(model);
  std::vector<BundleBuilder> out;
  for (const auto& [name, names] : byBundle) {
    BundleBuilder& bundle = out.emplace_back(name);
    for (const std::string& model : names) bundle.Template(model, ItemModelJson(model));
  }
  return out;
}

BundleBuilder EffectBundle(const std::vector<std::string>& names) {
  BundleBuilder bundle(EFFECT_BUNDLE);
  for (const std::string& name : names) bundle.Template(name, json{{"name", name}}.dump());
  return bundle;
}

BundleBuilder UnitTemplatesBundle() {
  // Both unit templates have the same shape and differ only in name and component type. The Body
  // and Soul children must exist because the component's two fields refer to them by name.
  auto unit = [](const char* name, const char* type) {
    json fields{{"BodyContainer", Ref("Body")}, {"InitialSoul", Ref("Soul")}};
    return json{{"name", name},
                {"components", json::array({Component(type, fields)})},
                {"children", json::array({json{{"name", "Body"}}, json{{"name", "Soul"}}})}}
        .dump();
  };
  BundleBuilder bundle("resources");
  bundle.Template("Player", unit("Player", "WorldPlayer")).Template("Monster", unit("Monster", "WorldCreature"));
  return bundle;
}

// ---- the loader ----

namespace {

// Ticks the installed loader once a frame.
class UnitContentTicker final : public engine::Component {
 public:
  std::weak_ptr<UnitContentLoader> loader;

 protected:
  void Update() override {
    if (auto live = loader.lock()) live->Tick();
  }
};

}  // namespace

// Adds the surroundings that Install leaves out: the animator controller, the built-in bundle with
// the unit templates, and an object carrying an AssetLoader.
std::shared_ptr<UnitContentLoader> UnitContentLoader::InstallWithUnitTemplates() {
  InstallUnitController();
  engine::Bundles().SetBuiltinBundle(UnitTemplatesBundle().Open());
  engine::GameObject::Create("loader")->AddComponent<AssetLoader>();
  return Install();
}

std::shared_ptr<UnitContentLoader> UnitContentLoader::Install() {
  auto loader = std::make_shared<UnitContentLoader>();
  AssetLoader::SetObjectTemplateSource(loader);
  engine::GameObject* ticker = engine::GameObject::Create("unit content loader");
  // The ticker has to outlive scene changes, or deferred arrivals would stop counting down.
  ticker->DontDestroyOnLoad();
  ticker->AddComponent<UnitContentTicker>()->loader = loader;
  return loader;
}

void UnitContentLoader::Add(const BundleBuilder& bundle) {
  std::shared_ptr<engine::AssetBundle> opened = bundle.Open();
  // Keyed by bundle name, so a second bundle with the same name replaces the first and is not
  // merged with it.
  _bundles[opened->Name()] = std::move(opened);
}

void UnitContentLoader::Add(const std::vector<BundleBuilder>& bundles) {
  for (const BundleBuilder& bundle : bundles) Add(bundle);
}

int UnitContentLoader::Requests(const std::string& key) const {
  const auto it = _requests.find(key);
  return it == _requests.end() ? 0 : it->second;
}

// Counts deferred and held requests alike; an empty key counts those of every key.
std::size_t UnitContentLoader::Waiting(const std::string& key) const {
  return static_cast<std::size_t>(std::count_if(_pending.begin(), _pending.end(), [&key](const Pending& pending) {
    return key.empty() || pending.key == key;
  }));
}

// A queued one-time plan comes first and is used up, then the key's own plan, then the default.
// With two plans queued for a key, its third request falls back to the key's own plan or the
// default.
ArrivalPlan UnitContentLoader::PlanFor(const std::string& key) {
  if (auto next = _nextPlans.find(key); next != _nextPlans.end() && !next->second.empty()) {
    ArrivalPlan plan = next->second.front();
    next->second.pop_front();
    return plan;
  }
  if (auto own = _keyPlans.find(key); own != _keyPlans.end()) return own->second;
  return _defaultPlan;
}

// An unknown bundle and a load that throws a standard exception both end as null, so the requester
// sees a missing template as an empty arrival.
std::shared_ptr<const engine::Template> UnitContentLoader::Find(const std::string& bundle, const std::string& asset) {
  const auto it = _bundles.find(bundle);
  if (it == _bundles.end()) return nullptr;
  try {
    return it->second->LoadAsset<engine::Template>(asset);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void UnitContentLoader::LoadTemplate(const AssetLoaderData& request, Arrival arrive) {
  const std::string key = request.AssetName();
  ++_requests[key];
  _log.push_back(key);
  // Resolved now, not on arrival: adding or replacing a bundle later does not change a request
  // already waiting. A failed lookup still uses up a plan and arrives by it, as null.
  std::shared_ptr<const engine::Template> objectTemplate = Find(request.BundleId, request.Asset);
  const ArrivalPlan plan = PlanFor(key);
  switch (plan.kind) {
    case ArrivalKind::Synchronous:
      arrive(std::move(objectTemplate));
      return;
    case ArrivalKind::Deferred:
      // Counted in ticks, with at least one: a plan of 0 frames waits for the next Tick, and one
      // of 3 goes 3, 2, 1, 0 and arrives on the third.
      _pending.push_back({key, std::move(objectTemplate), std::move(arrive), std::max(1, plan.frames), false});
      return;
    case ArrivalKind::Never:
      // The held flag, not the frame count of 0, keeps this entry from arriving in Tick.
      _pending.push_back({key, std::move(objectTemplate), std::move(arrive), 0, true});
      return;
  }
}

void UnitContentLoader::Tick() {
  std::vector<Pending> due;
  for (auto it = _pending.begin(); it != _pending.end();) {
    // The held test comes first, so held entries are never counted down.
    if (!it->held && --it->framesLeft <= 0) {
      due.push_back(std::move(*it));
      it = _pending.erase(it);
    } else {
      ++it;
    }
  }
  // Taken out first: an arrival may make new requests.
  for (Pending& pending : due) pending.arrive(std::move(pending.objectTemplate));
}

// Releases the held requests whose key matches exactly; unlike in Waiting, an empty key is no
// wildcard. All are taken out before the first arrival, so a request made during an arrival stays
// held for a later call and is not in the returned count.
int UnitContentLoader::DeliverHeld(const std::string& key) {
  std::vector<Pending> held;
  for (auto it = _pending.begin(); it != _pending.end();) {
    if (it->held && it->key == key) {
      held.push_back(std::move(*it));
      it = _pending.erase(it);
    } else {
      ++it;
    }
  }
  for (Pending& pending : held) pending.arrive(std::move(pending.objectTemplate));
  return static_cast<int>(held.size());
}

// Zero means either that the pool does not exist or that it has no free object.
std::size_t PooledFree(const std::string& key) {
  const PoolObject* pool = PoolManager::Exist(key);
  return pool ? pool->FreeCount() : 0;
}

std::size_t PooledInUse(const std::string& key) {
  const PoolObject* pool = PoolManager::Exist(key);
  if (!pool) return 0;
  std::size_t live = 0;
  // Empty entries in the pool list are not counted. With five entries, one of them empty, and
  // three free objects, 4 - 3 leaves 1 in use.
  for (const auto& member : pool->PoolList()) live += member ? 1 : 0;
  return live - pool->FreeCount();
}

}  // namespace testkit
