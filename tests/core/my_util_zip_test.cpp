/*
 * Builds small archives with libzip and checks what MyUtil's two zip extractors do with them. A
 * test describes entries as Items, BuildZip turns them into bytes by way of a temporary file, and
 * the extraction writes into Out(). The tests then compare the disk, the progress values and the
 * queued reports. Outside() is a sibling of Out() that hostile names aim for, so a new file there
 * means an escape. The second fixture first stores the bytes as a file for ExtractZipFile, whose
 * result names the fault and leaves reporting to the caller.
 */
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/my_util.h"
#include "engine/io/files.h"
#include "tests/core/support/utilities_env.h"

namespace {

namespace fs = std::filesystem;
using utilities_test::Env;
using utilities_test::QueuedReports;

// BuildZip adds a Link like a file, with the target as its data, and then marks it as a symlink
// through the Unix mode.
enum class Kind { File, Folder, Link };

struct Item {
  Item(std::string n, std::string c = "", Kind k = Kind::File, std::string pw = "")
      : name(std::move(n)), content(std::move(c)), kind(k), password(std::move(pw)) {}
  std::string name;
  std::string content;  // a link's target for Kind::Link
  Kind kind;
  std::string password;
};

// Writes the archive with libzip into a file, then reads it back.
std::vector<std::uint8_t> BuildZip(const fs::path& scratch, const std::vector<Item>& items) {
  const fs::path path = scratch / "build.zip";
  int error = 0;
  // All calls share one file name, so ZIP_TRUNCATE discards any archive still there instead of
  // adding to it.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const Item& item : items) {
    zip_int64_t index = -1;
    if (item.kind == Kind::Folder) {
      index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 keeps ownership of the buffer here, and libzip does not copy it: items must
      // stay alive and unchanged until zip_close has read them.
      zip_source_t* src = zip_source_buffer(za, item.content.data(), item.content.size(), 0);
      index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A successful zip_file_add takes over the source, so it is freed here only on failure;
      // freeing it in both cases would be a double free.
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) throw std::runtime_error("cannot add " + item.name + ": " + zip_strerror(za));
    if (item.kind == Kind::Link) {
      // The upper 16 bits of the external attributes hold the Unix mode: S_IFLNK | 0777 is 0xA1FF,
      // which becomes 0xA1FF0000. Without it the entry would be an ordinary file holding the
      // target's path.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (!item.password.empty()) {
      if (zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, item.password.c_str()) != 0) {
        throw std::runtime_error("no encryption");
      }
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry below a folder, links included, none followed.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> out;
  // A missing folder lists as empty, so an empty listing holds whether or not the extraction
  // created Out().
  if (!fs::exists(fs::symlink_status(folder))) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ZipExtractionTest : public ::testing::Test {
 protected:
  fs::path Out() const { return env.folder / "out"; }
  fs::path Outside() const { return env.folder / "outside"; }
  Env env;
};

TEST_F(ZipExtractionTest, ExtractsInOrderWithProgressOverTheUncompressedTotal) {
  const std::string big(200000, 'a');  // compresses to almost nothing
  const auto zip = BuildZip(env.folder.Path(), {
                                            {"readme.txt", "hello"},
                                            {"assets/", "", Kind::Folder},
                                            {"assets/img/big.bin", big},
                                            {"./dot/file.txt", "dot"},
                                        });
  // Progress measured against the compressed size would run far past 1.0 with this archive; a
  // poorly compressed one could hide that mistake.
  ASSERT_LT(zip.size(), big.size() / 10) << "the test needs a well-compressed archive";
  std::vector<float> progress;
  ASSERT_TRUE(MyUtil::ExtractZipFromBytes(zip, "", Out(), [&](float p) { progress.push_back(p); }));

  EXPECT_EQ(ReadFile(Out() / "readme.txt"), "hello");
  EXPECT_EQ(ReadFile(Out() / "assets/img/big.bin"), big);
  EXPECT_EQ(ReadFile(Out() / "dot/file.txt"), "dot");
  ASSERT_FALSE(progress.empty());
  // One report per copy-buffer write.
  EXPECT_GE(progress.size(), big.size() / MyUtil::ZIP_BUFFER_SIZE + 2);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // EXPECT_FLOAT_EQ below tolerates a few rounding steps either way; this line rules out going
  // above 1.
  EXPECT_LE(progress.back(), 1.0f);
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  // The total is 5 + 200000 + 3 = 200008 bytes, the folder adding nothing, so the first report
  // comes after readme.txt with 5 / 200008.
  EXPECT_FLOAT_EQ(progress.front(), 5.0f / static_cast<float>(5 + big.size() + 3));
  EXPECT_TRUE(QueuedReports().empty());
}

TEST_F(ZipExtractionTest, OnlyFoldersAreCreatedWithoutProgress) {
  const auto zip = BuildZip(env.folder.Path(), {{"a/", "", Kind::Folder}, {"a/b/", "", Kind::Folder}, {"c/", "", Kind::Folder}});
  int calls = 0;
  EXPECT_TRUE(MyUtil::ExtractZipFromBytes(zip, "", Out(), [&](float) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Listing(Out()), (std::vector<std::string>{"a", "a/b", "c"}));
}

TEST_F(ZipExtractionTest, ProgressIsOptionalAndEmptyFilesGiveNone) {
  const auto zip = BuildZip(env.folder.Path(), {{"empty.txt", ""}});
  int calls = 0;
  EXPECT_TRUE(MyUtil::ExtractZipFromBytes(zip, "", Out(), [&](float) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fs::is_regular_file(Out() / "empty.txt"));
  EXPECT_TRUE(MyUtil::ExtractZipFromBytes(zip, "", Out(), nullptr));
}

TEST_F(ZipExtractionTest, MaliciousArchivesWriteNothingOutsideTheFolder) {
  // The target folder exists beforehand, so an escaping write would not fail merely because its
  // folder is missing.
  fs::create_directories(Outside());
  const std::string absolute = (Outside() / "abs.txt").string();
  struct Case {
    const char* what;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"parent entry", {{"../outside/x.txt", "evil"}}},
      {"absolute entry", {{absolute, "evil"}}},
      {"parent inside the path", {{"a/../../outside/y.txt", "evil"}}},
      {"backslash parent", {{"..\\outside\\z.txt", "evil"}}},
      {"link entry", {{"link", "../outside", Kind::Link}, {"link/w.txt", "evil"}}},
      {"good entry before a bad one", {{"fine.txt", "fine"}, {"../outside/late.txt", "evil"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Queue and output are cleared for each case, so the count of one report and the empty listing
    // belong to this archive alone.
    NetworkManagerCSS::CleanQueue();
    fs::remove_all(Out());
    const auto zip = BuildZip(env.folder.Path(), c.items);
    EXPECT_FALSE(MyUtil::ExtractZipFromBytes(zip, "", Out(), nullptr));
    EXPECT_TRUE(Listing(Outside()).empty());
    EXPECT_TRUE(Listing(Out()).empty()) << "a refused archive is not applied in part";
    EXPECT_EQ(QueuedReports().size(), 1u) << "the refusal is reported";
  }
  EXPECT_FALSE(fs::exists(env.folder.Path() / "x.txt"));
}

TEST_F(ZipExtractionTest, LinksAlreadyInTheFolderAreNotFollowed) {
  fs::create_directories(Outside());
  fs::create_directories(Out());
  fs::create_directory_symlink(Outside(), Out() / "evil");
  {
    std::ofstream(Outside() / "target.txt") << "original";
  }
  fs::create_symlink(Outside() / "target.txt", Out() / "file.txt");

  // Neither entry name looks unsafe by itself; only the disk shows the link, first as a parent
  // folder, then as the file to be written.
  EXPECT_FALSE(MyUtil::ExtractZipFromBytes(BuildZip(env.folder.Path(), {{"evil/x.txt", "evil"}}), "", Out(), nullptr));
  EXPECT_FALSE(MyUtil::ExtractZipFromBytes(BuildZip(env.folder.Path(), {{"file.txt", "evil"}}), "", Out(), nullptr));
  EXPECT_EQ(Listing(Outside()), (std::vector<std::string>{"target.txt"}));
  EXPECT_EQ(ReadFile(Outside() / "target.txt"), "original");
}

TEST_F(ZipExtractionTest, BrokenArchivesGiveFalseWithoutReport) {
  const auto good = BuildZip(env.folder.Path(), {{"a.txt", std::string(5000, 'x')}, {"b.txt", "b"}});
  std::vector<std::vector<std::uint8_t>> broken = {
      {'P', 'K', 3, 4, 0, 0},
      {'n', 'o', 't', ' ', 'z', 'i', 'p'},
      std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
  };
  // Damage the compressed data of the first entry (it starts behind the 30-byte local header and the name).
  auto damaged = good;
  // With the 5 bytes of a.txt the data starts no earlier than 30 + 5 = 35, so starting at byte 40
  // leaves that header intact. XOR with a non-zero value changes each byte it touches.
  for (std::size_t i = 40; i < 60 && i < damaged.size(); ++i) damaged[i] ^= 0x5A;
  broken.push_back(damaged);
  for (const auto& bytes : broken) {
    EXPECT_FALSE(MyUtil::ExtractZipFromBytes(bytes, "", Out(), nullptr)) << bytes.size();
  }
  EXPECT_TRUE(QueuedReports().empty());
}

TEST_F(ZipExtractionTest, NoBytesIsAnArchiveWithoutEntries) {
  EXPECT_TRUE(MyUtil::ExtractZipFromBytes({}, "", Out(), nullptr));
  EXPECT_TRUE(Listing(Out()).empty());
}

TEST_F(ZipExtractionTest, PasswordProtectedEntries) {
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip without encryption";
  const auto zip = BuildZip(env.folder.Path(), {{"secret.txt", "treasure", Kind::File, "pw"}});
  // The failed attempts come first and share the folder with the good one, so they must leave
  // nothing that blocks it.
  EXPECT_FALSE(MyUtil::ExtractZipFromBytes(zip, "", Out(), nullptr));
  EXPECT_FALSE(MyUtil::ExtractZipFromBytes(zip, "wrong", Out(), nullptr));
  EXPECT_TRUE(MyUtil::ExtractZipFromBytes(zip, "pw", Out(), nullptr));
  EXPECT_EQ(ReadFile(Out() / "secret.txt"), "treasure");
}

}  // namespace

namespace {

class ZipFileExtractionTest : public ZipExtractionTest {
 protected:
  fs::path Write(const std::vector<std::uint8_t>& bytes) {
    const fs::path path = env.folder.Path() / "archive.zip";
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is used. A later call overwrites the same archive.zip.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

TEST_F(ZipFileExtractionTest, UnpacksWithinItsBudgetAndNeverWritesThroughAnotherName) {
  const fs::path archive = Write(BuildZip(env.folder.Path(), {{"a.txt", "new a"}, {"sub/b.txt", "bbb"}}));
  // A file that is also known elsewhere (a hard link) is replaced, not written into.
  fs::create_directories(Out());
  fs::create_directories(Outside());
  std::ofstream(Outside() / "a.txt") << "original";
  // Both names now share one inode, so truncating a.txt in Out() in place would also destroy the
  // text in Outside().
  fs::create_hard_link(Outside() / "a.txt", Out() / "a.txt");

  // The archive declares 5 + 3 = 8 bytes: a budget of 7 is refused and 8 is just enough, so the
  // limit is inclusive. The declared size is filled in on refusal too.
  const MyUtil::ZipExtraction refused = MyUtil::ExtractZipFile(archive, Out(), 7, nullptr);
  EXPECT_EQ(refused.fault, MyUtil::ZipFault::TooLarge);
  EXPECT_EQ(refused.declaredBytes, 8u);
  EXPECT_EQ(Listing(Out()), (std::vector<std::string>{"a.txt"})) << "nothing is written over budget";

  std::vector<float> progress;
  const MyUtil::ZipExtraction done =
      MyUtil::ExtractZipFile(archive, Out(), 8, [&](float p) { progress.push_back(p); });
  ASSERT_TRUE(done.Ok()) << done.Describe();
  EXPECT_EQ(done.declaredBytes, 8u);
  EXPECT_EQ(ReadFile(Out() / "a.txt"), "new a");
  EXPECT_EQ(ReadFile(Out() / "sub" / "b.txt"), "bbb");
  EXPECT_EQ(ReadFile(Outside() / "a.txt"), "original");
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  EXPECT_TRUE(QueuedReports().empty()) << "the caller reports, with the archive's name";
}

TEST_F(ZipFileExtractionTest, FaultsAreToldApartAndNothingIsReported) {
  const auto good = BuildZip(env.folder.Path(), {{"a.txt", std::string(5000, 'x')}, {"b.txt", "b"}});
  auto damaged = good;
  for (std::size_t i = 40; i < 60 && i < damaged.size(); ++i) damaged[i] ^= 0x5A;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    MyUtil::ZipFault fault;
  };
  // Unreadable means the archive cannot be opened, as when 30 bytes leave no central directory;
  // Damaged means it opens but an entry's data does not unpack.
  const Case cases[] = {
      {"not zip", {'n', 'o', 't', ' ', 'z', 'i', 'p'}, MyUtil::ZipFault::Unreadable},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), MyUtil::ZipFault::Unreadable},
      {"damaged data", damaged, MyUtil::ZipFault::Damaged},
      {"parent entry", BuildZip(env.folder.Path(), {{"../outside/x.txt", "evil"}}), MyUtil::ZipFault::UnsafeEntry},
      {"link entry", BuildZip(env.folder.Path(), {{"link", "/etc", Kind::Link}}), MyUtil::ZipFault::UnsafeEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Out());
    // The largest budget keeps TooLarge from standing in for the fault under test.
    const MyUtil::ZipExtraction result = MyUtil::ExtractZipFile(Write(c.bytes), Out(), UINT64_MAX, nullptr);
    EXPECT_EQ(result.fault, c.fault) << result.Describe();
    EXPECT_FALSE(result.Ok());
  }
  EXPECT_FALSE(fs::exists(Outside() / "x.txt"));
  EXPECT_TRUE(QueuedReports().empty());
  const MyUtil::ZipExtraction missing = MyUtil::ExtractZipFile(env.folder.Path() / "none.zip", Out(), 10, nullptr);
  EXPECT_EQ(missing.fault, MyUtil::ZipFault::Unreadable);
}

}  // namespace
