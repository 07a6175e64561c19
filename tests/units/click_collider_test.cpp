/*
 * Checks the click shapes of world units and the ring drawn by the decal controller against a
 * running test engine. The collider tests build a unit, hang three shapes on it through AddShapes,
 * run frames and then read radius, height, enabled states and ray hits, or call HandleClick and
 * look at the target held by ViewportManager. The decal tests instantiate a ring from a JSON
 * template, because the controller finds its two child objects through references in that
 * template. Static state such as the current target is shared between steps, so a test resets it
 * before a step that expects no selection.
 */
#include "units/world_object_collider.h"

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle_assets.h"
#include "engine/scenes/template.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/physics.h"
#include "tests/units/support/world_units.h"
#include "units/decal_controller.h"
#include "units/viewport_manager.h"
#include "world/world_manager.h"

namespace {

// A unit with all three click shapes, as a monster template carries them.
struct Shapes {
  WorldObjectCollider* collider = nullptr;
  engine::CapsuleCollider* capsule = nullptr;
  engine::SphereCollider* sphere = nullptr;
  engine::BoxCollider* box = nullptr;
};

// The three shapes get different tops so a test can tell which one was measured. With the unit at
// height 0 the capsule reaches 1 + 2/2 = 2, the sphere 1 + 1.5 = 2.5 and the box 2 + 4/2 = 4. The
// returned pointers are plain views of components that belong to the unit's game object.
Shapes AddShapes(ObjectBase& unit, std::uint8_t type) {
  engine::GameObject* go = unit.GetGameObject();
  Shapes s;
  s.capsule = go->AddComponent<engine::CapsuleCollider>();
  s.capsule->SetCenter({0, 1, 0});
  s.capsule->SetRadius(0.6f);
  s.capsule->SetHeight(2.0f);
  s.sphere = go->AddComponent<engine::SphereCollider>();
  s.sphere->SetCenter({0, 1, 0});
  s.sphere->SetRadius(1.5f);
  s.box = go->AddComponent<engine::BoxCollider>();
  s.box->SetCenter({0, 2, 0});
  s.box->SetSize({2, 4, 2});
  s.collider = go->AddComponent<WorldObjectCollider>();
  // The references are filled before SetColliderType is called, so the choice of type already has
  // all three shapes to pick from and to switch.
  s.collider->CapsuleCollider = engine::Ref<engine::CapsuleCollider>(s.capsule);
  s.collider->SphereCollider = engine::Ref<engine::SphereCollider>(s.sphere);
  s.collider->BoxCollider = engine::Ref<engine::BoxCollider>(s.box);
  s.collider->SetColliderType(type);
  return s;
}

class ClickColliders : public ::testing::Test, public unittest::WorldUnits {};

TEST_F(ClickColliders, TheTypeChoosesTheShapeThatGivesRadiusAndHeight) {
  struct Case {
    std::uint8_t type;
    float radius;
    float height;  // top of the shape over the ground
  };
  // Radius and height follow from the sizes in AddShapes. The box has no radius of its own, so
  // half its width of 2 is expected, which gives 1.0.
  const Case cases[] = {{WorldObjectCollider::CAPSULE, 0.6f, 2.0f},
                        {WorldObjectCollider::SPHERE, 1.5f, 2.5f},
                        {WorldObjectCollider::BOX, 1.0f, 4.0f}};
  // The index goes up with every unit made here, since the units of earlier rounds are still in
  // the world.
  std::uint32_t index = 10;
  for (const Case& c : cases) {
    WorldCreature* unit = Creature(index++, 5, 5);
    Shapes s = AddShapes(*unit, c.type);
    // A frame runs between adding the components and measuring them, so the work they do in their
    // first frame is part of what is checked.
    engine.pump.Frame();
    EXPECT_FLOAT_EQ(s.collider->GetRadius(), c.radius) << int(c.type);
    EXPECT_NEAR(s.collider->GetHeight(), c.height, 1e-4f) << int(c.type);
    EXPECT_EQ(s.capsule->Enabled(), c.type == WorldObjectCollider::CAPSULE);
    EXPECT_EQ(s.sphere->Enabled(), c.type == WorldObjectCollider::SPHERE);
    EXPECT_EQ(s.box->Enabled(), c.type == WorldObjectCollider::BOX);
    EXPECT_EQ(unit->GetGameObject()->Layer(), WorldObjectCollider::UNITS_LAYER);
    // The bounds must come from the chosen shape too. Their top equals the height here because the
    // unit stands at height 0.
    EXPECT_NEAR(s.collider->GetBounds().Max().y, c.height, 1e-4f);
  }
  // Another type switches every shape off and keeps the shape in use.
  WorldCreature* unit = Creature(index++, 5, 5);
  Shapes s = AddShapes(*unit, WorldObjectCollider::SPHERE);
  // 7 matches none of the three types. The sphere chosen a line earlier therefore stays as the
  // collider reference although it is disabled.
  s.collider->SetColliderType(7);
  EXPECT_FALSE(s.capsule->Enabled() || s.sphere->Enabled() || s.box->Enabled());
  EXPECT_EQ(s.collider->Collider.Get(), s.sphere);
}

TEST_F(ClickColliders, SwitchedOffTheHeightIsTheOneMeasuredAndRaysPassThrough) {
  WorldCreature* unit = Creature(20, 5, 5);
  Shapes s = AddShapes(*unit, WorldObjectCollider::BOX);
  engine.pump.Frame();
  // The ray starts at height 10 straight above the unit and points down, so it meets the top of
  // the box at 4 after 6 units, well inside the limit of 100. The mask has just the bit of the
  // units layer set.
  const engine::Ray down{{5, 10, 5}, {0, -1, 0}};
  engine::RaycastHit hit;
  EXPECT_TRUE(engine::Physics::Raycast(down, 100.0f, 1u << WorldObjectCollider::UNITS_LAYER, hit));

  s.collider->UpdateCollider(false);
  EXPECT_FALSE(s.box->Enabled());
  EXPECT_FALSE(engine::Physics::Raycast(down, 100.0f, 1u << WorldObjectCollider::UNITS_LAYER, hit));
  unit->GetTransform()->SetPosition({5, 30, 5});  // the remembered top no longer follows
  // While the shape is off, GetHeight answers with the 4.0 measured earlier, even though the unit
  // has moved up to 30.
  EXPECT_NEAR(s.collider->GetHeight(), 4.0f, 1e-4f);
  s.collider->UpdateCollider(true);
  EXPECT_TRUE(s.box->Enabled());
  // Switched on again, the height is measured from the live shape and includes the unit's own
  // position: 30 + 2 + 4/2 = 34.
  EXPECT_NEAR(s.collider->GetHeight(), 34.0f, 1e-4f);

  s.collider->Disable();
  // The checks that the shapes are gone from the game object wait for a frame after Disable.
  engine.pump.Frame();
  EXPECT_FALSE(s.collider->Collider);
  EXPECT_TRUE(unit->GetGameObject()->GetComponents<engine::Collider>().empty());
  // The radius can still be asked for without a shape and reads 1.0, the same as half the width of
  // the box.
  EXPECT_FLOAT_EQ(s.collider->GetRadius(), 1.0f);
  s.collider->UpdateCollider(true);  // nothing left to switch
}

TEST_F(ClickColliders, TheOwnUnitsShapesAreOffAndClicksSelectOnlyLiveOthers) {
  LoadMap();
  WorldPlayer* me = Me(30, 30);
  Shapes own = AddShapes(*me, WorldObjectCollider::CAPSULE);
  WorldCreature* monster = Creature(21, 5, 5);
  Shapes other = AddShapes(*monster, WorldObjectCollider::CAPSULE);
  engine.pump.Frame();
  // Both units got the same type, so the difference comes from whose unit it is. A disabled shape
  // lets rays through, which keeps the player's own body from catching clicks meant for what
  // stands behind it.
  EXPECT_FALSE(own.capsule->Enabled());
  EXPECT_TRUE(other.capsule->Enabled());

  // HandleClick is called directly, without a ray, so this shows that the handler itself refuses
  // the own unit and does not rely on the disabled shape.
  own.collider->HandleClick();
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  other.collider->HandleClick();
  // 21 is the index the monster was created with, and it becomes the target id. The selection also
  // counts as manual.
  EXPECT_EQ(ViewportManager::Target(), 21u);
  EXPECT_TRUE(ViewportManager::IsManualTarget());

  // The target is cleared first, otherwise the 21 from the last click would hide whether the next
  // click was ignored.
  ViewportManager::SetTarget(ViewportManager::NO_TARGET);
  monster->Type = WorldObjectType::Misc;
  other.collider->HandleClick();
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  // The type goes back to Creature so that IsLive is the one condition left that can stop the
  // click.
  monster->Type = WorldObjectType::Creature;
  monster->IsLive = false;
  other.collider->HandleClick();
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
}

TEST_F(ClickColliders, AColliderWithoutAWorldObjectRemovesItself) {
  engine::GameObject* loose = engine::GameObject::Create("Loose");
  loose->AddComponent<WorldObjectCollider>();
  // Two frames leave time for the component to find that it has no world object and for its
  // removal to take effect.
  engine.pump.Frames(2);
  EXPECT_EQ(loose->GetComponent<WorldObjectCollider>(), nullptr);
}

// ---- DecalController ---------------------------------------------------------------

class Decals : public ::testing::Test, public unittest::WorldUnits {};

// The template is authored the wrong way round on purpose: Decal is active, Quad is inactive and
// sits at height 3. Both states and the height must be corrected during Instantiate, as no frame
// is run before the checks.
TEST_F(Decals, TheRingShowsItsQuadJustAboveTheGroundAtOnceAndAfterEveryMapLoad) {
  auto source = std::make_shared<engine::Template>(engine::Template::Parse("Ring", R"({
    "name": "Ring",
    "components": [{"type": "DecalController", "fields": {"_decalObj": {"ref": "Decal"}, "_decalQuad": {"ref": "Quad"}}}],
    "children": [
      {"name": "Decal", "components": [{"type": "MeshRenderer"}]},
      {"name": "Quad", "active": false, "transform": {"position": [0.5, 3, 0.25]}, "components": [{"type": "MeshRenderer"}]}
    ]})"));
  engine::GameObject* ring = source->Instantiate();
  auto* controller = ring->GetComponent<DecalController>();
  engine::Transform* quad = ring->GetTransform()->Find("Quad");
  engine::Transform* decal = ring->GetTransform()->Find("Decal");
  ASSERT_TRUE(controller && quad && decal);
  EXPECT_TRUE(quad->GetGameObject()->ActiveSelf());
  EXPECT_FALSE(decal->GetGameObject()->ActiveSelf());
  // Just the height is replaced. The authored 0.5 and 0.25 on the other two axes stay.
  EXPECT_TRUE(unittest::Near(quad->LocalPosition(), {0.5f, DecalController::QUAD_HEIGHT, 0.25f}));

  // Height and decal state are spoiled by hand, so the map load event has to put both right again
  // for the checks to pass.
  quad->SetLocalPosition({0.5f, 2.0f, 0.25f});
  decal->GetGameObject()->SetActive(true);
  WorldManager::OnLoadMapFinished().Raise(3);
  EXPECT_FLOAT_EQ(quad->LocalPosition().y, DecalController::QUAD_HEIGHT);
  EXPECT_FALSE(decal->GetGameObject()->ActiveSelf());

  // Disabled, it no longer hears map loads.
  controller->SetEnabled(false);
  quad->SetLocalPosition({0.5f, 2.0f, 0.25f});
  WorldManager::OnLoadMapFinished().Raise(4);
  EXPECT_FLOAT_EQ(quad->LocalPosition().y, 2.0f);
}

// Rings made in code: the materials are the renderers' own copies.
engine::GameObject* RingWith(std::shared_ptr<engine::Material> decalMaterial,
                             std::shared_ptr<engine::Material> quadMaterial, bool opacity) {
  // In this JSON library a brace list made up of pairs that start with a string becomes an object,
  // and other lists become arrays. The additional braces around a component or child therefore
  // make an array of objects, and dropping one would change the structure.
  nlohmann::json json = {
      {"name", "Ring"},
      {"components",
       {{{"type", "DecalController"},
         {"fields", {{"_decalObj", {{"ref", "Decal"}}}, {"_decalQuad", {{"ref", "Quad"}}}, {"_isOpacity", opacity},
                     {"_opacityDuration", 1.0}, {"_opacityRange", {0.2, 0.8}}}}}}},
      {"children",
       {{{"name", "Decal"}, {"components", {{{"type", "MeshRenderer"}}}}},
        {{"name", "Quad"}, {"components", {{{"type", "MeshRenderer"}}}}}}}};
  engine::Template source = engine::Template::FromJson("Ring", json);
  engine::GameObject* ring = source.Instantiate();
  // The ring is inactive while the materials are exchanged, so the controller is switched on again
  // with the given materials already in place.
  ring->SetActive(false);
  ring->GetTransform()->Find("Decal")->GetGameObject()->GetComponent<engine::MeshRenderer>()->SetSharedMaterial(
      std::move(decalMaterial));
  ring->GetTransform()->Find("Quad")->GetGameObject()->GetComponent<engine::MeshRenderer>()->SetSharedMaterial(
      std::move(quadMaterial));
  ring->SetActive(true);
  return ring;
}

TEST_F(Decals, SetColorColoursOnlyTheMaterialsThatHaveTheProperty) {
  auto decalMaterial = std::make_shared<engine::Material>("Decal");
  // Setting a colour is what gives a material the property. plainQuad gets none, so it stands for
  // a material without a colour to change.
  decalMaterial->SetColor("_Color", engine::Color::White());
  auto plainQuad = std::make_shared<engine::Material>("Quad");
  engine::GameObject* ring = RingWith(decalMaterial, plainQuad, false);
  auto* controller = ring->GetComponent<DecalController>();
  const engine::Color red(1, 0, 0, 1);
  controller->SetColor(red);
  ASSERT_TRUE(controller->ObjectMaterial() && controller->QuadMaterial());
  EXPECT_EQ(controller->ObjectMaterial()->GetColor("_Color"), red);
  // SetColor has to skip a missing property rather than create it.
  EXPECT_FALSE(controller->QuadMaterial()->HasProperty("_BaseColor"));
  EXPECT_EQ(decalMaterial->GetColor("_Color"), engine::Color::White());  // the shared material is left alone

  // The same check with the roles swapped: now the quad has its property and the decal has none.
  auto quadMaterial = std::make_shared<engine::Material>("Quad");
  quadMaterial->SetColor("_BaseColor", engine::Color::White());
  engine::GameObject* second = RingWith(std::make_shared<engine::Material>("Decal"), quadMaterial, false);
  auto* other = second->GetComponent<DecalController>();
  other->SetColor(red);
  EXPECT_EQ(other->QuadMaterial()->GetColor("_BaseColor"), red);
  EXPECT_FALSE(other->ObjectMaterial()->HasProperty("_Color"));
}

// The range is 0.2 to 0.8 and the duration of 1 second covers one direction, so a full pulse takes
// 2 seconds. After 2 frames of 0.25 s the alpha is 0.2 + 0.6 * 0.5 = 0.5, at 1 s it is 0.8, at 2 s
// it is back at 0.2, and at 2.5 s it is 0.5 on the way up again.
TEST_F(Decals, TheOpacityPulseFadesTheQuadAlphaUpAndDownOnGameTime) {
  auto quadMaterial = std::make_shared<engine::Material>("Quad");
  quadMaterial->SetColor("_BaseColor", engine::Color(1, 1, 1, 0.2f));
  engine::GameObject* ring = RingWith(std::make_shared<engine::Material>("Decal"), quadMaterial, true);
  auto* controller = ring->GetComponent<DecalController>();
  // The material is fetched from the controller at every call, because the pulse changes the
  // renderer's own copy and not quadMaterial.
  auto alpha = [&] { return controller->QuadMaterial()->GetColor("_BaseColor").a; };
  engine.pump.Frames(2, 0.25);
  EXPECT_NEAR(alpha(), 0.5f, 1e-4f);
  engine.pump.Frames(2, 0.25);
  EXPECT_NEAR(alpha(), 0.8f, 1e-4f);
  engine.pump.Frames(4, 0.25);
  EXPECT_NEAR(alpha(), 0.2f, 1e-4f);
  engine.pump.Frames(2, 0.25);
  EXPECT_NEAR(alpha(), 0.5f, 1e-4f);

  // A ring with neither property pulses nothing.
  engine::GameObject* bare =
      RingWith(std::make_shared<engine::Material>("Decal"), std::make_shared<engine::Material>("Quad"), true);
  engine.pump.Frames(3);
  EXPECT_FALSE(bare->GetComponent<DecalController>()->QuadMaterial()->HasProperty("_BaseColor"));
}

}  // namespace
