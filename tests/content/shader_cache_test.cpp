// Shaders found by name once per run, and the material property ids.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "content/shader_cache.h"
#include "content/shader_property.h"
#include "engine/assets/shader.h"
#include "testing/frame_pump.h"

namespace {

// A miss is cached just like a hit: Get for an unregistered name stores a null result, which is
// why Contains is true although Get returned nullptr. Registering Custom/Late afterwards does not
// change that entry, so Get goes on returning null until Load searches again and overwrites it.
// Load records its own misses too, as Custom/Absent shows.
TEST(ShaderCache, AFoundShaderIsKeptAndAMissingNameIsNotSearchedAgain) {
  testkit::TestEngine engine;
  const engine::Shader::Ptr known = engine::Shader::Register("Custom/Known");
  EXPECT_EQ(ShaderCache::Get("Custom/Known"), known);
  EXPECT_TRUE(ShaderCache::Contains("Custom/Known"));

  EXPECT_EQ(ShaderCache::Get("Custom/Late"), nullptr);
  EXPECT_TRUE(ShaderCache::Contains("Custom/Late")) << "kept as missing";
  const engine::Shader::Ptr late = engine::Shader::Register("Custom/Late");
  EXPECT_EQ(ShaderCache::Get("Custom/Late"), nullptr) << "not searched again";
  EXPECT_EQ(ShaderCache::Load("Custom/Late"), late) << "an explicit load looks again";
  EXPECT_EQ(ShaderCache::Get("Custom/Late"), late);

  EXPECT_EQ(ShaderCache::Load("Custom/Absent"), nullptr);
  EXPECT_TRUE(ShaderCache::Contains("Custom/Absent"));
}

// The first engine lives in an inner block so that it is destroyed before the second is built. The
// miss recorded in the first run must not carry over, or the shader registered in the second run
// would never be found by Get.
TEST(ShaderCache, EachRunStartsEmpty) {
  {
    testkit::TestEngine engine;
    EXPECT_EQ(ShaderCache::Get("Custom/Run"), nullptr);
  }
  testkit::TestEngine engine;
  // Contains has to be asked before Get, because Get itself would record the name.
  EXPECT_FALSE(ShaderCache::Contains("Custom/Run"));
  const engine::Shader::Ptr shader = engine::Shader::Register("Custom/Run");
  EXPECT_EQ(ShaderCache::Get("Custom/Run"), shader);
}

// Each id is checked in both directions, from name to id and from id back to name.
TEST(ShaderProperty, EveryIdIsTheInternedIdOfItsPropertyName) {
  struct Row {
    int id;
    const char* name;
  };
  const Row rows[] = {
      {ShaderProperty::BaseColor, "_BaseColor"},
      {ShaderProperty::BaseMap, "_BaseMap"},
      {ShaderProperty::MainTex, "_MainTex"},
      {ShaderProperty::Color, "_Color"},
      {ShaderProperty::Level, "_Level"},
      {ShaderProperty::Tile, "_Tile"},
      {ShaderProperty::FillRate, "_FillRate"},
      {ShaderProperty::IsExcellent, "_isExcelent"},
      {ShaderProperty::IsNormal, "_isNormal"},
      {ShaderProperty::IsAncient, "_isAncient"},
      {ShaderProperty::LightsMap, "_LightsMap"},
      {ShaderProperty::NumberA, "_NumberA"},
      {ShaderProperty::NumberB, "_NumberB"},
      {ShaderProperty::Alpha, "_Alpha"},
      {ShaderProperty::Opacity, "_Opacity"},
      {ShaderProperty::MaskTex, "_MaskTex"},
      {ShaderProperty::ElementColor, "_ElementColor"},
      {ShaderProperty::RimColor, "_RimColor"},
      {ShaderProperty::RimEdgeDistance, "_RimEdgeDistance"},
      {ShaderProperty::RimEdgePower, "_RimEdgePower"},
      {ShaderProperty::RimStrength, "_RimStrength"},
      {ShaderProperty::RimLightIntensity, "_RimLightIntensity"},
      {ShaderProperty::MaxLevelSetUpgrade, "_MaxLevelSetUpgrade"},
  };
  // Collects the distinct ids. If two properties shared one id, the set would end up smaller than
  // the table.
  std::set<int> ids;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.id, engine::Shader::PropertyToID(row.name));
    EXPECT_EQ(engine::Shader::PropertyName(row.id), row.name);
    ids.insert(row.id);
  }
  EXPECT_EQ(ids.size(), std::size(rows));
}

}  // namespace
