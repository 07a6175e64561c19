/*
 * Checks where the content store keeps its files, how it locks them between processes and how it
 * hashes them. The path tests compare each built path with the expected layout under the data
 * folder and try names that would lead out of it. The lock tests take the same file through
 * several holders, first in one process and then across forked ones. The hash tests start an
 * asynchronous hash and, where it has work to do, pump the engine's frames until the task is done.
 * The fixture's environment supplies the data folder and engine that these tests share.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "content/bundle_paths.h"
#include "content/hash_utility.h"
#include "content/process_file_lock.h"
#include "core/config/platform_access.h"
#include "engine/base/error.h"
#include "engine/io/files.h"
#include "engine/time/task.h"
#include "tests/core/support/utilities_env.h"

namespace {

namespace fs = std::filesystem;

// The SHA-256 of the text "test", as the digest tests below expect. The path and lock tests need
// only its form, 64 hexadecimal characters.
const std::string HASH = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Gives each test its own environment; HashFileTest builds on it as well.
class StoreFilesTest : public ::testing::Test {
 protected:
  fs::path Data() const { return env.app.PersistentDataFolder(); }

  utilities_test::Env env;
};

// ---- layout -----------------------------------------------------------------

TEST_F(StoreFilesTest, PathsFollowTheLayoutUnderTheDataFolder) {
  // Expected paths are put together by hand from the data folder, so a change to the layout shows
  // up here rather than being followed silently.
  const fs::path root = Data() / "Content";
  EXPECT_EQ(BundlePaths::Root(), root.string());
  EXPECT_EQ(BundlePaths::GetLockFilePath("database"), (root / "locks" / "database.lock").string());
  EXPECT_EQ(BundlePaths::GetLockFilePath(HASH), (root / "locks" / (HASH + ".lock")).string());
  // The device reports Android by default.
  EXPECT_EQ(BundlePaths::GetBundleFilePath(HASH), (root / "bundles" / "android" / (HASH + ".bundle")).string());
  EXPECT_EQ(BundlePaths::GetTempFilePath(HASH), (root / "temp" / (HASH + ".tmp")).string());
  EXPECT_EQ(BundlePaths::GetLocalIndexPath(), (root / "metadata" / "local_bundle_index.json").string());
  EXPECT_EQ(BundlePaths::GetManifestCachePath(), (root / "metadata" / "remote_manifest_cache.json").string());

  // The hash goes in as given: no change of case.
  const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  EXPECT_EQ(fs::path(BundlePaths::GetBundleFilePath(upper)).filename().string(), upper + ".bundle");
}

// Lock names may be free text and are encoded into one segment, while bundle and temp names must
// be real hashes and are refused otherwise. An empty lock name has no segment to become, so it
// throws.
TEST_F(StoreFilesTest, OutsideNamesCannotLeaveTheirFolder) {
  const fs::path locks = Data() / "Content" / "locks";
  EXPECT_EQ(fs::path(BundlePaths::GetLockFilePath("../../escape")).parent_path(), locks);
  EXPECT_EQ(fs::path(BundlePaths::GetLockFilePath("a/b")).filename().string(), "a%2Fb.lock");
  EXPECT_THROW(BundlePaths::GetLockFilePath(""), engine::Error);
  // Three characters are replaced by three others, so the length is still 64 and only the
  // characters themselves can cause the refusal.
  EXPECT_THROW(BundlePaths::GetBundleFilePath("../" + HASH.substr(3)), engine::Error);
  EXPECT_THROW(BundlePaths::GetTempFilePath("short"), engine::Error);
}

// Paths must be worked out on each call. A root remembered from the first call would still point
// into the old data folder once the scope puts another application in place.
TEST_F(StoreFilesTest, PathsFollowTheDataFolderOfTheMoment) {
  const std::string before = BundlePaths::GetLocalIndexPath();
  testsupport::ScratchFolder other;
  engine::Application moved(other.Path() / "data");
  PlatformAccess::Scope scope(&moved, nullptr);
  EXPECT_NE(BundlePaths::GetLocalIndexPath(), before);
  EXPECT_EQ(BundlePaths::Root(), (other.Path() / "data" / "Content").string());
}

TEST_F(StoreFilesTest, EnsureDirectoriesMakesEveryFolderAndKeepsWhatIsThere) {
  // The temp folder and a partial file exist before the call, so EnsureDirectories has to cope
  // with a folder already there and must not empty it.
  engine::Files::CreateFolders(Data() / "Content" / "temp");
  engine::Files::WriteTextAtomic(Data() / "Content" / "temp" / "keep.tmp", "partial");
  BundlePaths::EnsureDirectories();
  for (const std::string& folder : {BundlePaths::Root(), BundlePaths::PlatformRoot(), BundlePaths::TempRoot(),
                                    BundlePaths::LocksRoot(), BundlePaths::MetadataRoot()}) {
    EXPECT_TRUE(engine::Files::IsFolder(folder)) << folder;
  }
  EXPECT_EQ(engine::Files::ReadText(Data() / "Content" / "temp" / "keep.tmp"), "partial");
  BundlePaths::EnsureDirectories();  // a second pass is harmless
}

// Players and editors of one system share a folder. A platform without a mapping is lowercased
// first and encoded after: Odd/Name becomes odd%2Fname, with the F of the escape still in upper
// case. An empty name falls back to unknown.
TEST(BundlePathsPlatformTest, PlatformFolderNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"OSXPlayer", "macos"},     {"OSXEditor", "macos"},       {"WindowsPlayer", "windows"},
      {"WindowsEditor", "windows"}, {"IPhonePlayer", "ios"},    {"Android", "android"},
      {"LinuxPlayer", "linux"},   {"LinuxEditor", "linux"},     {"WebGLPlayer", "webglplayer"},
      {"PS5", "ps5"},             {"Odd/Name", "odd%2Fname"},  {"", "unknown"},
  };
  for (const auto& [platform, folder] : cases) {
    EXPECT_EQ(BundlePaths::PlatformFolderNameOf(platform), folder) << platform;
  }
}

// ---- lock files -------------------------------------------------------------

TEST_F(StoreFilesTest, ALockExcludesEveryOtherHolderUntilDisposed) {
  const std::string path = BundlePaths::GetLockFilePath("database");
  auto first = ProcessFileLock::TryAcquire(path);  // makes the locks folder on the way
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsAcquired());
  EXPECT_EQ(first->Path(), path);

  // The second attempt comes from the same process and must still be refused. POSIX record locks
  // would let it through, since they belong to the process; flock locks belong to the open file.
  EXPECT_EQ(ProcessFileLock::TryAcquire(path), nullptr);

  first->Dispose();
  EXPECT_FALSE(first->IsAcquired());
  first->Dispose();  // a second call does nothing

  auto second = ProcessFileLock::TryAcquire(path);
  ASSERT_NE(second, nullptr);
  second.reset();  // dropping a lock releases it too
  auto third = ProcessFileLock::TryAcquire(path);
  ASSERT_NE(third, nullptr);
  third->Dispose();

  // The lock file stays, empty.
  EXPECT_TRUE(engine::Files::IsFile(path));
  EXPECT_EQ(engine::Files::Size(path), 0u);
}

// Both locks are held at the same time, so neither key may block the other.
TEST_F(StoreFilesTest, LocksOfDifferentKeysAreIndependent) {
  auto a = ProcessFileLock::TryAcquire(BundlePaths::GetLockFilePath("database"));
  auto b = ProcessFileLock::TryAcquire(BundlePaths::GetLockFilePath(HASH));
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
}

// TryAcquire has two ways to fail, and callers must tell them apart: null means another holder has
// the lock and a later try may succeed, while an exception means the lock file could not be opened
// at all.
TEST_F(StoreFilesTest, ALockThatCannotBeMadeIsAFaultNotAHeldLock) {
  // A plain file where the locks folder should be: nothing can ever be locked there.
  engine::Files::CreateFolders(Data() / "Content");
  engine::Files::WriteTextAtomic(Data() / "Content" / "locks", "not a folder");
  EXPECT_THROW(ProcessFileLock::TryAcquire(BundlePaths::GetLockFilePath("database")), engine::FileError);
}

// Another process serialises on the same file: while it holds the lock we
// cannot take it, and once it ends (the kernel drops its lock) we can.
TEST_F(StoreFilesTest, TheLockSerialisesTwoProcesses) {
  const std::string path = BundlePaths::GetLockFilePath("database");
  // The child opens the lock file itself, and O_CREAT makes only the file, not the folders above
  // it. They must exist before the fork.
  engine::Files::CreateFolders(BundlePaths::LocksRoot());

  // Two one-byte channels set the order of events: held carries the child's result to the parent,
  // and release tells the child that it may end.
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The path string is built before the fork, because a child forked from a process with several
  // threads may not allocate memory reliably. It leaves through _exit, which skips the parent's
  // exit handlers and buffered output.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on.
    ::close(held[0]);
    ::close(release[1]);
    // Takes the lock with plain flock rather than ProcessFileLock, so the test also proves that
    // the class respects an flock held by someone else.
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
    (void)!::write(held[1], &ok, 1);
    // Blocks with the lock still held until the parent writes its byte. The read also ends when no
    // write end is left open, which is why the child closed its own copy of release[1].
    char go;
    (void)!::read(release[0], &go, 1);
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(release[0]);
  char ok = 0;
  // Waits until the child has tried its lock. Without this the parent could call TryAcquire first
  // and win.
  ASSERT_EQ(::read(held[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1) << "the other process could not take the lock";

  EXPECT_EQ(ProcessFileLock::TryAcquire(path), nullptr);

  const char go = 1;
  ASSERT_EQ(::write(release[1], &go, 1), 1);
  int status = 0;
  // The child must be fully gone before the next attempt, since its lock is dropped only when the
  // kernel closes its descriptor.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(held[0]);
  ::close(release[1]);

  auto mine = ProcessFileLock::TryAcquire(path);
  ASSERT_NE(mine, nullptr);

  // And the other way round: our lock keeps a second process out.
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    // Opening the file anew matters: a descriptor inherited through fork would share the parent's
    // lock instead of competing with it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::_exit(locked ? 1 : 0);
  }
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a second process took a held lock";
}

// ---- hashing ----------------------------------------------------------------

TEST(HashUtilityTest, TextDigests) {
  // Empty text is valid input and has a digest of its own.
  EXPECT_EQ(HashUtility::ComputeTextSha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashUtility::ComputeTextSha256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashUtility::ComputeTextSha256("test"), HASH);
}

class HashFileTest : public StoreFilesTest {
 protected:
  // Runs the hash to its end on the manual clock.
  engine::Task<std::string> Run(const std::string& path, engine::CancellationToken token = {}) {
    engine::Task<std::string> task = HashUtility::ComputeFileSha256Async(path, token);
    env.engine.pump.RunUntil([&] { return task.IsDone(); }, 100000);
    return task;
  }

  // Result throws the task's stored failure, which is caught here to read its kind. The value
  // returned at the end only completes the function after the failure has been recorded.
  static engine::ErrorKind KindOf(const engine::Task<std::string>& task) {
    try {
      task.Result();
    } catch (const engine::Error& error) {
      return error.Kind();
    }
    ADD_FAILURE() << "the task did not fail with an engine error";
    return engine::ErrorKind::InvalidOperation;
  }
};

TEST_F(HashFileTest, HashesFilesOfSeveralBlocksOnAWorker) {
  // Longer than two read blocks and not a multiple of one.
  std::string content;
  // Two full blocks plus 777 bytes force a short last read, so a hash that counted stale buffer
  // bytes or stopped early would differ. The shifted term keeps the pattern from merely repeating
  // every 256 bytes: bytes 0 and 256 are both 0, but byte 512 is 1.
  content.reserve(HashUtility::READ_BLOCK_SIZE * 2 + 777);
  for (std::size_t i = 0; content.size() < HashUtility::READ_BLOCK_SIZE * 2 + 777; ++i)
    content.push_back(static_cast<char>(i * 31 + (i >> 9)));
  const fs::path big = Data() / "big.bin";
  engine::Files::WriteTextAtomic(big, content);
  const fs::path small = Data() / "small.bin";
  engine::Files::WriteTextAtomic(small, "test");
  const fs::path empty = Data() / "empty.bin";
  engine::Files::WriteTextAtomic(empty, "");

  auto bigTask = Run(big.string());
  EXPECT_EQ(bigTask.Result(), HashUtility::ComputeTextSha256(content));
  EXPECT_EQ(Run(small.string()).Result(), HASH);
  EXPECT_EQ(Run(empty.string()).Result(), HashUtility::ComputeTextSha256(""));
}

// These calls bypass Run on purpose. No frame is pumped, so a task that is already done shows that
// the arguments were checked before any work was handed to a worker.
TEST_F(HashFileTest, FailsBeforeAnyWorkWithNamedKinds) {
  for (const std::string& blank : {std::string(), std::string("   \t")}) {
    auto task = HashUtility::ComputeFileSha256Async(blank);
    ASSERT_TRUE(task.IsDone());  // no frame needed: it fails at once
    EXPECT_EQ(KindOf(task), engine::ErrorKind::Argument);
  }
  auto missing = HashUtility::ComputeFileSha256Async((Data() / "nothing.bundle").string());
  ASSERT_TRUE(missing.IsDone());
  EXPECT_EQ(KindOf(missing), engine::ErrorKind::FileNotFound);
  try {
    missing.Result();
  } catch (const engine::Error& error) {
    EXPECT_NE(std::string(error.what()).find("nothing.bundle"), std::string::npos);  // carries the path
  }
  // A folder is not a file either.
  auto folder = HashUtility::ComputeFileSha256Async(Data().string());
  EXPECT_EQ(KindOf(folder), engine::ErrorKind::FileNotFound);
}

TEST_F(HashFileTest, ACancelledHashEndsAsCancelled) {
  const fs::path file = Data() / "file.bin";
  engine::Files::WriteTextAtomic(file, "data");
  engine::CancellationSource before;
  // Cancelled before the hash starts, so the outcome does not depend on how fast a worker reads
  // the file.
  before.Cancel();
  auto early = Run(file.string(), before.Token());
  EXPECT_TRUE(early.IsCancelled());

  // The blocking part checks the token between blocks.
  EXPECT_THROW(HashUtility::Sha256OfFile(file.string(), before.Token()), engine::Error);
}

}  // namespace
