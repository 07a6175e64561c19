#pragma once
// UserManager: the record of where the own character is, a shared manager
// kept as a data asset (one per run, made on first use).
//
// This file holds the experience-display switch that user setting 22 sets
// (true when the manager is made); the position record, the movement stamps
// and the respawn, warp and automatic-move packets join it with the units
// issue.

#include "core/singleton.h"

class UserManager : public SingletonScriptable<UserManager> {
 public:
  // Experience gains are shown.
  bool IsDisplayExperience() const { return _isDisplayExperience; }
  void SetIsDisplayExperience(bool value) { _isDisplayExperience = value; }

 private:
  bool _isDisplayExperience = true;
};
