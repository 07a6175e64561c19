/*
 * Checks file helpers and lock files against the real file system, inside a ScratchFolder wherever
 * a test touches the disk. The Files tests write through the atomic calls, then read back content,
 * mode bits and listings; TemporaryFilesFor shows whether a write left anything behind. The
 * LockFile tests also need other processes: RunInChild forks a copy of this one, RunProgram
 * executes another program, and both turn the wait status into an int that is negative when there
 * was no normal exit.
 */
#include "engine/io/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/support/scratch_folder.h"

// POSIX leaves this declaration to the program; RunProgram hands it on so that the spawned program
// gets the same environment.
extern char** environ;

namespace {

using engine::FileError;
using engine::Files;
using engine::ListKind;
using engine::LockFile;
using testsupport::ModeOf;
using testsupport::ScratchFolder;

// Runs `body` in a forked child and returns its exit code (-1 when it did not
// exit normally). The child leaves with _exit so that no test state of the
// parent is torn down twice.
int RunInChild(const std::function<int()>& body) {
  // The child works on a copy of memory, so whatever `body` changes or expects there is lost to
  // the parent; only the exit code comes back, cut to its low eight bits.
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      // An exception must not leave this block, or the child would unwind into the test and go on
      // running it as a second copy. Code 98 keeps it apart from the 0 and 1 that bodies return.
      code = 98;
    }
    ::_exit(code);
  }
  int status = 0;
  // A signal can interrupt the wait. Without the retry `status` would still be 0, which reads as a
  // normal exit with code 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit code of a program run with an argument vector, no shell in between.
int RunProgram(const std::vector<std::string>& argv) {
  // Holds pointers into the strings of `argv`, which must outlive the spawn and name at least the
  // program. The call wants char* and a null pointer at the end, hence the cast and the extra
  // entry.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // -2 means the program could not be started, as opposed to -1 for one that started but did not
  // exit normally.
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -2;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> TemporaryFilesFor(const std::filesystem::path& target) {
  std::vector<std::string> found;
  for (const auto& name : Files::List(target.parent_path())) {
    // List gives bare names, so each is joined to the folder again before the check, which
    // compares whole paths.
    if (Files::IsTemporaryFor(target.parent_path() / name, target)) found.push_back(name);
  }
  return found;
}

TEST(Files, CreateFoldersMakesParentsAndAcceptsExistingFolders) {
  ScratchFolder dir;
  const auto deep = dir / "a/b/c";
  Files::CreateFolders(deep);
  EXPECT_TRUE(Files::IsFolder(deep));
  Files::CreateFolders(deep);  // again: nothing to do
  // The trailing slash leaves an empty last part in the path, which must not count as a folder to
  // make.
  Files::CreateFolders(dir.Path() / "a/b/c/");

  Files::WriteTextAtomic(dir / "a/file", "x");
  try {
    Files::CreateFolders(dir / "a/file/sub");
    FAIL() << "a file in the path must be refused";
  } catch (const FileError& e) {
    // The error names the part that is in the way, not the longer path that was asked for.
    EXPECT_EQ(e.Path(), dir / "a/file");
  }
  EXPECT_THROW(Files::CreateFolders(""), FileError);
}

TEST(Files, PrivateFolderModeAppliesToCreatedFoldersOnly) {
  ScratchFolder dir;
  // A fixed umask, so the modes below do not depend on the environment the tests run in.
  testsupport::UmaskScope mask(022);
  Files::CreateFolders(dir / "shared", 0755);
  // `shared` exists by now and keeps 0755; the two folders made by this call, the middle one
  // included, both get 0700.
  Files::CreateFolders(dir / "shared/private/inner", Files::PRIVATE_FOLDER_MODE);
  EXPECT_EQ(ModeOf(dir / "shared"), 0755u);
  EXPECT_EQ(ModeOf(dir / "shared/private"), 0700u);
  EXPECT_EQ(ModeOf(dir / "shared/private/inner"), 0700u);
}

TEST(Files, WritesAndReadsTextAndBinaryWhole) {
  ScratchFolder dir;
  // The length is given because the string would otherwise end at the embedded zero: 17 characters
  // before it, the zero, and 11 after it make 29.
  const std::string text("line one\nline two\0with a zero", 29);
  Files::WriteTextAtomic(dir / "t.txt", text);
  EXPECT_EQ(Files::ReadText(dir / "t.txt"), text);

  std::vector<std::uint8_t> bytes(70000);
  // The factor is odd, so each run of 256 bytes holds every value once (i = 9 gives 279, stored as
  // 23), and a lost or shifted block would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  Files::WriteBytesAtomic(dir / "b.bin", bytes);
  EXPECT_EQ(Files::ReadBytes(dir / "b.bin"), bytes);
  EXPECT_EQ(Files::Size(dir / "b.bin"), bytes.size());

  Files::WriteTextAtomic(dir / "empty", "");
  EXPECT_EQ(Files::ReadText(dir / "empty"), "");
}

TEST(Files, AtomicWriteReplacesContentAndLeavesNoTemporaryFile) {
  ScratchFolder dir;
  const auto target = dir / "data.json";
  // Longer than its replacement, so that writing over it in place would leave a tail behind.
  Files::WriteTextAtomic(target, "old content that is longer");
  Files::WriteTextAtomic(target, "new");
  EXPECT_EQ(Files::ReadText(target), "new");
  EXPECT_TRUE(TemporaryFilesFor(target).empty());
  EXPECT_EQ(Files::List(dir.Path()), std::vector<std::string>{"data.json"});
}

TEST(Files, AtomicWriteUsesTheGivenModeWhateverTheUmask) {
  ScratchFolder dir;
  // With nothing masked out, a file created with too wide a mode cannot pass by luck.
  testsupport::UmaskScope mask(0);
  Files::WriteTextAtomic(dir / "secret", "token", Files::PRIVATE_FILE_MODE);
  EXPECT_EQ(ModeOf(dir / "secret"), 0600u);
  // Replacing a shared file with a private one does not keep the old mode.
  Files::WriteTextAtomic(dir / "other", "a", 0644);
  Files::WriteTextAtomic(dir / "other", "b", Files::PRIVATE_FILE_MODE);
  EXPECT_EQ(ModeOf(dir / "other"), 0600u);
}

TEST(Files, FailedAtomicWriteKeepsTheOldFileAndCleansUp) {
  ScratchFolder dir;
  // A folder in the way: the rename fails after the temporary file is written.
  Files::CreateFolders(dir / "target");
  // Gives the folder content, to prove below that the failed write left it alone.
  Files::WriteTextAtomic(dir / "target/keep", "inside");
  EXPECT_THROW(Files::WriteTextAtomic(dir / "target", "data"), FileError);
  EXPECT_TRUE(TemporaryFilesFor(dir / "target").empty());
  EXPECT_EQ(Files::ReadText(dir / "target/keep"), "inside");

  // No folder at all.
  EXPECT_THROW(Files::WriteTextAtomic(dir / "missing/file", "data"), FileError);
  // A write does not create the missing parent folder, unlike taking a lock.
  EXPECT_FALSE(Files::Exists(dir / "missing"));
}

TEST(Files, ReadRefusesMissingOversizeAndNonRegularFiles) {
  ScratchFolder dir;
  try {
    Files::ReadText(dir / "absent");
    // Reached only if the read did not throw. EXPECT_THROW would not let the test look at the
    // error's code and text.
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find("absent"), std::string::npos);
  }

  Files::WriteTextAtomic(dir / "big", std::string(1000, 'x'));
  // The limit is inclusive: 1000 bytes pass with a limit of 1000 and are refused with 999.
  EXPECT_EQ(Files::ReadText(dir / "big", 1000).size(), 1000u);
  try {
    Files::ReadText(dir / "big", 999);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Code(), std::errc::file_too_large);
  }

  // A FIFO would block a plain open until a writer comes; it must be refused.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(Files::ReadText(dir / "fifo"), FileError);
  EXPECT_THROW(Files::ReadText(dir.Path()), FileError);
}

TEST(Files, RenameRemoveExistsAndList) {
  ScratchFolder dir;
  // Written in the order b, a, so the sorted listing below cannot come from creation order.
  Files::WriteTextAtomic(dir / "b", "1");
  Files::WriteTextAtomic(dir / "a", "2");
  Files::CreateFolders(dir / "c/inner");
  Files::WriteTextAtomic(dir / "c/inner/f", "3");

  EXPECT_EQ(Files::List(dir.Path()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Files::List(dir.Path(), ListKind::Files), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Files::List(dir.Path(), ListKind::Folders), (std::vector<std::string>{"c"}));
  // A folder that does not exist lists as empty, while a path that is a file is an error.
  EXPECT_TRUE(Files::List(dir / "nothing-here").empty());
  EXPECT_THROW(Files::List(dir / "a"), FileError);  // a file, not a folder

  Files::Rename(dir / "a", dir / "b");  // replaces b
  EXPECT_FALSE(Files::Exists(dir / "a"));
  EXPECT_EQ(Files::ReadText(dir / "b"), "2");
  // The rename above took `a` away, so now the source is missing.
  EXPECT_THROW(Files::Rename(dir / "a", dir / "z"), FileError);

  EXPECT_TRUE(Files::IsFile(dir / "b"));
  EXPECT_FALSE(Files::IsFolder(dir / "b"));
  EXPECT_TRUE(Files::Remove(dir / "b"));
  // False says there was nothing to remove; that is not an error.
  EXPECT_FALSE(Files::Remove(dir / "b"));
  EXPECT_THROW(Files::Remove(dir / "c"), FileError);  // not empty
  // Counts the folder itself: c, c/inner and c/inner/f.
  EXPECT_EQ(Files::RemoveAll(dir / "c"), 3u);
  EXPECT_FALSE(Files::Exists(dir / "c"));
}

TEST(Files, RemoveAllRemovesLinksNotWhatTheyPointAt) {
  ScratchFolder dir;
  Files::CreateFolders(dir / "outside");
  Files::WriteTextAtomic(dir / "outside/precious", "keep");
  Files::CreateFolders(dir / "cache");
  // Following this link would delete the file in `outside`; only the link itself may go.
  std::filesystem::create_directory_symlink(dir / "outside", dir / "cache/link");
  Files::RemoveAll(dir / "cache");
  EXPECT_EQ(Files::ReadText(dir / "outside/precious"), "keep");
}

TEST(Files, TemporaryNamesAreRecognisedForTheirTargetOnly) {
  const std::filesystem::path target = "/x/prefs.json";
  // The accepted form is a dot, the target's name, 16 hex digits and .tmp. The next ones have 15
  // digits, a digit that is not hex, and another target's name.
  EXPECT_TRUE(Files::IsTemporaryFor("/x/.prefs.json.0123456789abcdef.tmp", target));
  EXPECT_FALSE(Files::IsTemporaryFor("/x/.prefs.json.0123456789abcde.tmp", target));
  EXPECT_FALSE(Files::IsTemporaryFor("/x/.prefs.json.0123456789abcdeX.tmp", target));
  EXPECT_FALSE(Files::IsTemporaryFor("/x/.other.json.0123456789abcdef.tmp", target));
  EXPECT_FALSE(Files::IsTemporaryFor("/x/prefs.json", target));
}

TEST(LockFile, SecondAcquireInTheSameProcessFailsUntilReleased) {
  ScratchFolder dir;
  const auto path = dir / "locks/bundle.lock";  // folder made on demand
  auto first = LockFile::TryAcquire(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->IsAcquired());
  EXPECT_EQ(first->Path(), path);
  // Group and others get no access bits at all.
  EXPECT_EQ(ModeOf(path) & 0077, 0u);

  // A lock already held gives an empty optional rather than an exception, even within the holding
  // process.
  EXPECT_FALSE(LockFile::TryAcquire(path).has_value());

  // Moving the holder keeps the lock held.
  LockFile moved = std::move(*first);
  // Destroys the moved-from holder, which must not release the lock that `moved` now owns.
  first.reset();
  EXPECT_FALSE(LockFile::TryAcquire(path).has_value());

  moved.Release();
  EXPECT_FALSE(moved.IsAcquired());
  moved.Release();  // twice is fine
  {
    auto second = LockFile::TryAcquire(path);
    ASSERT_TRUE(second.has_value());
  }  // released by destruction
  EXPECT_TRUE(LockFile::TryAcquire(path).has_value());
  // Being locked does not depend on the file's existence, so a leftover file does not block the
  // next holder.
  EXPECT_TRUE(Files::Exists(path));  // the file stays
}

TEST(LockFile, LocksOnDifferentFilesAreIndependent) {
  ScratchFolder dir;
  // Both results stay in scope, so the two locks are held at the same time.
  auto a = LockFile::TryAcquire(dir / "a.lock");
  auto b = LockFile::TryAcquire(dir / "b.lock");
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
}

TEST(LockFile, RefusesALinkAtTheLockPath) {
  ScratchFolder dir;
  // The link points at nothing. Opening through it with creation allowed would make `elsewhere`,
  // which the last check rules out.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "x.lock");
  EXPECT_THROW(LockFile::TryAcquire(dir / "x.lock"), FileError);
  EXPECT_FALSE(Files::Exists(dir / "elsewhere"));
}

TEST(LockFile, OtherProcessCannotAcquireWhileHeld) {
  ScratchFolder dir;
  const auto path = dir / "shared.lock";
  auto held = LockFile::TryAcquire(path);
  ASSERT_TRUE(held.has_value());

  // 0 means acquired and 1 refused, so an exception in the child, code 98, matches neither
  // expectation. The lock taken is a temporary and is released before the child exits.
  auto childTries = [&] { return LockFile::TryAcquire(path).has_value() ? 0 : 1; };
  EXPECT_EQ(RunInChild(childTries), 1);

  // The same lock as the system's flock(1) sees it.
  if (::access("/usr/bin/flock", X_OK) == 0) {
    // With -n the tool fails at once instead of waiting; if it gets the lock it runs `true` and
    // exits with 0. Skipped where the tool is not installed.
    EXPECT_NE(RunProgram({"/usr/bin/flock", "-n", path.string(), "true"}), 0);
  }

  held->Release();
  EXPECT_EQ(RunInChild(childTries), 0);
  if (::access("/usr/bin/flock", X_OK) == 0) {
    EXPECT_EQ(RunProgram({"/usr/bin/flock", "-n", path.string(), "true"}), 0);
  }
}

TEST(LockFile, ReleasedWhenTheHoldingProcessDies) {
  ScratchFolder dir;
  const auto path = dir / "dying.lock";
  // `ready` carries one byte from child to parent once the child has tried the lock; nothing is
  // ever written to `wait`, which just keeps the child blocked.
  int ready[2];
  int wait[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(wait), 0);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(wait[1]);
    auto lock = LockFile::TryAcquire(path);
    char status = lock ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char never;
    (void)!::read(wait[0], &never, 1);  // blocks until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(wait[0]);
  char status = 0;
  // Blocks until the child has reported, so the attempt below cannot come before the child's own.
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');

  EXPECT_FALSE(LockFile::TryAcquire(path).has_value());

  ::kill(pid, SIGKILL);
  int exitStatus = 0;
  // The retry below must wait for this: once the child has been reaped its descriptors are closed,
  // and the lock went with them.
  while (::waitpid(pid, &exitStatus, 0) < 0 && errno == EINTR) {
  }
  // Killed by the signal, so no destructor ran in the child and the system itself let the lock go.
  EXPECT_TRUE(WIFSIGNALED(exitStatus));
  EXPECT_TRUE(LockFile::TryAcquire(path).has_value());
  ::close(ready[0]);
  ::close(wait[1]);
}

TEST(LockFile, HeldDescriptorIsNotInheritedByExecutedPrograms) {
  ScratchFolder dir;
  const auto path = dir / "cloexec.lock";
  auto held = LockFile::TryAcquire(path);
  ASSERT_TRUE(held.has_value());
  // A program started while we hold the lock must not keep it alive after we
  // let go: it lists its open descriptors that point at the lock file.
  const std::string script = "for f in /proc/self/fd/*; do [ \"$(readlink \"$f\")\" = \"$0\" ] && exit 1; done; exit 0";
  // The path arrives as $0, which spares quoting it inside the script. Exit code 1 would mean a
  // descriptor for the lock file was still open.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", script, path.string()}), 0);
}

}  // namespace
