#pragma once
// Follow: keeps an object on a transform without becoming its child. The
// asset loader puts it on objects loaded with the follow flag (effects that
// ride on a unit); the object gives itself back to its pool as soon as the
// followed transform is gone or inactive, so effects leave with their unit.
//
// Each frame (the first step at once): when following is off, the target is
// gone or its object is inactive in the hierarchy, the object is despawned
// (PoolManager::Despawn with delay 0) and the routine ends; otherwise the
// object takes the target's world position, and its world rotation too with
// Rotate.
//
// On enable with AutoSet the follow starts on ToFollow. On disable the
// routine stops; without AutoSet ToFollow is forgotten and following ends,
// so a pooled object gets its target anew from the loader.

#include "content/asset_loader.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"
#include "engine/objects/transform.h"

class Follow final : public engine::Component, public FollowsTransform {
 public:
  static void Describe(engine::TypeBuilder<Follow>& type);

  engine::Ref<engine::Transform> ToFollow;
  bool AutoSet = false;
  bool Rotate = true;

  bool Following() const noexcept { return _following; }
  // Starts following `target` (a running follow is replaced).
  void SetFollowing(engine::Transform* target) override;

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::Routine UpdatePosition();
  // One step; false when the object was given back.
  bool Step();

  bool _following = false;
  engine::RoutineHandle _routine;
};
