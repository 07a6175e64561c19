// Bundle lock files shared by the loaders (in this process and in others),
// and the routine that loads one whole bundle into the store.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "content/asset_bundle_id.h"
#include "content/bundle_paths.h"
#include "content/process_file_lock.h"
#include "core/config/client_limits.h"
#include "engine/assets/bundle_cache.h"
#include "engine/io/files.h"
#include "engine/time/time.h"
#include "tests/content/loader_support.h"

namespace {

using namespace loader_test;

// Runs a routine on a component of its own and records its end.
class Runner final : public engine::Component {};

// Adds to the loader fixture a way to run AssetLoader::LoadAssetBundle as a routine, next to the
// requests that go through the fixture's own loader. Both paths use the same lock files and bundle
// cache.
class LoaderLocks : public LoaderFixture {
 protected:
  // The id and the report are captured by value, since the routine goes on over later frames when
  // the caller's arguments may be gone. Each call replaces runner and handle, so Finished speaks
  // of the latest run only.
  void RunLoadAssetBundle(const std::string& id, BundleLoadReport report = {}) {
    runner = engine::GameObject::Create("Runner")->AddComponent<Runner>();
    handle = runner->StartRoutine([id, report]() { return AssetLoader::LoadAssetBundle(id, report); });
  }
  bool Finished() const { return !handle.IsRunning(); }

  Runner* runner = nullptr;
  engine::RoutineHandle handle;
};

TEST_F(LoaderLocks, FetchWaitsForALockHeldElsewhereAndGoesOnOnceItIsFree) {
  Register("fx", EffectBundle());
  // The test itself plays the other loader. TryAcquire does not wait: it gives null when the lock
  // is taken, so a held pointer proves ownership.
  auto held = ProcessFileLock::TryAcquire(BundlePaths::GetLockFilePath("fx"));
  ASSERT_NE(held, nullptr);

  ObjectResult result;
  RequestObject(result, "fx", "Spark");
  // With attempts a second apart, 3.5 s of clock time covers several refused attempts, not just
  // the first.
  env.engine.pump.RunFor(3.5, 0.1);
  EXPECT_EQ(Downloads("fx"), 0u) << "no download while another loader holds the lock";
  EXPECT_EQ(result.calls, 0);
  EXPECT_TRUE(loader->IsFetching("fx"));

  held->Dispose();
  // Attempts are a second apart: the next one comes within a second of
  // clock time, after which the clock stands still.
  env.engine.pump.RunFor(1.05, 0.1);
  ASSERT_TRUE(Until([&] { return result.calls == 1; }));
  EXPECT_TRUE(result.object);
  EXPECT_EQ(Downloads("fx"), 1u);
  // The fetch gave its lock back.
  EXPECT_NE(ProcessFileLock::TryAcquire(BundlePaths::GetLockFilePath("fx")), nullptr);
}

TEST_F(LoaderLocks, TwoLoadersOfOneBundleTakeTurnsAndDownloadItOnce) {
  Register("fx", EffectBundle());
  ObjectResult result;
  RequestObject(result, "fx", "Spark");
  RunLoadAssetBundle("fx");
  // The 0.1 step moves the clock on while waiting. Whichever loader loses the race for the lock
  // tries again by that clock, and would otherwise never get its turn.
  const bool done = Until([&] { return result.calls == 1 && Finished(); }, 0.1);
  ASSERT_TRUE(done) << result.calls << " " << Finished() << " fetching " << loader->IsFetching("fx") << " queue "
                    << loader->QueueCount() << " downloads " << Downloads("fx");
  EXPECT_TRUE(result.object);
  EXPECT_NE(AssetManager::GetAssetBundle("fx"), nullptr);
  EXPECT_EQ(Downloads("fx"), 1u) << "the second loader found the bundle cached";
  EXPECT_NE(ProcessFileLock::TryAcquire(BundlePaths::GetLockFilePath("fx")), nullptr);
}

// Another process holds the bundle's lock file, then dies without finishing.
TEST_F(LoaderLocks, WaiterTakesTheDownloadOverWhenTheOtherProcessGivesUp) {
  Register("fx", EffectBundle());
  const std::string lockPath = BundlePaths::GetLockFilePath("fx");
  // The child's open can create the lock file but not its folders, so they are made here, before
  // the fork.
  engine::Files::CreateFolders(std::filesystem::path(lockPath).parent_path());
  // The pipe tells the parent when the lock is really held: the child writes one byte only after
  // flock has succeeded. Without it the request below could get the lock first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    const int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // A flock lock lasts as long as the open file behind it, so the child never unlocks; the
    // kernel drops the lock when the process ends.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  // The parent has closed its own write end by now. If the child exits early no writer is left,
  // and read returns 0 and fails the check instead of blocking for ever.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other process holds the lock";
  ::close(ready[0]);

  ObjectResult result;
  RequestObject(result, "fx", "Spark");
  env.engine.pump.RunFor(3.0, 0.1);
  EXPECT_EQ(Downloads("fx"), 0u);

  ::kill(child, SIGKILL);
  // SIGKILL cannot be caught, so the child does no tidying up. Waiting for it also makes sure that
  // it has ended, and its lock with it, before the loader's next attempts are judged.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(Until([&] { return result.calls == 1; }, 0.1));
  EXPECT_TRUE(result.object);
  EXPECT_EQ(Downloads("fx"), 1u);
}

// ---- LoadAssetBundle ----

struct MapCase {
  // One bundle id, and whether loading it should leave an entry in AssetManager or only a copy in
  // the cache.
  std::string id;
  bool stored;
};

TEST_F(LoaderLocks, LoadAssetBundleStoresTheCurrentMapAndOnlyCachesOtherMaps) {
  // World 5 is the one on display, so world3 and world3_c belong to another map, while world5 and
  // world5_c are current. The ids without a number, world and database, are stored whatever the
  // map.
  AssetBundleID::SetDisplayWorldSource([] { return 5; });
  const std::vector<MapCase> cases = {
      {"world3", false}, {"world3_c", false}, {"world5", true}, {"world5_c", true}, {"world", true}, {"database", true},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.id);
    Register(c.id, testkit::BundleBuilder(c.id).Text("t", "x").Bytes());
    int taken = 0;
    BundleLoadReport report;
    report.OnBundleTaken = [&taken] { ++taken; };
    RunLoadAssetBundle(c.id, report);
    ASSERT_TRUE(Until([&] { return Finished(); }));
    EXPECT_EQ(AssetManager::HasAssetBundle(c.id), c.stored);
    // OnBundleTaken goes with storing: a bundle that is only cached finishes its routine without
    // this call.
    EXPECT_EQ(taken, c.stored ? 1 : 0);
    EXPECT_EQ(engine::Bundles().GetCachedVersions(c.id).size(), 1u) << "the download filled the cache";
  }
}

TEST_F(LoaderLocks, LoadAssetBundleReplacesTheStoredCopyAndReportsProgress) {
  Register("database", testkit::BundleBuilder("database").Text("Item", "1\n").Bytes());
  auto old = testkit::BundleBuilder("database").Texture("Old", 1, 1).Open();
  // Holding the texture keeps the C++ object alive, so the test can still ask whether the engine
  // has destroyed it.
  auto oldTexture = old->LoadAsset<engine::Texture2D>("Old");
  AssetManager::AddAssetBundle("database", old);

  std::vector<std::string> events;
  BundleLoadReport report;
  report.OnStart = [&events] { events.push_back("start"); };
  report.OnProgress = [&events](float) {
    // Runs of progress calls count as one event, as their number depends on the transfer. Reading
    // back() needs an earlier entry, so this relies on OnStart coming before any progress.
    if (events.back() != "progress") events.push_back("progress");
  };
  report.OnBundleTaken = [&events] { events.push_back("taken"); };
  RunLoadAssetBundle("database", report);
  // No frame has been pumped since the routine was started, so the old copy must go in the
  // routine's first step.
  EXPECT_TRUE(engine::IsAssetDestroyed(oldTexture)) << "the stored copy goes, with its objects, before the download";
  ASSERT_TRUE(Until([&] { return Finished(); }));
  EXPECT_EQ(events.front(), "start");
  EXPECT_EQ(events.back(), "taken");
  // The text "1\n" splits into two lines, "1" and the empty one after the line break.
  EXPECT_EQ(AssetManager::LoadText("database", "", "Item"), (std::vector<std::string>{"1", ""}));
}

TEST_F(LoaderLocks, LoadAssetBundleRetriesConnectionFailuresEveryTwoSecondsAndLogsThemLocally) {
  Register("database", testkit::BundleBuilder("database").Text("Item", "1").Bytes());
  const std::string path = loopback::BundleAnnouncement::PathOf("database");
  host.FailWith(path, 503);
  RunLoadAssetBundle("database");
  // Waits without moving the clock, so the whole 2 s delay is still ahead when the host is set
  // right.
  ASSERT_TRUE(Until([&] { return Downloads("database") == 1; }));
  Quiet();
  host.Normal(path);
  // 1.8 s stays just short of the 2 s delay; the wait after it moves the clock past that point.
  env.engine.pump.RunFor(1.8, 0.1);
  EXPECT_EQ(Downloads("database"), 1u) << "the next attempt waits 2 s";
  ASSERT_TRUE(Until([&] { return Finished(); }, 0.1));
  EXPECT_EQ(Downloads("database"), 2u);
  EXPECT_NE(AssetManager::GetAssetBundle("database"), nullptr);
  ASSERT_FALSE(env.log.empty());
  // rfind with start position 0 can match only at the very beginning, so this is a starts-with
  // test.
  EXPECT_EQ(env.log[0].rfind("LoadAssetBundle : ", 0), 0u) << env.log[0];
  EXPECT_NE(env.log[0].find(" - database - error"), std::string::npos) << env.log[0];
  EXPECT_TRUE(reports.Empty()) << "download failures are not sent to the server";
}

TEST_F(LoaderLocks, LoadAssetBundleStoresAnEmptyEntryAfterTwoEmptyRetries) {
  Register("database", {'n', 'o', 't', ' ', 'z', 'i', 'p'});
  RunLoadAssetBundle("database");
  ASSERT_TRUE(Until([&] { return Finished(); }, 0.1));
  // One first download and two retries. Bytes that arrive but are no bundle use up a fixed number
  // of tries, whereas the connection failure above is simply tried again.
  EXPECT_EQ(Downloads("database"), 3u);
  // An entry exists but holds null. Callers can thus tell "tried and empty" from "not loaded",
  // which only HasAssetBundle shows.
  EXPECT_TRUE(AssetManager::HasAssetBundle("database"));
  EXPECT_EQ(AssetManager::GetAssetBundle("database"), nullptr);
  // The refusal is reported with the bundle's name.
  const auto sent = reports.Reports();
  // Three downloads failed to give a bundle, yet a single report goes out.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, "database");
  EXPECT_NE(sent[0].text.find("bundle refused: not a readable bundle"), std::string::npos) << sent[0].text;
}

TEST_F(LoaderLocks, LoadAssetBundleEndsARequestThatOutlastsTheLimitsTimeOutAndTriesAgain) {
  ClientLimits limits;
  limits.bundleRequestSeconds = 1;
  ClientLimits::Install(limits);
  Register("database", testkit::BundleBuilder("database").Text("Item", "1").Bytes());
  const std::string path = loopback::BundleAnnouncement::PathOf("database");
  host.Slow(path, 1, 100ms);  // 10 bytes a second: never still for the stall limit, never done
  // The request time-out runs in real time, not on the engine's clock, so it is measured with
  // steady_clock. The 4 s bound leaves room over the 1 s limit.
  const auto begun = std::chrono::steady_clock::now();
  RunLoadAssetBundle("database");
  ASSERT_TRUE(Until([&] { return !env.log.empty(); })) << "the request was not ended by the time-out";
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
  EXPECT_EQ(env.log[0].rfind("LoadAssetBundle : ", 0), 0u) << env.log[0];
  EXPECT_TRUE(reports.Empty()) << "a time-out is a connection failure, logged locally";
  host.Normal(path);
  // Here the clock has to move again, to get through the delay before the second attempt.
  ASSERT_TRUE(Until([&] { return Finished(); }, 0.1));
  EXPECT_EQ(Downloads("database"), 2u);
  EXPECT_NE(AssetManager::GetAssetBundle("database"), nullptr);
}

TEST_F(LoaderLocks, LoadAssetBundleOfAnUnknownBundleEndsAtOnce) {
  RunLoadAssetBundle("nobody");
  // Checked without pumping a frame: with no record of the bundle the routine ends inside the call
  // that starts it.
  EXPECT_TRUE(Finished());
  EXPECT_FALSE(AssetManager::HasAssetBundle("nobody"));
}

}  // namespace
