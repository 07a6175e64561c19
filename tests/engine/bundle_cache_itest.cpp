// The bundle cache against the loopback content host: downloads, sharing,
// failures, cached versions and the built-in bundle.

#include "engine/assets/bundle_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/platform/application.h"
#include "engine/io/files.h"
#include "engine/objects/game_object.h"
#include "engine/io/hash.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"
#include "testing/loopback/fake_content_host.h"

namespace {

using namespace std::chrono_literals;
using engine::BundleDownloadResult;
using engine::BundleErrorKind;
using engine::Hash128;

// Frames with the clock standing still until the predicate holds or the
// wall-time bound passes: transfers finish on their own time.
bool PumpUntil(testkit::FramePump& pump, const std::function<bool()>& predicate,
               std::chrono::milliseconds limit = 10s) {
  return pump.RunUntilReal(predicate, limit);
}

// Reading Result() on a failed task throws, and the kind of a caught BundleError is what callers
// compare. If the task succeeded, the test is marked failed here and InvalidBundle is returned
// only to satisfy the signature, so a caller that expects InvalidBundle still fails. Any other
// exception type passes through to the test. Call it on a finished task.
template <typename T>
BundleErrorKind FailureOf(const engine::Task<T>& task) {
  try {
    task.Result();
  } catch (const engine::BundleError& e) {
    return e.BundleKind();
  }
  ADD_FAILURE() << "the task did not fail";
  return BundleErrorKind::InvalidBundle;
}

// Bytes that do not compress, so a bundle holding them is as large on the wire.
std::string Incompressible(std::size_t size) {
  std::string noise(size, '\0');
  // The seed is fixed, so each run produces the same bytes. The state wraps in 32-bit unsigned
  // arithmetic and only its top byte is used, because the low bits of such a generator repeat
  // after short periods.
  std::uint32_t x = 12345;
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  return noise;
}

// Members are built in the order they are declared, so the engine exists before Bundles() is asked
// for its cache. They are destroyed in reverse, so the host goes away before the engine does.
class BundleCacheTest : public ::testing::Test {
 protected:
  testkit::TestEngine engine;
  loopback::FakeContentHost host;
  // Bound once, while the fixture is built. A test that creates a second TestEngine has to call
  // engine::Bundles() itself to reach that engine's cache.
  engine::BundleCache& cache = engine::Bundles();
  // Versions are keys picked by the caller: these are hashes of short labels, not of the bundle's
  // bytes, so the same body can be cached under both.
  const Hash128 v1 = Hash128::Compute("v1");
  const Hash128 v2 = Hash128::Compute("v2");
  std::vector<std::uint8_t> bytes = testkit::BundleBuilder("database").Text("Item", "1\tSword\n").Bytes();

  // BaseUrl() is joined to the path as it stands, so paths have to start with a slash.
  std::string Url(const std::string& path) { return host.BaseUrl() + path; }
};

TEST_F(BundleCacheTest, DownloadsOnceThenServesTheCachedVersion) {
  host.Serve("/b/database", bytes);
  // Download returns a handle with progress, response code and error text, while DownloadAsync
  // returns only a task for the bundle. This test uses the first for the transfer and the second
  // for the cached copy.
  engine::BundleDownload first = cache.Download(Url("/b/database"), "database", v1);
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return first.IsDone(); }));
  ASSERT_EQ(first.Result(), BundleDownloadResult::Success) << first.Error();
  EXPECT_FALSE(first.FromCache());
  EXPECT_EQ(first.ResponseCode(), 200);
  EXPECT_FLOAT_EQ(first.Progress(), 1.0f);
  EXPECT_EQ(first.Bundle()->LoadText("Item"), "1\tSword\n");
  // Renamed into its version folder; no temporary file is left beside it.
  const auto path = cache.CachedFilePath("database", v1);
  EXPECT_EQ(path, cache.Root() / "database" / v1.ToString() / "bundle");
  EXPECT_TRUE(engine::Files::IsFile(path));
  // The whole listing is compared, not just searched, so a leftover file next to the version
  // folder would fail here.
  EXPECT_EQ(engine::Files::List(cache.Root() / "database"), std::vector<std::string>{v1.ToString()});

  auto again = cache.DownloadAsync(Url("/b/database"), "database", v1);
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return again.IsDone(); }));
  ASSERT_TRUE(again.IsCompletedSuccessfully());
  EXPECT_EQ(host.RequestCount("/b/database"), 1u);  // the cached copy needed no transfer

  EXPECT_EQ(cache.GetCachedVersions("database"), std::vector<Hash128>{v1});
  EXPECT_TRUE(cache.IsVersionCached("database", v1));
  EXPECT_FALSE(cache.IsVersionCached("database", v2));
}

TEST_F(BundleCacheTest, TwoConcurrentDownloadsOfOneVersionShareOneTransfer) {
  host.Serve("/b/database", bytes);
  // Hanging the path keeps the first transfer open while the second call is made. Otherwise the
  // first could finish early, and a request count of 1 might only show a cache hit.
  host.Hang("/b/database");
  auto a = cache.DownloadAsync(Url("/b/database"), "database", v1);
  auto b = cache.DownloadAsync(Url("/b/database"), "database", v1);
  // The count is per transfer, not per waiter: two calls with the same name and version give 1.
  EXPECT_EQ(cache.DownloadsInFlight(), 1u);
  // The request has to reach the host before the path is released, so that both tasks are known to
  // have waited on a live transfer.
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return host.ActiveRequests() == 1; }));
  host.Normal("/b/database");
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return a.IsDone() && b.IsDone(); }));
  ASSERT_TRUE(a.IsCompletedSuccessfully());
  ASSERT_TRUE(b.IsCompletedSuccessfully());
  // Both waiters get the same opened bundle, not two bundles opened from the same file.
  EXPECT_EQ(a.Result(), b.Result());
  EXPECT_EQ(host.RequestCount("/b/database"), 1u);
}

TEST_F(BundleCacheTest, FailuresAreNamedAndLeaveNothingInTheCache) {
  host.FailWith("/b/missing", 404);
  host.Serve("/b/garbage", std::string("this is not a bundle"));
  // This one is a real zip archive with a bundle.json, but it also has an entry whose name climbs
  // out of its folder. It is expected to be refused in the same way as bytes that are no archive
  // at all.
  host.Serve("/b/evil", testkit::WriteRawZip({{"bundle.json", R"({"format":1})"}, {"../x", "evil"}}));
  host.Serve("/b/cut", std::string(200000, 'x'));
  host.CutHalfway("/b/cut");
  using engine::BundleRefusal;
  // One failure is seen from three sides: result is what the handle reports, failure is the kind
  // thrown by the task, and refusal says why received bytes were rejected. Refusal stays None when
  // the transfer itself failed.
  struct Case {
    const char* path;
    BundleDownloadResult result;
    BundleErrorKind failure;
    BundleRefusal refusal;
  };
  const Case cases[] = {
      {"/b/missing", BundleDownloadResult::ProtocolError, BundleErrorKind::ProtocolError, BundleRefusal::None},
      {"/b/garbage", BundleDownloadResult::DataProcessingError, BundleErrorKind::InvalidBundle, BundleRefusal::NotABundle},
      {"/b/evil", BundleDownloadResult::DataProcessingError, BundleErrorKind::InvalidBundle, BundleRefusal::NotABundle},
      {"/b/cut", BundleDownloadResult::ConnectionError, BundleErrorKind::ConnectionError, BundleRefusal::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Skipping three characters drops "/b/", so "/b/missing" is cached under "nmissing". A
    // separate name per row keeps the checks for an empty cache independent of each other.
    const std::string name = std::string("n") + (c.path + 3);
    engine::BundleDownload download = cache.Download(Url(c.path), name, v1);
    // The task belongs to the same download as the handle, so both views of one failure can be
    // compared below.
    auto task = download.Completion();
    ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }));
    EXPECT_EQ(download.Result(), c.result) << download.Error();
    // The error text has to name the address, so that a log line alone tells which download
    // failed.
    EXPECT_NE(download.Error().find(c.path), std::string::npos) << download.Error();
    EXPECT_EQ(FailureOf(task), c.failure);
    EXPECT_EQ(download.Refusal(), c.refusal);
    EXPECT_FALSE(download.Bundle());
    EXPECT_TRUE(cache.GetCachedVersions(name).empty());
    // Only files directly in the name's folder are listed, which is where a running transfer keeps
    // its temporary file.
    EXPECT_TRUE(engine::Files::List(cache.Root() / name, engine::ListKind::Files).empty());  // no temp file left
  }

  // No listener at all, and an address that is not http(s).
  auto refused = cache.Download("http://127.0.0.1:1/x", "refused", v1);
  // An unsupported scheme does not throw from Download. It comes back through the handle as a
  // ConnectionError, like the refused connection above.
  auto file = cache.Download("file:///etc/passwd", "file", v1);
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return refused.IsDone() && file.IsDone(); }));
  EXPECT_EQ(refused.Result(), BundleDownloadResult::ConnectionError);
  EXPECT_EQ(file.Result(), BundleDownloadResult::ConnectionError);
  // Download failures belong to the caller, who reads them from the handle or the task. None of
  // those above may also show up in the engine's own error list.
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(BundleCacheTest, CancellingEveryWaiterStopsAHangingTransfer) {
  host.Serve("/b/database", bytes);
  host.Hang("/b/database");
  // Each waiter has its own source, so one can give up without touching the other.
  engine::CancellationSource one, two;
  auto a = cache.DownloadAsync(Url("/b/database"), "database", v1, one.Token());
  auto b = cache.DownloadAsync(Url("/b/database"), "database", v1, two.Token());
  // Cancelling only after the host holds the request makes this a test of stopping a live
  // transfer, not one that had yet to start.
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return host.ActiveRequests() == 1; }));
  one.Cancel();
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return a.IsDone(); }));
  EXPECT_TRUE(a.IsCancelled());
  EXPECT_EQ(cache.DownloadsInFlight(), 1u);  // the other waiter still wants it
  two.Cancel();
  // Waiting for the in-flight count as well as the task matters, because the file checks below
  // hold only once the transfer itself has ended.
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return b.IsDone() && cache.DownloadsInFlight() == 0; }));
  EXPECT_TRUE(b.IsCancelled());
  EXPECT_TRUE(cache.GetCachedVersions("database").empty());
  EXPECT_TRUE(engine::Files::List(cache.Root() / "database", engine::ListKind::Files).empty()) << "no temp file left";
}

TEST_F(BundleCacheTest, ProgressIsReadableDuringASlowTransfer) {
  // The noise keeps the body near 400000 bytes on the wire. In pieces of 16384 bytes that is about
  // 25 pieces, and at 20 ms each roughly half a second, which leaves many frames in which to see
  // partial progress.
  const auto big = testkit::BundleBuilder().Raw("pad.bin", Incompressible(400000)).Text("T", "x").Bytes();
  host.Serve("/b/slow", big);
  host.Slow("/b/slow", 16384, 20ms);
  engine::BundleDownload download = cache.Download(Url("/b/slow"), "slow", v1);
  float seen = 0;
  ASSERT_TRUE(PumpUntil(engine.pump, [&] {
    const float p = download.Progress();
    // Only values strictly between 0 and 1, read before the download is done, are kept. The final
    // 1.0 therefore cannot make the check on seen pass.
    if (!download.IsDone() && p > 0 && p < 1) seen = p;
    return download.IsDone();
  }));
  EXPECT_EQ(download.Result(), BundleDownloadResult::Success) << download.Error();
  EXPECT_GT(seen, 0.0f);
  EXPECT_EQ(download.DownloadedBytes(), big.size());
}

TEST_F(BundleCacheTest, ListsAndRemovesCachedVersions) {
  host.Serve("/b/m_2_4", bytes);
  // Both versions come from the same address with the same bytes, so only the version key tells
  // the two cached copies apart.
  for (const Hash128& v : {v1, v2}) {
    auto task = cache.DownloadAsync(Url("/b/m_2_4"), "m_2_4", v);
    ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }));
    ASSERT_TRUE(task.IsCompletedSuccessfully());
  }
  auto versions = cache.GetCachedVersions("m_2_4");
  // The order in which versions are listed is not part of what is tested, so both lists are sorted
  // by their raw bytes before they are compared.
  std::sort(versions.begin(), versions.end(), [](const Hash128& a, const Hash128& b) { return a.Bytes < b.Bytes; });
  auto expected = std::vector<Hash128>{v1, v2};
  std::sort(expected.begin(), expected.end(), [](const Hash128& a, const Hash128& b) { return a.Bytes < b.Bytes; });
  EXPECT_EQ(versions, expected);
  // Stray folders that are not version keys are not versions.
  engine::Files::CreateFolders(cache.Root() / "m_2_4" / "not-a-version");
  EXPECT_EQ(cache.GetCachedVersions("m_2_4").size(), 2u);

  // The return value says whether anything was removed: true for the first removal of v1, false
  // when it is repeated, and false further down for a name that was never cached.
  EXPECT_TRUE(cache.ClearCachedVersion("m_2_4", v1));
  EXPECT_EQ(cache.GetCachedVersions("m_2_4"), std::vector<Hash128>{v2});
  EXPECT_FALSE(cache.ClearCachedVersion("m_2_4", v1));
  EXPECT_TRUE(cache.ClearAllCachedVersions("m_2_4"));
  EXPECT_TRUE(cache.GetCachedVersions("m_2_4").empty());
  EXPECT_FALSE(cache.ClearAllCachedVersions("never"));
}

TEST_F(BundleCacheTest, NamesBecomeOneSafeFolder) {
  struct Case {
    const char* name;
    const char* segment;
  };
  // A leading dot is escaped and later dots are kept, so ".." becomes "%2E." and can no longer
  // mean the parent folder. The percent sign is escaped too, which keeps a name that already looks
  // escaped apart from the name it resembles: "100%" becomes "100%25".
  const Case cases[] = {
      {"database", "database"},     {"world3_c", "world3_c"},  {"icon_item_v2_7", "icon_item_v2_7"},
      {"a.b-c", "a.b-c"},           {"../x", "%2E.%2Fx"},      {".hidden", "%2Ehidden"},
      {"a/b", "a%2Fb"},             {"a b", "a%20b"},          {"100%", "100%25"},
      {"..", "%2E."},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::SafePathSegment(c.name), c.segment) << c.name;
  // An empty name would leave no folder of its own below the root, so it throws instead of being
  // mapped to something.
  EXPECT_THROW(engine::SafePathSegment(""), engine::Error);
  EXPECT_THROW(engine::SafePathSegment(std::string(300, 'a')), engine::Error);  // longer than a file name

  host.Serve("/b/evil", bytes);
  auto task = cache.DownloadAsync(Url("/b/evil"), "../../evil", v1);
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }));
  ASSERT_TRUE(task.IsCompletedSuccessfully());
  const auto path = cache.CachedFilePath("../../evil", v1);
  // Three steps up from the file pass the version folder and the name folder and must arrive at
  // the root. If the name had been used as a path, its "../.." would have moved the file
  // elsewhere.
  EXPECT_EQ(path.parent_path().parent_path().parent_path(), cache.Root());
  EXPECT_TRUE(engine::Files::IsFile(path));
}

TEST_F(BundleCacheTest, ACachedCopyThatNoLongerOpensIsDownloadedAgain) {
  host.Serve("/b/database", bytes);
  const auto path = cache.CachedFilePath("database", v1);
  // The damaged copy is planted by hand where a finished download would be, and nothing has
  // created its folders yet.
  engine::Files::CreateFolders(path.parent_path());
  engine::Files::WriteTextAtomic(path, "damaged");
  auto task = cache.DownloadAsync(Url("/b/database"), "database", v1);
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }));
  ASSERT_TRUE(task.IsCompletedSuccessfully());
  // A count of 1 shows that the planted file was not accepted as a cache hit, and the text read
  // below shows that the new bytes replaced it.
  EXPECT_EQ(host.RequestCount("/b/database"), 1u);
  EXPECT_EQ(task.Result()->LoadText("Item"), "1\tSword\n");
}

TEST_F(BundleCacheTest, LoadsABundleFileAsynchronously) {
  const auto path = engine.context.App().PersistentDataFolder() / "local.bundle";
  testkit::BundleBuilder("local").Text("T", "hello").WriteTo(path);
  auto ok = engine::AssetBundle::LoadFromFileAsync(path);
  // A missing file does not throw at the call. The task is returned as usual and carries the
  // FileNotFound failure.
  auto missing = engine::AssetBundle::LoadFromFileAsync(path.string() + ".none");
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return ok.IsDone() && missing.IsDone(); }));
  ASSERT_TRUE(ok.IsCompletedSuccessfully());
  EXPECT_EQ(ok.Result()->LoadText("T"), "hello");
  EXPECT_EQ(FailureOf(missing), BundleErrorKind::FileNotFound);
}

TEST_F(BundleCacheTest, TeardownMidTransferEndsItPromptlyAndLeavesNoTemporaryFile) {
  host.Serve("/b/slow", Incompressible(400000));
  host.Slow("/b/slow", 1024, 20ms);  // about 8 s for the whole body
  const auto root = engine.context.App().PersistentDataFolder() / "other-cache";  // outlives the inner context
  std::chrono::steady_clock::time_point teardown;
  {
    // This second engine has its own context and cache, while the host still belongs to the
    // fixture, so the server keeps sending when the inner engine goes away.
    testkit::TestEngine other;
    // The root is set before the download starts, so the files land in a folder that can still be
    // inspected after the inner context has gone.
    engine::Bundles().SetRoot(root);
    engine::BundleRequest request;
    request.totalTimeoutSeconds = 20;  // a teardown that does not abort ends late, and fails below, but never hangs
    engine::BundleDownload download = engine::Bundles().Download(Url("/b/slow"), "slow", v1, request);
    // Waiting for the first bytes puts the teardown in the middle of the body and not before the
    // connection is made.
    ASSERT_TRUE(PumpUntil(other.pump, [&] { return download.DownloadedBytes() > 0; }));
    ASSERT_FALSE(download.IsDone());
    // Taken as the last statement of the scope, so the time measured covers only the destructors:
    // first the handle, then the request, then the engine.
    teardown = std::chrono::steady_clock::now();
  }  // the context ends mid-transfer: its cache aborts the transfer and joins its thread
  // Three seconds is well under the time the rest of the body needs and under the 20-second limit,
  // so neither a transfer that ran to its end nor one that timed out would pass.
  EXPECT_LT(std::chrono::steady_clock::now() - teardown, 3s);
  EXPECT_TRUE(engine::Files::List(root / "slow", engine::ListKind::Files).empty()) << "the temporary file is removed";
  EXPECT_FALSE(engine::Files::IsFile(root / "slow" / v1.ToString() / "bundle"));
}

TEST_F(BundleCacheTest, CancellingMidTransferStopsItWithinAFewFramesAndLeavesNoTemporaryFile) {
  host.Serve("/b/slow", Incompressible(400000));
  host.Slow("/b/slow", 1024, 20ms);
  engine::CancellationSource source;
  engine::BundleDownload download = cache.Download(Url("/b/slow"), "slow", v1, source.Token());
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return download.DownloadedBytes() > 0; }));
  // This shows that the temporary file exists during the transfer and is found by this listing.
  // Without it, the empty listing after the cancel would prove little.
  ASSERT_EQ(engine::Files::List(cache.Root() / "slow", engine::ListKind::Files).size(), 1u) << "the temporary file";
  source.Cancel();
  const int before = engine.pump.FramesRun();
  // The limit of 3 s is shorter than the roughly 8 s the body takes, so finishing normally cannot
  // satisfy the wait.
  ASSERT_TRUE(PumpUntil(engine.pump, [&] { return download.IsDone() && cache.DownloadsInFlight() == 0; }, 3s));
  EXPECT_EQ(download.Result(), BundleDownloadResult::Cancelled);
  EXPECT_LT(download.DownloadedBytes(), 400000u);
  EXPECT_LT(engine.pump.FramesRun() - before, 1000) << "it stopped within a bounded number of frames";
  EXPECT_TRUE(engine::Files::List(cache.Root() / "slow", engine::ListKind::Files).empty());
  EXPECT_TRUE(cache.GetCachedVersions("slow").empty());
}

TEST_F(BundleCacheTest, AHostThatTricklesItsBodyIsCutByTheTotalTimeOut) {
  // A request limit of 0 falls back to the cache's option, and a non-zero one takes precedence.
  // Row one stops at 0.5 s through the option, and row two stops at 0.5 s although the option
  // allows 1800 s.
  struct Case {
    const char* what;
    double option;
    double request;
  };
  const Case cases[] = {{"the cache's option", 0.5, 0}, {"the request's own limit", 1800, 0.5}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "/b/trickle" + std::to_string(n);
    // The number is advanced only here, after the path has used it, so path and name share it:
    // "/b/trickle0" goes with "trickle0".
    const std::string name = "trickle" + std::to_string(n++);
    host.Serve(path, bytes);
    host.Slow(path, 1, 100ms);  // 10 bytes a second: above the stall limit, and never done
    cache.Options().totalTimeoutSeconds = c.option;
    engine::BundleRequest request;
    request.totalTimeoutSeconds = c.request;
    engine::BundleDownload download = cache.Download(Url(path), name, v1, request);
    ASSERT_TRUE(PumpUntil(engine.pump, [&] { return download.IsDone(); }));
    EXPECT_EQ(download.Result(), BundleDownloadResult::ConnectionError) << download.Error();
    // With bytes received but fewer than the whole body, the cut must have come during the
    // transfer, not while connecting.
    EXPECT_GT(download.DownloadedBytes(), 0u) << "the body was moving";
    EXPECT_LT(download.DownloadedBytes(), bytes.size());
    EXPECT_TRUE(cache.GetCachedVersions(name).empty());
    EXPECT_TRUE(engine::Files::List(cache.Root() / name, engine::ListKind::Files).empty());
  }
}

TEST_F(BundleCacheTest, ABodyThatOutgrowsItsAnnouncedSizeIsRefused) {
  const auto big = testkit::BundleBuilder().Raw("pad.bin", Incompressible(100000)).Text("T", "x").Bytes();
  struct Case {
    const char* what;
    bool lengthSent;
    // Added to the real size to get the announced one: -1 announces one byte too few, and 1000
    // announces more than is sent.
    long announcedMinusSize;
    bool refused;
  };
  const Case cases[] = {
      {"length sent, one byte over", true, -1, true},   {"chunked, one byte over", false, -1, true},
      {"length sent, far over", true, -90000, true},    {"chunked, far over", false, -90000, true},
      {"length sent, exactly", true, 0, false},          {"chunked, exactly", false, 0, false},
      {"announced larger than sent", true, 1000, false}, {"not announced", false, -1000000, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "/b/sized" + std::to_string(n);
    const std::string name = "sized" + std::to_string(n++);
    host.Serve(path, big);
    // With a length header the overrun shows before the body arrives, but a chunked body reveals
    // it only as bytes are counted. Both routes must end in the same refusal.
    if (!c.lengthSent) host.WithoutLength(path);
    engine::BundleRequest request;
    const long announced = static_cast<long>(big.size()) + c.announcedMinusSize;
    // Zero means that no size was announced. The row with -1000000 gets there because a body of,
    // say, 100500 bytes gives -899500, which is clamped to 0 and not wrapped into a huge unsigned
    // number.
    request.announcedBytes = announced > 0 ? static_cast<std::uint64_t>(announced) : 0;
    engine::BundleDownload download = cache.Download(Url(path), name, v1, request);
    auto task = download.Completion();
    ASSERT_TRUE(PumpUntil(engine.pump, [&] { return task.IsDone(); }));
    if (c.refused) {
      EXPECT_EQ(download.Result(), BundleDownloadResult::DataProcessingError) << download.Error();
      EXPECT_EQ(download.Refusal(), engine::BundleRefusal::LargerThanAnnounced);
      EXPECT_EQ(FailureOf(task), BundleErrorKind::InvalidBundle);
      EXPECT_LE(download.DownloadedBytes(), request.announcedBytes) << "not a byte past the announcement is kept";
      EXPECT_TRUE(cache.GetCachedVersions(name).empty());
      EXPECT_TRUE(engine::Files::List(cache.Root() / name, engine::ListKind::Files).empty());
    } else {
      // The announced size is an upper bound and not an exact match, so a body 1000 bytes shorter
      // than announced is still accepted.
      EXPECT_EQ(download.Result(), BundleDownloadResult::Success) << download.Error();
      EXPECT_EQ(download.Refusal(), engine::BundleRefusal::None);
      EXPECT_TRUE(download.Bundle());
    }
  }
}

TEST(BuiltinBundle, HoldsThePlayerAndMonsterTemplatesAndTheCursors) {
  testkit::TestEngine engine;
  auto bundle = engine::Bundles().BuiltinBundle();
  // This has to be an ASSERT, because the lines below dereference the bundle. The path is printed
  // to show where it was looked for.
  ASSERT_TRUE(bundle) << engine::Bundles().BuiltinBundlePath();
  EXPECT_TRUE(bundle->Contains(engine::AssetKind::Template, "Player"));
  EXPECT_TRUE(bundle->Contains(engine::AssetKind::Template, "Monster"));
  for (const char* cursor : {"Idle", "Press", "Npc", "Attack01", "Attack02", "Loot", "Error", "Repair", "Disassemble",
                             "NoDisassemble", "SitDown", "LeanAgainst", "AddIn", "Zizevoz", "Null"}) {
    auto texture = bundle->LoadAsset<engine::Texture2D>(std::string("Cursor/") + cursor);
    ASSERT_TRUE(texture) << cursor;
    EXPECT_EQ(texture->Width(), 32);
  }
  // The player template carries the game's WorldPlayer component.
  auto player = bundle->LoadAsset<engine::Template>("Player");
  ASSERT_TRUE(player);
  // Instantiating goes further than loading: it builds the object from the template, so its tag
  // can be read from a live instance.
  engine::GameObject* instance = player->Instantiate();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->Tag(), "Player");
  auto monster = bundle->LoadAsset<engine::Template>("Monster");
  ASSERT_TRUE(monster);
  EXPECT_EQ(monster->Name(), "Monster");
}

TEST(BuiltinBundle, AMissingBundleIsReportedOnceAndReadsAsNone) {
  testkit::TestEngine engine;
  // The path is replaced before the first call to BuiltinBundle, so nothing has been loaded from
  // the usual place yet.
  engine::Bundles().SetBuiltinBundlePath("/nonexistent/builtin.bundle");
  EXPECT_FALSE(engine::Bundles().BuiltinBundle());
  // The second call must again give no bundle but add no second report, so code that asks
  // repeatedly does not flood the error list.
  EXPECT_FALSE(engine::Bundles().BuiltinBundle());
  EXPECT_EQ(engine.errors.Count(), 1u);
}

}  // namespace
