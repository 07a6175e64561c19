// The UI branch patcher against a loopback patch server: runs over several
// versions, skipped and failing servers, retries, malicious and corrupt
// archives, and the checks after the first scene (live updates, branch
// requests from the page, progress sent to the page).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/config/client_limits.h"
#include "engine/objects/context.h"
#include "engine/html/html_view.h"
#include "engine/platform/preferences.h"
#include "shell/common_scene.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/scripted_page.h"
#include "tests/shell/support/update_fixture.h"

namespace update_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loopback::FakePatchServer;
using loopback::PatchArchive;
using loopback::PatchArchiveEntry;
using loopback::UpdateDataFields;

// Returns an empty string when the file cannot be opened, so an expectation on installed text also
// fails for a missing file.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every version replaces index.html and adds a page under its own folder. After patches 3 and 4
// the index reads v4, while p3/page.html still proves that patch 3 was applied as well.
std::string Patch(int version) {
  return PatchArchive::Files({{"index.html", "v" + std::to_string(version)},
                              {"p" + std::to_string(version) + "/page.html", "page " + std::to_string(version)}});
}

// An archive whose central directory declares `size` bytes for its one file.
std::string DeclaringSize(std::uint32_t size) {
  std::string bytes = PatchArchive::Build({{"big.bin", "x", false}}, false);
  const std::string signature("PK\x01\x02", 4);
  const std::size_t at = bytes.find(signature);
  // The uncompressed size sits 24 bytes into a central directory header, low byte first, so
  // 0xF0000000 is written as 00 00 00 F0. The archive itself keeps its one-byte file.
  for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return bytes;
}

// The archive with the central-directory size of entry `name` set to `size`.
std::string WithDeclaredSize(std::string bytes, const std::string& name, std::uint32_t size) {
  const std::string signature("PK\x01\x02", 4);
  // Goes from header to header; the search resumes 4 bytes on, past the signature just found, or
  // it would find the same one again.
  for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
    // The name follows the 46 fixed bytes of the header. Only name.size() bytes are compared, so
    // the name given must not also be the beginning of an earlier entry's name.
    if (bytes.compare(at + 46, name.size(), name) != 0) continue;
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return bytes;
  }
  // Throwing keeps a mistyped name from passing an intact archive off as a corrupt one.
  throw std::runtime_error("no entry " + name);
}

// The archive with one byte of the stored text `content` changed: its checksum no longer matches.
std::string WithDamagedContent(std::string bytes, const std::string& content) {
  // The text is searched for as plain bytes, so the entry must be stored, not compressed.
  const std::size_t at = bytes.find(content);
  if (at == std::string::npos) throw std::runtime_error("no stored " + content);
  // Flips a single bit and keeps the length, so the sizes still agree and only the checksum is
  // off: the l of "late page" becomes L.
  bytes[at] ^= 0x20;
  return bytes;
}

// Names in a folder (none when it is missing).
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code forms a missing folder, or one that changes under the iteration, ends the
  // loop instead of throwing. Tests call this while a run is still writing there.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Common ground for the patch runs. A test scripts the server and the stored preferences, makes
// the manager with MakeWithOptions, hands it the update data through Receive, and pumps frames
// until UpdateState turns false. The preferences and installed files must be in place before
// Receive, since they decide which patches are fetched.
class UpdatePatchTest : public UpdateFixture {
 protected:
  UpdatePatchTest() {
    PatchHttpOptions options;
    // Short timeouts, so a server that holds its reply costs about a second of wall time and the
    // run still ends within the limit of PumpUntil.
    options.connectTimeoutSeconds = 2;
    options.stallTimeoutSeconds = 1;
    httpOptions = options;
  }

  // An empty list stands for the fixture's own server. A test that wants no server at all has to
  // clear patchServers on the result.
  UpdateDataFields Data(std::vector<std::string> servers = {}) {
    UpdateDataFields data;
    data.patchServers = servers.empty() ? std::vector<std::string>{server.Url()} : std::move(servers);
    data.branches = {"main"};
    return data;
  }
  UpdateManager* MakeWithOptions(bool withWidgets = true) {
    Make(withWidgets);
    // The options can be set only once the manager exists, and must be set before a test calls
    // Receive, or the first requests would go out with other timeouts.
    manager->SetHttpOptions(httpOptions);
    return manager;
  }
  // Frames of dt until the predicate holds, bounded in wall time.
  bool PumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 10s, double dt = 0.05) {
    // dt moves game time while the limit counts real time. Back-off waits adding up to 31 game
    // seconds therefore fit into a 10-second limit, at about 620 frames of 0.05. With a dt of 0
    // game time stands still while network replies can still arrive.
    return env.engine.pump.RunUntilReal(predicate, limit, dt);
  }
  bool Booted(int passes = 1) {
    return PumpUntil([&] { return manager->InitPasses() >= passes; });
  }
  engine::PreferenceStore& Prefs() { return env.engine.context.Preferences(); }
  fs::path DataFolder() const { return env.app.PersistentDataFolder(); }
  // The installed copy of a branch, which the patches are unpacked into. Resources is the separate
  // folder that the finished branch is copied to.
  fs::path BranchFolder(const std::string& branch = "main") const { return DataFolder() / "branch" / branch; }
  fs::path Resources() const { return engine::HtmlRuntime::Current().LocalResourceFolder(); }

  FakePatchServer server;
  PatchHttpOptions httpOptions;
};

TEST_F(UpdatePatchTest, RunOverSeveralVersionsInstallsOnlyTheNewerOnes) {
  // Version 2 is installed, so of the four listed versions only 3 and 4 may be requested. No
  // archive is set for 1 and 2.
  Prefs().SetInt("ui_last_version_main", 2);
  Prefs().SetString("ui_last_branch", "main");
  server.SetVersions("main", {1, 2, 3, 4});
  server.SetPatch("main", 3, Patch(3));
  server.SetPatch("main", 4, Patch(4));
  MakeWithOptions();
  std::vector<float> fills;
  std::vector<std::string> texts;
  Receive(Data().Body());
  // The predicate doubles as a sampler that runs once a frame. Fill values are all kept, but a
  // text is kept only when it differs from the last one, as it stays up for many frames.
  ASSERT_TRUE(PumpUntil([&] {
    fills.push_back(widgets.DownloadProgressGlobal->FillAmount());
    if (texts.empty() || texts.back() != widgets.DownloadText->Text()) texts.push_back(widgets.DownloadText->Text());
    return !manager->UpdateState();
  }));

  EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/main/versions.json", "/main/patch_v_3.zip",
                                                             "/main/patch_v_4.zip"}));
  // The prefix is compared because the value after t= is not fixed by the test. rfind with
  // position 0 can match only at the start.
  EXPECT_EQ(server.Requests().front().target.rfind("/main/versions.json?t=", 0), 0u);
  EXPECT_EQ(Read(BranchFolder() / "index.html"), "v4");
  EXPECT_EQ(Read(BranchFolder() / "p3" / "page.html"), "page 3");
  EXPECT_EQ(Read(Resources() / "index.html"), "v4");
  EXPECT_EQ(Read(Resources() / "p4" / "page.html"), "page 4");
  EXPECT_EQ(Prefs().GetInt("ui_last_version_main", 0), 4);
  EXPECT_EQ(Prefs().GetString("ui_last_branch"), "main");
  EXPECT_EQ(UpdateManager::Version(), 4);
  // Two patches take a download and an install step each, and the copy of the branch is one more:
  // 2 * 2 + 1 = 5.
  EXPECT_EQ(manager->TotalGlobalProgress(), 5);
  EXPECT_EQ(manager->CurrentGlobalProgress(), 5);
  EXPECT_FLOAT_EQ(widgets.DownloadProgressGlobal->FillAmount(), 1.0f);
  EXPECT_FALSE(widgets.DownloadShown());
  // The overall bar only grows, in steps of a fifth.
  EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end()));
  // 0.4 is 2 of 5 steps, the point where patch 3 is installed and patch 4 has not finished
  // downloading.
  EXPECT_NE(std::find(fills.begin(), fills.end(), 0.4f), fills.end());
  for (const char* text : {"Downloading patch_v_3 from 'main'", "Installing patch_v_3 from 'main'",
                           "Downloading patch_v_4 from 'main'", "Installing patch_v_4 from 'main'", "Updating branch"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  ASSERT_TRUE(Booted());
  EXPECT_EQ(requested, (std::vector<int>{3}));
}

// Each row is a full check with its own server and manager, differing in the installed version,
// the last branch and the published list.
TEST_F(UpdatePatchTest, InstalledStepsDecideWhatRuns) {
  struct Case {
    const char* name;
    int installed;
    std::string lastBranch;
    std::vector<int> versions;
    std::vector<std::string> paths;  // after versions.json
    // Whether the resource folder exists after the run; it is removed before each case.
    bool copies;
    // Steps planned at the start of the run and steps finished by its end. They differ when a
    // planned patch turns out not to be needed.
    int total, done;
    float fill;
  };
  // With the last branch different, the copy is the only step: 1 of 1. In the descending list both
  // versions are newer than 0, so 5 steps are planned. Once 4 is installed, 3 is no longer newer
  // and is passed over, which leaves its two steps undone: 3 of 5, or 0.6.
  const Case cases[] = {
      // Nothing planned: the bar is not touched.
      {"up to date", 4, "main", {1, 2, 3, 4}, {}, false, 0, 0, 0.0f},
      {"other branch last", 4, "beta", {1, 2, 3, 4}, {}, true, 1, 1, 1.0f},
      {"descending list", 0, "main", {4, 3}, {"/main/patch_v_4.zip"}, true, 5, 3, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePatchServer local;
    local.SetVersions("main", c.versions);
    for (int v : c.versions) local.SetPatch("main", v, Patch(v));
    fs::remove_all(Resources());
    Prefs().SetInt("ui_last_version_main", c.installed);
    Prefs().SetString("ui_last_branch", c.lastBranch);
    // The branch is static state of UpdateManager and would carry over from the case before.
    UpdateManager::SetBranch("");
    MakeWithOptions();
    Receive(Data({local.Url()}).Body());
    ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
    std::vector<std::string> expected{"/main/versions.json"};
    expected.insert(expected.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(local.RequestPaths(), expected);
    EXPECT_EQ(fs::exists(Resources()), c.copies);
    EXPECT_EQ(manager->TotalGlobalProgress(), c.total);
    EXPECT_EQ(manager->CurrentGlobalProgress(), c.done);
    EXPECT_FLOAT_EQ(widgets.DownloadProgressGlobal->FillAmount(), c.fill);
    EXPECT_EQ(Prefs().GetString("ui_last_branch"), "main");
    // Destroyed at once, not at the end of a frame, so the next case does not start with two
    // managers and two sets of widgets.
    engine::DestroyImmediate(manager->GetGameObject());
    engine::DestroyImmediate(widgets.Root.Get());
  }
}

TEST_F(UpdatePatchTest, WithoutPatchServersTheCheckEndsAtOnce) {
  Prefs().SetString("ui_last_branch", "old");
  MakeWithOptions();
  UpdateDataFields data = Data();
  // Cleared on the fields, because Data fills an empty argument with the fixture's server.
  data.patchServers.clear();
  Receive(data.Body());
  // No frame has been pumped since Receive, so the check must have ended inside that call.
  EXPECT_FALSE(manager->UpdateState());
  // A check without servers must not touch the record of the branch copied last.
  EXPECT_EQ(Prefs().GetString("ui_last_branch"), "old");
  ASSERT_TRUE(Booted());
}

TEST_F(UpdatePatchTest, UnreachableFirstServerGivesWayToTheSecond) {
  loopback::RefusingPort refusing;
  server.SetVersions("main", {1});
  server.SetPatch("main", 1, Patch(1));
  MakeWithOptions();
  Receive(Data({"http://127.0.0.1:" + std::to_string(refusing.Port()), server.Url()}).Body());
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
  EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/main/versions.json", "/main/patch_v_1.zip"}));
  EXPECT_EQ(UpdateManager::Version(), 1);
  // The single wait belongs to the refused first try. Going back to the refusing server for the
  // patch would have added a second one, so the download stayed with the server that answered.
  EXPECT_EQ(manager->RetryWaits(), (std::vector<double>{1.0}));
}

TEST_F(UpdatePatchTest, UnreadableVersionsTryTheNextServerWithBackOff) {
  FakePatchServer second;
  // This reply arrives without an HTTP error, but text that does not parse has to count as a
  // failed try just like the 500 of the other server.
  server.SetBody("/main/versions.json", "not json");
  // An empty list is a valid answer with nothing to install, so it ends the check.
  second.SetVersions("main", {});
  second.FailNext("/main/versions.json", 2);
  MakeWithOptions();
  Receive(Data({server.Url(), second.Url()}).Body());
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
  // first (bad), second (500), first (bad), second (500), first (bad), second (ok)
  EXPECT_EQ(server.CountRequests("/main/versions.json"), 3u);
  EXPECT_EQ(second.CountRequests("/main/versions.json"), 3u);
  // Five failed tries give five waits. The doubling runs on across both servers; a count kept per
  // server would have given each wait twice.
  EXPECT_EQ(manager->RetryWaits(), (std::vector<double>{1, 2, 4, 8, 16}));
}

TEST_F(UpdatePatchTest, FailedDownloadsRetryTheSamePatchWithBackOff) {
  server.SetVersions("main", {1});
  server.SetPatch("main", 1, Patch(1));
  // The failures are used up in order: two replies of 503, then a connection closed early. The
  // fourth request succeeds, which explains the four requests and the three waits.
  server.FailNext("/main/patch_v_1.zip", 2, FakePatchServer::Failure::HttpError, 503);
  server.FailNext("/main/patch_v_1.zip", 1, FakePatchServer::Failure::Close);
  MakeWithOptions();
  Receive(Data().Body());
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
  EXPECT_EQ(server.CountRequests("/main/patch_v_1.zip"), 4u);
  EXPECT_EQ(manager->RetryWaits(), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(UpdateManager::Version(), 1);
  // Failed tries must not count as finished steps, or the current value would pass the total.
  EXPECT_EQ(manager->CurrentGlobalProgress(), manager->TotalGlobalProgress());
}

TEST_F(UpdatePatchTest, HangingServerDoesNotHoldTheCheck) {
  FakePatchServer second;
  // The count of -1 holds every request for the list, so the check can get on only by giving this
  // server up after the stall timeout and asking the second.
  server.FailNext("/main/versions.json", -1, FakePatchServer::Failure::Hold);
  second.SetVersions("main", {});
  MakeWithOptions();
  Receive(Data({server.Url(), second.Url()}).Body());
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }, 15s));
  EXPECT_EQ(second.CountRequests("/main/versions.json"), 1u);
  server.Release();
}

TEST_F(UpdatePatchTest, LastBranchIsClearedBeforeTheFirstDownload) {
  Prefs().SetString("ui_last_branch", "main");
  server.SetVersions("main", {1});
  server.SetPatch("main", 1, Patch(1));
  // Holding the download stops the run at a known point: the list has been read and the patch has
  // not arrived.
  server.FailNext("/main/patch_v_1.zip", 1, FakePatchServer::Failure::Hold);
  MakeWithOptions();
  Receive(Data().Body());
  ASSERT_TRUE(PumpUntil([&] { return server.HeldCount() == 1; }));
  EXPECT_FALSE(Prefs().HasKey("ui_last_branch"));
  // Also on disk: a run that ends here copies the branch again next time.
  engine::PreferenceStore reread(DataFolder());
  EXPECT_FALSE(reread.HasKey("ui_last_branch"));
  server.Release();
  // The held request may have hit the one-second stall timeout before its release. Either it
  // completes or a retry does, and in both cases the branch is recorded again.
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }, 15s));
  EXPECT_EQ(Prefs().GetString("ui_last_branch"), "main");
}

TEST_F(UpdatePatchTest, BadArchivesWriteNothingAreReportedByNameAndAreDownloadedAgain) {
  struct Case {
    const char* name;
    std::string archive;
  };
  // Where ok.html comes first, a sound entry ahead of the bad one must not be kept either. The odd
  // texts, such as "escaped" and "secret-token", are marks that the report is searched for later.
  // The last case declares 3.75 GiB for a file of one byte.
  const Case cases[] = {
      {"parent entry", PatchArchive::Build({{"ok.html", "ok"}, {"../x", "escaped"}})},
      {"deep parent entry", PatchArchive::Build({{"a/../../x", "escaped"}})},
      {"absolute entry", PatchArchive::Build({{"/tmp/update_test_absolute_x", "escaped"}})},
      {"link entry", PatchArchive::Build({{"ok.html", "ok"}, {"link", "/etc", true}})},
      {"cut short", Patch(1).substr(0, 40)},
      {"not a zip archive", "ok.html secret-token"},
      {"over a GiB", DeclaringSize(0xF0000000u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePatchServer local;
    local.SetVersions("main", {1});
    local.SetPatch("main", 1, c.archive);
    Prefs().DeleteAll();
    UpdateManager::SetBranch("");
    fs::remove_all(DataFolder() / "branch");
    // The report queue is shared between the cases; without this, the count of one below would
    // include earlier reports.
    NetworkManagerCSS::CleanQueue();
    MakeWithOptions();
    Receive(Data({local.Url()}).Body());
    // The second request shows that the first archive was fetched and refused, so the checks for
    // missing files come after it was dealt with and not before.
    ASSERT_TRUE(PumpUntil([&] { return local.CountRequests("/main/patch_v_1.zip") == 2; }));
    // Both "../x" and "a/../../x" lead from the branch's own folder to this path. The next line
    // looks one level further up.
    EXPECT_FALSE(fs::exists(DataFolder() / "branch" / "x"));
    EXPECT_FALSE(fs::exists(DataFolder() / "x"));
    EXPECT_FALSE(fs::exists("/tmp/update_test_absolute_x"));
    EXPECT_FALSE(fs::exists(BranchFolder() / "ok.html"));
    // symlink_status finds the link itself, even if what it points to were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(BranchFolder() / "link")));
    EXPECT_EQ(UpdateManager::Version(), 0);
    EXPECT_FALSE(Prefs().HasKey("ui_last_version_main"));
    // Only the first wait is compared, as the second failure may or may not have added its own by
    // now.
    EXPECT_EQ(manager->RetryWaits().front(), 1.0);
    // One report (per patch and check), naming the archive; nothing read from it or the host.
    const auto reports = utilities_test::QueuedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].data, "patch_v_1.zip");
    for (const char* outside : {"ok.html", "escaped", "../x", "/tmp/", "link", "/etc", "secret", "127.0.0.1"})
      EXPECT_EQ(reports[0].text.find(outside), std::string::npos) << reports[0].text;

    // Once the server has a good archive the run completes.
    local.SetPatch("main", 1, Patch(1));
    ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
    EXPECT_EQ(UpdateManager::Version(), 1);
    EXPECT_EQ(Read(BranchFolder() / "index.html"), "v1");
    EXPECT_EQ(manager->CurrentGlobalProgress(), manager->TotalGlobalProgress());
    engine::DestroyImmediate(manager->GetGameObject());
    engine::DestroyImmediate(widgets.Root.Get());
  }
}

TEST_F(UpdatePatchTest, ArchiveThatFailsHalfWayLeavesTheBranchAsItWas) {
  // Stored entries: the new page and the changed index come before the bad last entry.
  const std::string archive = PatchArchive::Build(
      {{"new.html", "new page"}, {"index.html", "v2"}, {"late.html", "late page"}}, false);
  struct Case {
    const char* name;
    std::string archive;
  };
  // "late page" is 9 bytes long, so 20 and 4 lie on either side of the true size. In each case the
  // fault is in the last entry, so it is met only after the entries before it could be unpacked.
  const Case cases[] = {
      {"bad checksum", WithDamagedContent(archive, "late page")},
      {"declares more than it holds", WithDeclaredSize(archive, "late.html", 20)},
      {"declares less than it holds", WithDeclaredSize(archive, "late.html", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePatchServer local;
    local.SetVersions("main", {1, 2});
    local.SetPatch("main", 2, c.archive);
    Prefs().DeleteAll();
    Prefs().SetInt("ui_last_version_main", 1);
    Prefs().SetString("ui_last_branch", "main");
    UpdateManager::SetBranch("");
    fs::remove_all(DataFolder() / "branch");
    fs::remove_all(Resources());
    fs::create_directories(BranchFolder());
    // The installed version is set up by hand as this file plus the stored number 1, so only patch
    // 2 is fetched.
    std::ofstream(BranchFolder() / "index.html") << "v1";
    NetworkManagerCSS::CleanQueue();
    MakeWithOptions();
    Receive(Data({local.Url()}).Body());
    // Two waits mean two complete failures. The run is now waiting before its third try, so no
    // download file is open and anything beside the branch would be a leftover.
    ASSERT_TRUE(PumpUntil([&] { return manager->RetryWaits().size() == 2; }));

    // The branch folder is the installed version, whole; nothing staged stays beside it.
    EXPECT_EQ(Listing(BranchFolder()), (std::vector<std::string>{"index.html"}));
    EXPECT_EQ(Read(BranchFolder() / "index.html"), "v1");
    EXPECT_EQ(Listing(DataFolder() / "branch"), (std::vector<std::string>{"main"}));
    EXPECT_EQ(Prefs().GetInt("ui_last_version_main", 0), 1);
    const auto reports = utilities_test::QueuedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].data, "patch_v_2.zip");
    engine::DestroyImmediate(manager->GetGameObject());
    engine::DestroyImmediate(widgets.Root.Get());

    // A later run after the patch was withdrawn copies the branch as it was.
    local.SetVersions("main", {1});
    UpdateManager::SetBranch("");
    MakeWithOptions();
    Receive(Data({local.Url()}).Body());
    ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
    EXPECT_EQ(Listing(Resources()), (std::vector<std::string>{"index.html"}));
    EXPECT_EQ(Read(Resources() / "index.html"), "v1");
    engine::DestroyImmediate(manager->GetGameObject());
    engine::DestroyImmediate(widgets.Root.Get());
  }
}

TEST_F(UpdatePatchTest, APatchDownloadGrowsInATemporaryFile) {
  server.SetVersions("main", {1});
  FakePatchServer::Stream slow;
  slow.bytes = Patch(1);
  // Pieces of 32 bytes every 40 ms spread the body over several frames, yet the gaps stay far
  // below the one-second stall timeout.
  slow.pieceBytes = 32;
  slow.pause = 40ms;
  server.SetStreamedBody("/main/patch_v_1.zip", slow);
  MakeWithOptions();
  Receive(Data().Body());
  std::uintmax_t partial = 0;
  ASSERT_TRUE(PumpUntil([&] {
    for (const std::string& name : Listing(DataFolder() / "branch")) {
      std::error_code ec;
      // The part of the name after the prefix differs between downloads, so only the prefix is
      // matched. The largest size seen is kept.
      if (name.rfind(".download-", 0) == 0) partial = std::max(partial, fs::file_size(DataFolder() / "branch" / name, ec));
    }
    // Ends as soon as a file holds some but not all of the bytes. The second condition ends the
    // wait when the check finishes first, so the expectation below can fail with its own message.
    return (partial > 0 && partial < slow.bytes.size()) || !manager->UpdateState();
  }));
  EXPECT_GT(partial, 0u) << "no part of the body reached a file while it arrived";
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
  EXPECT_EQ(UpdateManager::Version(), 1);
  // Once the patch is installed, the temporary file must be gone.
  EXPECT_EQ(Listing(DataFolder() / "branch"), (std::vector<std::string>{"main"}));
}

TEST_F(UpdatePatchTest, AnEndlessPatchStopsAtItsCapAndTheNextServerServesIt) {
  ClientLimits limits;
  // 256 * 1024 is 262144, the number looked for in the report at the end.
  limits.patchDownloadBytes = 256 * 1024;
  // Installed before the manager is made, so the whole run works under the smaller cap.
  ClientLimits::Install(limits);
  FakePatchServer second;
  server.SetVersions("main", {1});
  FakePatchServer::Stream endless;
  endless.endless = true;
  server.SetStreamedBody("/main/patch_v_1.zip", endless);
  // The second server has the patch but no version list. The list comes from the first, and only
  // the download moves on.
  second.SetPatch("main", 1, Patch(1));
  MakeWithOptions();
  Receive(Data({server.Url(), second.Url()}).Body());
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
  EXPECT_EQ(UpdateManager::Version(), 1);
  // One request to each server: passing the cap leads to the next server and not to another try at
  // the endless one.
  EXPECT_EQ(server.CountRequests("/main/patch_v_1.zip"), 1u);
  EXPECT_EQ(second.CountRequests("/main/patch_v_1.zip"), 1u);
  EXPECT_EQ(Listing(DataFolder() / "branch"), (std::vector<std::string>{"main"}));
  const auto reports = utilities_test::QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].data, "patch_v_1.zip");
  EXPECT_NE(reports[0].text.find("262144"), std::string::npos) << reports[0].text;
}

TEST_F(UpdatePatchTest, ABranchUnpacksNoMoreThanItsBudgetInOneRun) {
  ClientLimits limits;
  // Patch 1 unpacks 100 bytes and leaves 50 of the 150. Patch 2 needs 100 more and is refused,
  // though it would fit a fresh budget.
  limits.branchUnpackedBytes = 150;
  ClientLimits::Install(limits);
  // Each archive fits the budget alone; together they do not.
  server.SetVersions("main", {1, 2});
  server.SetPatch("main", 1, PatchArchive::Files({{"a.html", std::string(100, 'a')}}));
  server.SetPatch("main", 2, PatchArchive::Files({{"b.html", std::string(100, 'b')}}));
  MakeWithOptions();
  Receive(Data().Body());
  // A second request for patch 2 shows that its first archive was refused. The check does not end
  // here, so there is no wait for UpdateState.
  ASSERT_TRUE(PumpUntil([&] { return server.CountRequests("/main/patch_v_2.zip") == 2; }));
  EXPECT_EQ(UpdateManager::Version(), 1);
  // Patch 1 stays installed, and nothing of the refused archive is left in the branch.
  EXPECT_EQ(Listing(BranchFolder()), (std::vector<std::string>{"a.html"}));
  const auto reports = utilities_test::QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].data, "patch_v_2.zip");
}

TEST_F(UpdatePatchTest, ATricklingServerGivesWayAtTheRequestLimit) {
  ClientLimits limits;
  // This limit covers a whole request from start to end, unlike the stall timeout, which starts
  // again with each byte received.
  limits.patchRequestSeconds = 1;
  ClientLimits::Install(limits);
  // Five bytes a second: never a stall, never an end.
  FakePatchServer::Stream trickle;
  trickle.endless = true;
  trickle.pieceBytes = 1;
  // One byte every 200 ms keeps the gaps below the one-second stall timeout, so only the request
  // limit can end the transfer.
  trickle.pause = 200ms;
  // The slow reply is first the version list and then the patch, since both kinds of request have
  // to obey the limit.
  for (const char* path : {"/main/versions.json", "/main/patch_v_1.zip"}) {
    SCOPED_TRACE(path);
    FakePatchServer slow;
    FakePatchServer good;
    // Both servers offer the same list and patch, so the run can finish with either and the
    // request counts show which one it used.
    for (FakePatchServer* s : {&slow, &good}) {
      s->SetVersions("main", {1});
      s->SetPatch("main", 1, Patch(1));
    }
    slow.SetStreamedBody(path, trickle);
    Prefs().DeleteAll();
    UpdateManager::SetBranch("");
    fs::remove_all(DataFolder() / "branch");
    MakeWithOptions();
    Receive(Data({slow.Url(), good.Url()}).Body());
    ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
    EXPECT_EQ(UpdateManager::Version(), 1);
    EXPECT_EQ(slow.CountRequests(path), 1u);
    // Holds in both rounds: when the list already had to come from the good server, the download
    // stays there too.
    EXPECT_EQ(good.CountRequests("/main/patch_v_1.zip"), 1u);
    EXPECT_EQ(manager->RetryWaits(), (std::vector<double>{1.0}));
    engine::DestroyImmediate(manager->GetGameObject());
    engine::DestroyImmediate(widgets.Root.Get());
  }
}

TEST_F(UpdatePatchTest, BranchFolderNameIsOneSafeSegment) {
  // The list is set under the escaped and the plain name, so the reply does not depend on how the
  // request path is written and the test judges the folder name alone.
  server.SetVersions("a%2Fb", {});
  server.SetVersions("a/b", {});
  MakeWithOptions(false);
  UpdateDataFields data = Data();
  data.branches = {"a/b"};
  Receive(data.Body());
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }));
  EXPECT_EQ(manager->ModulesPath(), DataFolder() / "branch" / "a%2Fb");
  // This folder would exist if the slash in the name had been taken as a separator.
  EXPECT_FALSE(fs::exists(DataFolder() / "branch" / "a"));
}

// After the first scene: the world scene's live checks, branch requests from
// the page, progress to the page and the reload of the pages.
class UpdateWorldTest : public UpdatePatchTest {
 protected:
  // Takes the manager through its boot and into the world scene. The scene builder is set before
  // Receive, and the page is told to send its ready request before the scene loads, because the
  // wait that follows depends on the reply to it.
  void Boot(UpdateDataFields data) {
    AddSceneLoader();
    gameplayBuilder = [] {
      engine::GameObject* object = engine::GameObject::Create("Gameplay");
      object->AddComponent<engine::HtmlView>()->SetUrl("local://ui/gameplay/index.html");
      object->AddComponent<CommonScene>();
    };
    // No first-scene widgets: progress goes to the page.
    MakeWithOptions(false);
    Receive(data.Body());
    ASSERT_TRUE(Booted());
    page->SetReadyRequestAfterLoad(true);
    LoadScene(6);
    // A dt of 0 keeps game time still, so waiting for the page uses up nothing of the live-update
    // interval.
    ASSERT_TRUE(PumpUntil([&] { return page->Count("server:zn.ready.result") >= 1; }, 10s, 0));
    // Drops what the page received while starting, so a test sees only the events it caused.
    page->ClearEvents();
  }
  // Returns the progress messages in the order the page received them. Each one must carry a
  // payload, which is dereferenced without a check.
  std::vector<nlohmann::json> Progress() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : page->EventsNamed("server:zn.branch.result")) out.push_back(nlohmann::json::parse(*e.Payload));
    return out;
  }

  std::shared_ptr<testkit::ScriptedPage> page = testkit::ScriptedPage::Create();
  // Keeps the scripted page installed for as long as the fixture lives. Declared after page, it is
  // destroyed before it.
  engine::Subscription install = page->InstallFor("*");
};

TEST_F(UpdateWorldTest, LiveUpdateChecksEveryThirtySecondsAndReloadsAfterAPatch) {
  server.SetVersions("main", {});
  UpdateDataFields data = Data();
  data.liveUpdate = true;
  Boot(data);
  // The boot has made its own request for the list, so later requests are counted from here.
  const std::size_t before = server.CountRequests("/main/versions.json");
  const int reloads = page->ReloadCount();

  // Published only after the boot, so nothing but a live check can find it.
  server.SetVersions("main", {1});
  server.SetPatch("main", 1, Patch(1));
  // Game time: frames of a quarter second (longer frames are cut short).
  env.engine.pump.RunFor(25.0, 0.25);
  // 25 seconds are short of the interval of 30, so no new request may have gone out.
  EXPECT_EQ(server.CountRequests("/main/versions.json"), before);
  // 25 + 6 = 31 seconds, just past the interval. The waits that follow use a dt of 0, so a second
  // interval cannot run out while the first check is being observed.
  env.engine.pump.RunFor(6.0, 0.25);
  ASSERT_TRUE(PumpUntil([&] { return server.CountRequests("/main/versions.json") == before + 1; }, 10s, 0));
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState(); }, 10s, 0));
  EXPECT_EQ(UpdateManager::Version(), 1);
  ASSERT_TRUE(PumpUntil([&] { return page->ReloadCount() > reloads; }, 5s, 0));

  // The progress reached the page, action by action, ending at 100.
  const std::vector<nlohmann::json> progress = Progress();
  ASSERT_FALSE(progress.empty());
  std::vector<int> actions;
  for (const auto& p : progress) {
    // An action sends several messages as it advances, so repeats in a row are folded into one. An
    // action that came back later would still show up as an extra entry.
    if (actions.empty() || actions.back() != p["action"].get<int>()) actions.push_back(p["action"].get<int>());
  }
  // Download, install and branch copy, in this order and without going back.
  EXPECT_EQ(actions, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(progress.front(), nlohmann::json::parse(R"({"action":0,"filename":"patch_v_1","progress":0})"));
  EXPECT_EQ(progress.back(), nlohmann::json::parse(R"({"action":2,"filename":"","progress":100})"));
}

TEST_F(UpdateWorldTest, BranchRequestsFromThePage) {
  server.SetVersions("main", {});
  server.SetVersions("beta", {});
  UpdateDataFields data = Data();
  // "../x" is offered here on purpose: its refusal must come from the name itself and not from its
  // absence in the list, which is the reason that applies to "gamma".
  data.branches = {"main", "beta", "../x"};
  Boot(data);
  const int reloads = page->ReloadCount();

  // Refused: unreadable, the current branch, one the server does not offer, an unsafe one.
  for (const char* text : {"{", R"({"branch":"main"})", R"({"branch":"gamma"})", R"({"branch":"../x"})",
                           R"({"branch":null})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(page->Raise("client:zn.branch.request", text));
    EXPECT_EQ(UpdateManager::Branch(), "main");
    // A refused request must not start a check either.
    EXPECT_FALSE(manager->UpdateState());
  }

  // Accepted while idle: at once, and the pages reload even without new files.
  ASSERT_TRUE(page->Raise("client:zn.branch.request", R"({"branch":"beta"})"));
  // Read before any frame is pumped, so the switch happens while the request is being handled.
  EXPECT_EQ(UpdateManager::Branch(), "beta");
  ASSERT_TRUE(PumpUntil([&] { return !manager->UpdateState() && page->ReloadCount() > reloads; }, 10s, 0));
  EXPECT_EQ(server.CountRequests("/beta/versions.json"), 1u);
  // The reloaded page binds again at its ready-for-bindings notice.
  env.engine.pump.Frames(3, 0);

  // During a running check it waits for the check's end.
  server.FailNext("/main/versions.json", 1, FakePatchServer::Failure::Hold);
  ASSERT_TRUE(page->Raise("client:zn.branch.request", R"({"branch":"main"})"));
  EXPECT_EQ(UpdateManager::Branch(), "main");
  ASSERT_TRUE(PumpUntil([&] { return server.HeldCount() == 1; }, 10s, 0));
  ASSERT_TRUE(page->Raise("client:zn.branch.request", R"({"branch":"beta"})"));
  // The request is stored, not applied: the running check goes on for main until it ends.
  EXPECT_TRUE(manager->SelectedBranchData().has_value());
  // A second waiting request is ignored.
  ASSERT_TRUE(page->Raise("client:zn.branch.request", R"({"branch":"../x"})"));
  EXPECT_EQ(manager->SelectedBranchData()->branch, "beta");
  server.Release();
  // When the check for main ends, the stored request is applied and starts a check of its own.
  // Waiting for the branch as well keeps the short gap between the two checks from passing for the
  // end.
  ASSERT_TRUE(PumpUntil([&] { return UpdateManager::Branch() == "beta" && !manager->UpdateState(); }));
  EXPECT_FALSE(manager->SelectedBranchData().has_value());
}

}  // namespace
}  // namespace update_test

namespace update_test {
namespace {

TEST_F(UpdatePatchTest, PreloadCountsTheKeptBundlesAndHoldsTheBootUntilTheyLoad) {
  loopback::RefusingPort refusing;
  const std::string base = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
  UpdateDataFields data;
  data.uiAddress = "https://ui.example.test/";
  data.branches = {"main"};
  data.bundleBase = base;
  // Two bundles are listed but the total below is 1, so world_1 is neither preloaded nor counted.
  data.bundles = {{"database", 10, std::string(64, 'a')}, {"world_1", 10, std::string(64, 'b')}};
  MakeWithOptions();
  Receive(data.Body());
  // Fonts, one second, then the preload of the one data-table bundle, which cannot arrive.
  env.engine.pump.RunFor(8.0, 0.1);
  EXPECT_EQ(manager->TotalGlobalProgress(), 1);
  EXPECT_EQ(manager->CurrentGlobalProgress(), 0);
  EXPECT_TRUE(widgets.DownloadShown());
  EXPECT_EQ(widgets.DownloadText->Text(), "Loading resources");
  EXPECT_FLOAT_EQ(widgets.DownloadProgressGlobal->FillAmount(), 0.0f);
  // While the bundle is missing the boot must not go on, so no pass is counted and nothing has
  // been requested.
  EXPECT_EQ(manager->InitPasses(), 0);
  EXPECT_TRUE(requested.empty());
}

}  // namespace
}  // namespace update_test
