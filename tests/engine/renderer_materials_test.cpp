// Skinned renderers, material property ids, property blocks and shaders
// found by name.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/bundle.h"
#include "engine/assets/shader.h"
#include "engine/engine.h"
#include "engine/presentation/mesh_renderer.h"
#include "engine/presentation/skinned_mesh_renderer.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"

namespace {

using engine::Bounds;
using engine::Color;
using engine::MaterialPropertyBlock;
using engine::MeshRenderer;
using engine::Renderer;
using engine::Shader;
using engine::SkinnedMeshRenderer;
using engine::Transform;

// Rotated boxes go through float trigonometry and rarely come out exact, so bounds are compared
// with this absolute tolerance per axis.
constexpr float EPS = 1e-4f;

void ExpectNear(glm::vec3 got, glm::vec3 want) {
  EXPECT_NEAR(got.x, want.x, EPS);
  EXPECT_NEAR(got.y, want.y, EPS);
  EXPECT_NEAR(got.z, want.z, EPS);
}

// Unwraps the refs so that whole lists compare with ==. An empty slot comes out as nullptr and
// keeps its index, so the comparison also covers order and gaps.
std::vector<Transform*> Pointers(const std::vector<engine::Ref<Transform>>& bones) {
  std::vector<Transform*> out;
  for (const auto& bone : bones) out.push_back(bone.Get());
  return out;
}

// Each test gets a fresh engine, bundle and template. Instances are made on demand with NewPart,
// so a test that has not called it yet has no renderer using the bundle's materials.
class RendererMaterials : public ::testing::Test {
 protected:
  // A class part as content gives it: a skeleton and a skinned mesh bound
  // to three of its bones, one slot left empty.
  void SetUp() override {
    // Refs are paths from the template's root, such as Bip01/Pelvis. The null leaves slot 2 of the
    // four bones empty. The material named Unused is not mentioned by the template, and the shader
    // test depends on that.
    bundle = testkit::BundleBuilder("c120")
                 .Texture("Skin", 2, 2)
                 .Material("Armor", "Characters/Skin", "Skin")
                 .Material("Trim", "Characters/Metal")
                 .Material("Unused", "Characters/NeverDrawn")
                 .Template("Armor", R"({"name": "Armor_2_0_0", "children": [
                     {"name": "Bip01", "children": [{"name": "Pelvis", "children": [{"name": "Spine"}]}]},
                     {"name": "Mesh", "components": [{"type": "SkinnedMeshRenderer", "fields": {
                        "_sharedMaterials": [{"bundle_asset": "Armor"}, {"bundle_asset": "Trim"}],
                        "_bones": [{"ref": "Bip01"}, {"ref": "Bip01/Pelvis"}, null, {"ref": "Bip01/Pelvis/Spine"}],
                        "_rootBone": {"ref": "Bip01"},
                        "_localBoundsCenter": [0, 1, 0], "_localBoundsSize": [2, 2, 4]}}]}]})")
                 .Open();
    part = bundle->LoadAsset<engine::Template>("Armor");
  }

  engine::GameObject* NewPart() { return part->Instantiate(); }
  // The root must have a child named Mesh, because the result of Find is dereferenced at once.
  // That holds for instances of the Armor template and for copies of them.
  static SkinnedMeshRenderer* SkinOf(engine::GameObject* root) {
    return root->GetTransform()->Find("Mesh")->GetGameObject()->GetComponent<SkinnedMeshRenderer>();
  }

  // Declared first, so it is built before the bundle is opened and destroyed after the bundle and
  // the template are let go. It shares its name with the namespace, but engine:: still works,
  // since lookup before :: ignores variables.
  testkit::TestEngine engine;
  std::shared_ptr<engine::AssetBundle> bundle;
  std::shared_ptr<engine::Template> part;
};

TEST_F(RendererMaterials, SkinnedRenderersKeepTheirBonesInSkinningOrder) {
  engine::GameObject* a = NewPart();
  engine::GameObject* b = NewPart();
  SkinnedMeshRenderer* skin = SkinOf(a);
  ASSERT_TRUE(skin);
  Transform* root = a->GetTransform()->Find("Bip01");
  Transform* pelvis = a->GetTransform()->Find("Bip01/Pelvis");
  Transform* spine = a->GetTransform()->Find("Bip01/Pelvis/Spine");
  // The gap has to survive loading. If the null were dropped, Spine would move from index 3 to
  // index 2.
  EXPECT_EQ(Pointers(skin->Bones()), (std::vector<Transform*>{root, pelvis, nullptr, spine}));
  EXPECT_EQ(skin->RootBone(), root);
  EXPECT_EQ(SkinOf(b)->RootBone(), b->GetTransform()->Find("Bip01")) << "each copy names its own skeleton";

  // A renderer like any other, but not a mesh renderer.
  engine::GameObject* mesh = skin->GetGameObject();
  // A lookup by base class finds the skinned renderer, while a lookup for the sibling class on the
  // same object finds nothing.
  EXPECT_EQ(mesh->GetComponent<Renderer>(), skin);
  EXPECT_EQ(mesh->GetComponent<MeshRenderer>(), nullptr);
  // Asking for Material gives this renderer a copy of its own, marked by the name suffix. The
  // other instance still holds the very material that the bundle hands out.
  auto own = skin->Material();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->Name(), "Armor (Instance)");
  EXPECT_EQ(SkinOf(b)->SharedMaterial(), bundle->LoadAsset<engine::Material>("Armor"));

  // Rebinding onto another skeleton: same count, other bones.
  Transform* other = b->GetTransform()->Find("Bip01/Pelvis");
  // The empty braces are empty refs, so slots 1 to 3 read back as nullptr and the count stays
  // four.
  skin->SetBones({engine::Ref<Transform>(other), {}, {}, {}});
  skin->SetRootBone(other);
  EXPECT_EQ(Pointers(skin->Bones()), (std::vector<Transform*>{other, nullptr, nullptr, nullptr}));
  EXPECT_EQ(skin->RootBone(), other);
  skin->SetRootBone(nullptr);
  EXPECT_EQ(skin->RootBone(), nullptr);
}

TEST_F(RendererMaterials, CopyingOnlyTheMeshKeepsTheOriginalSkeleton) {
  engine::GameObject* body = NewPart();
  engine::GameObject* mesh = SkinOf(body)->GetGameObject();
  // No bone lies below Mesh, so the copied subtree contains none of them. References that lead out
  // of the copied subtree keep their old targets, and the copy is therefore driven by the skeleton
  // of body.
  engine::GameObject* copy = engine::Instantiate(mesh);
  SkinnedMeshRenderer* skin = copy->GetComponent<SkinnedMeshRenderer>();
  ASSERT_TRUE(skin);
  EXPECT_NE(skin, SkinOf(body));
  EXPECT_EQ(Pointers(skin->Bones()), Pointers(SkinOf(body)->Bones()));
  EXPECT_EQ(skin->RootBone(), body->GetTransform()->Find("Bip01"));

  // A copy of the whole part names the copied bones instead.
  engine::GameObject* whole = engine::Instantiate(body);
  // Here the bones are inside the copied hierarchy, so the references are moved to their copies.
  // Index 3 is Spine because index 2 is the empty slot.
  EXPECT_EQ(SkinOf(whole)->RootBone(), whole->GetTransform()->Find("Bip01"));
  EXPECT_EQ(SkinOf(whole)->Bones()[3].Get(), whole->GetTransform()->Find("Bip01/Pelvis/Spine"));
}

TEST_F(RendererMaterials, SkinnedBoundsFollowTheRootBone) {
  engine::GameObject* body = NewPart();
  SkinnedMeshRenderer* skin = SkinOf(body);
  Transform* root = body->GetTransform()->Find("Bip01");
  Transform* mesh = skin->GetTransform();
  EXPECT_EQ(skin->LocalBounds(), (Bounds{{0, 1, 0}, {2, 2, 4}}));

  // The local center (0, 1, 0) lies on the turning axis, so the yaw leaves it alone and the move
  // gives (10, 1, 20). The quarter turn swaps the x and z extents, taking (2, 2, 4) to (4, 2, 2).
  // The offset of the mesh object must not show up while a root bone is set.
  root->SetPosition({10, 0, 20});
  root->SetRotation(glm::quat(glm::radians(glm::vec3(0, 90, 0))));
  mesh->SetPosition({-5, 0, 0});
  Bounds got = skin->WorldBounds();
  ExpectNear(got.center, {10, 1, 20});
  ExpectNear(got.size, {4, 2, 2});

  // Without a root bone (unset or destroyed) the box is in the object's space.
  engine::DestroyImmediate(root->GetGameObject());
  EXPECT_EQ(skin->RootBone(), nullptr);
  // The box now uses the transform of Mesh, which is moved by -5 on x and not turned. The center
  // is (-5, 1, 0) and the size is the local one again.
  got = skin->WorldBounds();
  ExpectNear(got.center, {-5, 1, 0});
  ExpectNear(got.size, {2, 2, 4});
}

TEST_F(RendererMaterials, PropertyIdsAreInternedForTheProcess) {
  const int color = Shader::PropertyToID("_Color");
  EXPECT_EQ(Shader::PropertyToID("_Color"), color);
  // This string is put together at run time and has its own buffer, so the ids can match only if
  // names are compared by content and not by address.
  EXPECT_EQ(Shader::PropertyToID(std::string("_Col") + "or"), color);
  EXPECT_NE(Shader::PropertyToID("_color"), color) << "names are case-sensitive";
  EXPECT_NE(Shader::PropertyToID("_BaseColor"), color);
  EXPECT_EQ(Shader::PropertyName(color), "_Color");
  {
    // Code may keep an id in a variable that outlives a context. Numbering that started over here
    // would make such ids point at other names.
    engine::Context other;  // a fresh run keeps the ids already given
    EXPECT_EQ(Shader::PropertyToID("_Color"), color);
  }
  EXPECT_TRUE(Shader::IsPropertyID(color));
  // One id below the range and one, 1073741824, far above those handed out. IsPropertyID answers
  // false for both, while PropertyName throws, so a caller with a doubtful id can ask first.
  for (int bad : {-1, 1 << 30}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Shader::IsPropertyID(bad));
    EXPECT_THROW(Shader::PropertyName(bad), engine::Error);
  }
  EXPECT_THROW(Shader::PropertyToID(""), engine::Error);
}

TEST_F(RendererMaterials, MaterialPropertiesByIdAndByNameAreTheSameValues) {
  engine::Material material("Item", "Items/Level");
  auto texture = std::make_shared<engine::Texture2D>(2, 2);

  // Values are written with one kind of key and read back with the other, across floats, colors,
  // vectors and textures. Separate tables for ids and names would fail the reads below.
  material.SetFloat(Shader::PropertyToID("_Level"), 7.0f);
  material.SetColor("_Color", Color{1, 0, 0, 1});
  material.SetVector(Shader::PropertyToID("_NumberA"), glm::vec4(1, 2, -1, -1));
  material.SetTexture("_MainTex", texture);
  EXPECT_EQ(material.GetFloat("_Level"), 7.0f);
  EXPECT_EQ(material.GetColor(Shader::PropertyToID("_Color")), (Color{1, 0, 0, 1}));
  EXPECT_EQ(material.GetVector("_NumberA"), glm::vec4(1, 2, -1, -1));
  EXPECT_EQ(material.GetTexture(Shader::PropertyToID("_MainTex")), texture);
  EXPECT_TRUE(material.HasProperty(Shader::PropertyToID("_Level")));
  EXPECT_EQ(material.Floats().size(), 1u) << "one value, not one per key kind";

  material.SetFloat("_Level", 9.0f);
  EXPECT_EQ(material.GetFloat(Shader::PropertyToID("_Level")), 9.0f);

  // A known id the material lacks, and an id that names nothing.
  const int unset = Shader::PropertyToID("_RimStrength");
  for (int id : {unset, -1}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(material.HasProperty(id));
    // Reads are lenient: a missing value and a bad id both give the zero value of the type. Writes
    // are strict, and a bad id throws, as checked after the loop.
    EXPECT_EQ(material.GetFloat(id), 0.0f);
    EXPECT_EQ(material.GetColor(id), Color::Clear());
    EXPECT_EQ(material.GetVector(id), glm::vec4(0.0f));
    EXPECT_EQ(material.GetTexture(id), nullptr);
  }
  EXPECT_THROW(material.SetFloat(-1, 1.0f), engine::Error);
  EXPECT_THROW(material.SetColor(1 << 30, Color::White()), engine::Error);
  EXPECT_FALSE(material.HasProperty("_RimStrength"));
}

TEST_F(RendererMaterials, OwnCopiesTakePropertiesSetByIdAlone) {
  SkinnedMeshRenderer* a = SkinOf(NewPart());
  SkinnedMeshRenderer* b = SkinOf(NewPart());
  const int level = Shader::PropertyToID("_Level");
  // The first call to Material makes the copy and the next call must return that same copy, or the
  // 3 written here would be missing from the read that follows.
  a->Material()->SetFloat(level, 3.0f);
  EXPECT_EQ(a->Material()->GetFloat(level), 3.0f);
  EXPECT_FALSE(b->SharedMaterial()->HasProperty(level));
  EXPECT_FALSE(bundle->LoadAsset<engine::Material>("Armor")->HasProperty(level));
}

TEST_F(RendererMaterials, PropertyBlocksLeaveMaterialsAloneAndStayWithTheirRenderer) {
  engine::GameObject* original = NewPart();
  SkinnedMeshRenderer* skin = SkinOf(original);
  auto shared = skin->SharedMaterial();
  const int fill = Shader::PropertyToID("_FillRate");
  const int tint = Shader::PropertyToID("_ElementColor");

  EXPECT_FALSE(skin->HasPropertyBlock());
  MaterialPropertyBlock block;
  block.SetFloat(fill, 0.5f);
  block.SetColor("_ElementColor", Color{0, 1, 0, 1});
  block.SetVector("_NumberB", glm::vec4(4, 5, 6, 7));
  skin->SetPropertyBlock(block);
  EXPECT_TRUE(skin->HasPropertyBlock());
  // A block overrides values for one renderer without splitting it from the shared material, so
  // neither an own copy in slot 0 nor a new property on the shared material may appear.
  EXPECT_EQ(skin->SharedMaterial(), shared) << "no copy of the material was made";
  EXPECT_FALSE(skin->HasOwnMaterial(0));
  EXPECT_FALSE(shared->HasProperty(fill));

  // The renderer keeps its own copy of what it was given.
  block.SetFloat(fill, 0.9f);
  // Starts out empty and is filled by GetPropertyBlock, so the values checked next come from the
  // renderer and not from the block above, which now says 0.9.
  MaterialPropertyBlock read;
  skin->GetPropertyBlock(read);
  EXPECT_EQ(read.GetFloat(fill), 0.5f);
  EXPECT_EQ(read.GetColor(tint), (Color{0, 1, 0, 1}));
  EXPECT_EQ(read.GetVector(Shader::PropertyToID("_NumberB")), glm::vec4(4, 5, 6, 7));
  EXPECT_FALSE(read.HasTexture(Shader::PropertyToID("_MainTex")));
  EXPECT_EQ(read.GetTexture(Shader::PropertyToID("_MainTex")), nullptr);

  // Copies of the object start with the same values and then go their own way.
  SkinnedMeshRenderer* copy = SkinOf(engine::Instantiate(original));
  MaterialPropertyBlock copied;
  copy->GetPropertyBlock(copied);
  EXPECT_EQ(copied.GetFloat(fill), 0.5f);
  // What GetPropertyBlock fills in is a copy, so a change takes effect only after
  // SetPropertyBlock. The original still reads 0.5 after the duplicate has been given 0.1.
  copied.SetFloat(fill, 0.1f);
  copy->SetPropertyBlock(copied);
  skin->GetPropertyBlock(read);
  EXPECT_EQ(read.GetFloat(fill), 0.5f);
  EXPECT_FALSE(SkinOf(NewPart())->HasPropertyBlock()) << "the template has no block";

  // An empty block is none.
  skin->SetPropertyBlock(MaterialPropertyBlock{});
  // Setting an empty block is thus the way to remove one.
  EXPECT_FALSE(skin->HasPropertyBlock());
  EXPECT_THROW(block.SetFloat(-1, 1.0f), engine::Error);
}

TEST_F(RendererMaterials, TemplatesCannotSetAPropertyBlock) {
  // The argument is pasted into the template as raw JSON, so it must be a complete JSON value with
  // its own quotes or brackets. The error may come from opening the bundle or from loading the
  // template, as both happen in here.
  auto build = [](const char* value) {
    auto bundle = testkit::BundleBuilder("props")
                      .Template("Prop", std::string(R"({"name": "Prop", "components": [{"type": "MeshRenderer",
                                   "fields": {"_propertyBlock": )") + value + "}}]}")
                      .Open();
    return bundle->LoadAsset<engine::Template>("Prop");
  };
  EXPECT_NO_THROW(build("null"));
  EXPECT_ANY_THROW(build(R"({"_Color": [1, 0, 0]})"));
}

TEST_F(RendererMaterials, ShadersAreFoundByTheNamesRenderersAndTheProgramMadeKnown) {
  EXPECT_EQ(Shader::Find("Characters/Skin"), nullptr) << "a bundle material alone makes nothing known";
  // The returned object is not needed. Creating its renderer is what makes the shader names of its
  // materials known, including that of the second slot, Characters/Metal.
  NewPart();
  Shader::Ptr skin = Shader::Find("Characters/Skin");
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->Name(), "Characters/Skin");
  EXPECT_EQ(Shader::Find("Characters/Skin"), skin) << "one handle per name";
  EXPECT_TRUE(Shader::Find("Characters/Metal"));
  EXPECT_EQ(Shader::Find("Characters/NeverDrawn"), nullptr);
  EXPECT_EQ(Shader::Find("characters/skin"), nullptr);
  EXPECT_EQ(Shader::Find(""), nullptr);

  // Given in code: a renderer's new materials and the program's own names.
  MeshRenderer* prop = engine::GameObject::Create("prop")->AddComponent<MeshRenderer>();
  // Assigning the material to a renderer is enough. The same name was unknown a few lines above,
  // although the material was already in the open bundle.
  prop->SetSharedMaterial(bundle->LoadAsset<engine::Material>("Unused"));
  EXPECT_TRUE(Shader::Find("Characters/NeverDrawn"));
  Shader::Ptr additive = Shader::Register("Items/Additive");
  EXPECT_EQ(Shader::Find("Items/Additive"), additive);
  EXPECT_EQ(Shader::Register("Items/Additive"), additive);
  EXPECT_THROW(Shader::Register(""), engine::Error);

  // Switching a material's shader by handle or by name is the same change.
  auto own = SkinOf(NewPart())->Material();
  // The change is made on the renderer's own copy, so the bundle's Armor material must keep its
  // shader.
  own->SetShader(additive);
  EXPECT_EQ(own->Shader(), "Items/Additive");
  EXPECT_EQ(bundle->LoadAsset<engine::Material>("Armor")->Shader(), "Characters/Skin");
  own->SetShader(std::string("Characters/Skin"));
  EXPECT_EQ(Shader::Find(own->Shader()), skin);
  // A null handle is refused before anything changes, which is why the old shader name is still
  // there afterwards.
  EXPECT_THROW(own->SetShader(Shader::Ptr{}), engine::Error);
  EXPECT_EQ(own->Shader(), "Characters/Skin");

  {
    // Unlike property ids, which last for the whole process, shader names start out unknown in
    // each context. After the inner one ends, the outer one still has its names and the same
    // handles.
    engine::Context other;  // known names belong to their run
    EXPECT_EQ(Shader::Find("Characters/Skin"), nullptr);
    EXPECT_EQ(Shader::Find("Items/Additive"), nullptr);
  }
  EXPECT_EQ(Shader::Find("Items/Additive"), additive);
}

}  // namespace
