// Fixture folders take regular files strictly inside the folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "testing/fixture_folders.h"

namespace {

namespace fs = std::filesystem;

class FixtureFoldersTest : public ::testing::Test {
 protected:
  FixtureFoldersTest() {
    root = fs::temp_directory_path() / ("fixture-folders-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "in" / "pages");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret.txt") << "secret";
    std::ofstream(root / "in" / "pages" / "index.html") << "<html></html>";
  }
  ~FixtureFoldersTest() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(FixtureFoldersTest, ReadsRegularFilesSortedByName) {
  std::ofstream(root / "in" / "a.css") << "body{}";
  const auto files = testkit::ReadFolderFiles(root / "in");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].first, "a.css");
  EXPECT_EQ(files[1].first, "pages/index.html");
  EXPECT_EQ(files[1].second, "<html></html>");
}

TEST_F(FixtureFoldersTest, LinksAreRefusedWhereverTheyPoint) {
  struct Case {
    const char* name;
    fs::path target;
  };
  for (const Case& c : {Case{"file link out", root / "outside" / "secret.txt"},
                        Case{"folder link out", root / "outside"},
                        Case{"link inside", root / "in" / "pages" / "index.html"}}) {
    SCOPED_TRACE(c.name);
    const fs::path link = root / "in" / "link";
    fs::remove_all(link);
    fs::create_symlink(c.target, link);
    EXPECT_THROW(testkit::ReadFolderFiles(root / "in"), std::runtime_error);
    EXPECT_THROW(testkit::PatchArchiveOfFolder(root / "in"), std::runtime_error);
    fs::remove(link);
  }
  EXPECT_NO_THROW(testkit::ReadFolderFiles(root / "in"));
}

TEST_F(FixtureFoldersTest, BundleIndexNamingAFileOutsideIsRefused) {
  auto index = [&](const std::string& entry) {
    std::ofstream(root / "in" / "bundle.json")
        << R"({"name":"fixture","assets":[{"kind":"text","name":"x","entry":")" << entry << R"("}]})";
  };
  index("pages/index.html");
  EXPECT_FALSE(testkit::PackBundleFolder(root / "in").empty());
  index("../outside/secret.txt");
  try {
    testkit::PackBundleFolder(root / "in");
    ADD_FAILURE() << "packed a file from outside the folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("../outside/secret.txt"), std::string::npos) << e.what();
  }
}

}  // namespace
