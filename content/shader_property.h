#pragma once
// ShaderProperty: the ids of the shader property names that item, name-plate,
// damage-number, loot, decal and effect materials set, so materials are
// addressed by number rather than by name. Each id is interned once, before
// any later static of a file that includes this header, and stays the same
// for the process.

#include "engine/assets/shader.h"

struct ShaderProperty {
  static inline const int BaseColor = engine::Shader::PropertyToID("_BaseColor");
  static inline const int BaseMap = engine::Shader::PropertyToID("_BaseMap");
  static inline const int MainTex = engine::Shader::PropertyToID("_MainTex");
  static inline const int Color = engine::Shader::PropertyToID("_Color");
  static inline const int Level = engine::Shader::PropertyToID("_Level");
  static inline const int Tile = engine::Shader::PropertyToID("_Tile");
  static inline const int FillRate = engine::Shader::PropertyToID("_FillRate");
  // The item shaders spell it with one "l".
  static inline const int IsExcellent = engine::Shader::PropertyToID("_isExcelent");
  static inline const int IsNormal = engine::Shader::PropertyToID("_isNormal");
  static inline const int IsAncient = engine::Shader::PropertyToID("_isAncient");
  static inline const int LightsMap = engine::Shader::PropertyToID("_LightsMap");
  static inline const int NumberA = engine::Shader::PropertyToID("_NumberA");
  static inline const int NumberB = engine::Shader::PropertyToID("_NumberB");
  static inline const int Alpha = engine::Shader::PropertyToID("_Alpha");
  static inline const int Opacity = engine::Shader::PropertyToID("_Opacity");
  static inline const int MaskTex = engine::Shader::PropertyToID("_MaskTex");
  static inline const int ElementColor = engine::Shader::PropertyToID("_ElementColor");
  static inline const int RimColor = engine::Shader::PropertyToID("_RimColor");
  static inline const int RimEdgeDistance = engine::Shader::PropertyToID("_RimEdgeDistance");
  static inline const int RimEdgePower = engine::Shader::PropertyToID("_RimEdgePower");
  static inline const int RimStrength = engine::Shader::PropertyToID("_RimStrength");
  static inline const int RimLightIntensity = engine::Shader::PropertyToID("_RimLightIntensity");
  static inline const int MaxLevelSetUpgrade = engine::Shader::PropertyToID("_MaxLevelSetUpgrade");
};
