// The branch-folder copy: regular files only, links neither followed nor
// written through, files the source lacks left in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/update_manager.h"
#include "tests/engine/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them. Binary mode keeps the
// bytes as given, and an existing file is replaced whole.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A path that cannot be opened gives an empty string, not an error, so a file that was not copied
// shows up as a text mismatch.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdateCopyTest : public ::testing::Test {
 protected:
  testsupport::ScratchFolder folder;
  // Members are built in declaration order, so folder has to stay above the paths derived from it.
  // Only paths are formed here; the directories appear when a test writes into them.
  fs::path source = folder.Path() / "branch" / "main";
  fs::path target = folder.Path() / "ui_resources";
  fs::path outside = folder.Path() / "outside";
};

TEST_F(UpdateCopyTest, CopiesEveryLevelAndReportsProgress) {
  Write(source / "index.html", "root");
  Write(source / "login" / "index.html", "login");
  Write(source / "assets" / "fonts" / "a.ttf", "font");
  // stale.txt has no counterpart in the source while login/index.html has one, so the pair tells
  // keeping apart from overwriting.
  Write(target / "stale.txt", "kept");
  Write(target / "login" / "index.html", "old");

  EXPECT_EQ(UpdateManager::CountFilesInDirectory(source), 3u);
  std::vector<float> fractions;
  ASSERT_TRUE(UpdateManager::StartCopyContent(source, target, [&](float f) { fractions.push_back(f); }));
  EXPECT_EQ(Read(target / "index.html"), "root");
  EXPECT_EQ(Read(target / "login" / "index.html"), "login");
  EXPECT_EQ(Read(target / "assets" / "fonts" / "a.ttf"), "font");
  EXPECT_EQ(Read(target / "stale.txt"), "kept");
  // One call for each of the three files; the folders login, assets and fonts add none.
  ASSERT_EQ(fractions.size(), 3u);
  EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
}

TEST_F(UpdateCopyTest, LinksInTheSourceAreNotFollowed) {
  Write(outside / "secret.txt", "secret");
  Write(source / "page.html", "page");
  fs::create_directories(source);
  fs::create_symlink(outside / "secret.txt", source / "linked.txt");
  fs::create_directory_symlink(outside, source / "linked_dir");

  // Only page.html counts. Following linked_dir would also have found secret.txt behind it.
  EXPECT_EQ(UpdateManager::CountFilesInDirectory(source), 1u);
  ASSERT_TRUE(UpdateManager::StartCopyContent(source, target, {}));
  EXPECT_EQ(Read(target / "page.html"), "page");
  // symlink_status looks at the entry itself. A plain exists follows links, so it would miss a
  // copied link whose destination is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "linked.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "linked_dir")));
}

TEST_F(UpdateCopyTest, LinksInTheTargetAreReplacedNotWrittenThrough) {
  Write(outside / "victim.txt", "untouched");
  fs::create_directories(outside / "dir");
  Write(source / "page.html", "new page");
  Write(source / "sub" / "file.txt", "sub file");
  fs::create_directories(target);
  // One link stands where the source has a file, the other where it has a folder. Writing through
  // them would change victim.txt and put file.txt into outside/dir.
  fs::create_symlink(outside / "victim.txt", target / "page.html");
  fs::create_directory_symlink(outside / "dir", target / "sub");

  ASSERT_TRUE(UpdateManager::StartCopyContent(source, target, {}));
  EXPECT_EQ(Read(outside / "victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists(outside / "dir" / "file.txt"));
  EXPECT_FALSE(fs::is_symlink(target / "page.html"));
  EXPECT_EQ(Read(target / "page.html"), "new page");
  EXPECT_FALSE(fs::is_symlink(target / "sub"));
  EXPECT_EQ(Read(target / "sub" / "file.txt"), "sub file");
}

TEST_F(UpdateCopyTest, FailureIsReportedNotThrown) {
  // The source does not exist; a file stands where the target folder should be.
  EXPECT_FALSE(UpdateManager::StartCopyContent(folder.Path() / "missing", target, {}));
  // With a valid source, the blocked target is the one cause left for the second failure.
  Write(source / "a.txt", "a");
  Write(folder.Path() / "blocked", "file");
  EXPECT_FALSE(UpdateManager::StartCopyContent(source, folder.Path() / "blocked", {}));
}

// What a run cut short leaves beside the branch folders is mended before the next check.
TEST_F(UpdateCopyTest, LeftoversOfARunCutShortAreMended) {
  const fs::path branches = folder.Path() / "branch";
  Write(branches / ".previous-main" / "index.html", "installed");  // cut between the two renames
  Write(branches / "beta" / "index.html", "new");
  Write(branches / ".previous-beta" / "index.html", "old");  // cut after them
  Write(branches / ".staging-beta" / "index.html", "half");
  Write(branches / ".download-Ab12Cd", "partial");

  // The call names main, yet the leftovers of beta beside it must go too. main has only its
  // .previous copy and gets it back; beta has a finished folder, which wins over the older copy.
  UpdateManager::RestoreBranchFolder(branches / "main");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(branches)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"beta", "main"}));
  EXPECT_EQ(Read(branches / "main" / "index.html"), "installed");
  EXPECT_EQ(Read(branches / "beta" / "index.html"), "new");
}

TEST(UpdateRetry, WaitsDoubleFromOneSecondUpToThirty) {
  // The delay is two to the power of the attempt: attempt 4 waits 16 seconds, and attempt 5 would
  // wait 32 but is held at 30.
  const double expected[] = {1, 2, 4, 8, 16, 30, 30};
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(UpdateManager::RetryDelay(i), expected[i]) << i;
  EXPECT_DOUBLE_EQ(UpdateManager::RetryDelay(1000), 30.0);
}

}  // namespace
