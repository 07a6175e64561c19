# Bundles packed at build time by bundlepack (tools/bundlepack.cpp).
#
# The client's built-in bundle (resources/builtin: the templates "Player"
# and "Monster" and the cursors) is packed next to the client program as
# builtin.bundle, where engine::BundleCache looks for it; the engine also
# gets its path as a compile-time default for programs elsewhere in the
# build tree (tests, tools).
# The packer links to the engine only, so the built-in bundle does not wait
# for the game library; the demo packs its bundles with it too.
add_executable(bundlepack ${PROJECT_SOURCE_DIR}/tools/bundlepack.cpp)
target_link_libraries(bundlepack PRIVATE engine)

set(CLIENT_BUILTIN_BUNDLE ${PROJECT_BINARY_DIR}/builtin.bundle)
file(GLOB_RECURSE CLIENT_BUILTIN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/builtin/*)
add_custom_command(
  OUTPUT ${CLIENT_BUILTIN_BUNDLE}
  COMMAND bundlepack ${PROJECT_SOURCE_DIR}/resources/builtin ${CLIENT_BUILTIN_BUNDLE}
  DEPENDS bundlepack ${CLIENT_BUILTIN_SOURCES}
  COMMENT "Packing the built-in bundle"
  VERBATIM)
add_custom_target(builtin_bundle ALL DEPENDS ${CLIENT_BUILTIN_BUNDLE})
add_dependencies(client builtin_bundle)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/engine/assets/bundle_cache.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             CLIENT_BUILTIN_BUNDLE_PATH="${CLIENT_BUILTIN_BUNDLE}")
