# Every library here comes from a Debian package installed by scripts/bootstrap.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_path(NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
find_path(ASIO_INCLUDE asio.hpp REQUIRED)
find_path(GLM_INCLUDE glm/glm.hpp REQUIRED)

add_library(client_deps INTERFACE)
target_include_directories(client_deps SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE} ${ASIO_INCLUDE} ${GLM_INCLUDE})
target_compile_definitions(client_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(client_deps INTERFACE Threads::Threads ZLIB::ZLIB CURL::libcurl OpenSSL::Crypto PNG::PNG PkgConfig::LIBZIP)

# Only test servers and fixtures use the HTTP server library.
add_library(testing_deps INTERFACE)
target_link_libraries(testing_deps INTERFACE PkgConfig::HTTPLIB)
