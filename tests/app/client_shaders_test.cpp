// The shaders the client asks for by name are known once its scenes are
// registered, as the program does at start.

#include <gtest/gtest.h>

#include "app/client_scenes.h"
#include "engine/assets/shader.h"
#include "testing/frame_pump.h"

namespace {

TEST(ClientShaders, RegisteringTheScenesMakesTheGamesShaderNamesKnown) {
  testkit::TestEngine engine;
  EXPECT_EQ(engine::Shader::Find(ITEM_ADDITIVE_SHADER), nullptr);
  RegisterClientScenes(engine.context.Scenes(), {});
  for (std::string_view name : CLIENT_SHADERS) {
    SCOPED_TRACE(name);
    engine::Shader::Ptr shader = engine::Shader::Find(name);
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->Name(), name);
  }
}

}  // namespace
