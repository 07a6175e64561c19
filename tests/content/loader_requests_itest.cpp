// The asset loader against bundles built by the builder, served by the
// loopback content host and announced by the fake connect server.

#include <algorithm>
#include <any>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/asset_request.h"
#include "engine/assets/bundle_cache.h"
#include "engine/presentation/widgets.h"
#include "skills/follow.h"
#include "tests/content/loader_support.h"

namespace {

using namespace loader_test;

class LoaderRequests : public LoaderFixture {};

// The whole path for a bundle the client knows nothing of: ask the server, receive the
// announcement, download, make objects. Requests that arrive meanwhile join the one already
// waiting.
TEST_F(LoaderRequests, ThreeRequestsForAnUnannouncedBundleShareOnePacketAndOneDownload) {
  // Publish puts the bytes on the host and returns the announcement. The client hears of the
  // bundle only when the server sends that body in answer.
  const auto announcement = loopback::BundleAnnouncement::Publish(host, "fx", EffectBundle());
  StartServer(Mode::Immediate);
  server->SetBundleAnswer("fx", announcement.Body());
  Connect();
  // Waiting for the handshake first means the link is open when the requests are made, so this
  // test does not depend on the packet queue.
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsHandShake(); }));

  // Sized once and never grown, because the callbacks write into these elements many frames later.
  std::vector<ObjectResult> results(3);
  for (ObjectResult& result : results) RequestObject(result, "fx", "Spark");
  ASSERT_NE(loader->GetData("fx"), nullptr);
  // The three requests sit in one record under the bundle's id, which is what keeps it to one
  // packet and one download.
  EXPECT_EQ(loader->GetData("fx")->RequestCount(), 3u);

  ASSERT_TRUE(Until([&] { return results[0].calls + results[1].calls + results[2].calls == 3; }));
  EXPECT_EQ(RequestedBundles(), std::vector<std::string>{"fx"});
  EXPECT_EQ(Downloads("fx"), 1u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].object) << i;
    EXPECT_TRUE(results[i].object->ActiveSelf()) << "instances are handed out active";
    // Compares each pair once, (1,0), (2,0) and (2,1), to show that no object was handed to two
    // requesters.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(results[i].object.Get(), results[j].object.Get());
  }
  EXPECT_EQ(PoolManager::PoolCount(), 1u);
  // The pool's key is the request's path and asset name joined: "Effect/" and "Spark".
  PoolObject* pool = PoolManager::Exist("Effect/Spark");
  ASSERT_NE(pool, nullptr);
  // The pool's type is the id of the bundle that its objects came from.
  EXPECT_EQ(pool->Type(), "fx");
  EXPECT_EQ(pool->PoolList().size(), 3u);
  EXPECT_EQ(loader->QueueCount(), 0u);
  EXPECT_NE(AssetManager::GetAssetBundle("fx"), nullptr) << "the bundle stays stored for later requests";
}

TEST_F(LoaderRequests, IdlePoolAnswersWithinTheRequestCall) {
  Register("fx", EffectBundle());
  ObjectResult first;
  RequestObject(first, "fx", "Spark");
  ASSERT_TRUE(Until([&] { return first.calls == 1; }));
  ASSERT_TRUE(first.object);
  // Puts the object back so that the pool has an idle one. Without this the second request would
  // have to make a new object.
  PoolManager::Despawn(first.object.Get());

  ObjectResult second;
  auto data = std::make_shared<AsyncData>(glm::vec3(1, 2, 3), glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0)));
  RequestObject(second, "fx", "Spark", data);
  // No frame runs between the request and this check, so callers must be ready for their callback
  // to run before the request returns.
  ASSERT_EQ(second.calls, 1) << "answered before the request returned";
  EXPECT_EQ(second.object.Get(), first.object.Get()) << "the idle pooled object is reused";
  // Compares the pointers, not the contents: callers may use the record to tell their requests
  // apart.
  EXPECT_EQ(second.data, data) << "the callback gets the caller's very record";
  EXPECT_TRUE(second.object->ActiveSelf());
  const glm::vec3 position = second.object->GetTransform()->Position();
  EXPECT_NEAR(position.x, 1, 1e-5);
  EXPECT_NEAR(position.y, 2, 1e-5);
  EXPECT_NEAR(position.z, 3, 1e-5);
  // The angle is worked back from a quaternion, so it gets a wider tolerance than the positions.
  EXPECT_NEAR(second.object->GetTransform()->EulerAngles().y, 90, 1e-3);
  EXPECT_EQ(Downloads("fx"), 1u);
}

// Withdraws a request once it has been queued, in two ways. The object is still made, but it has
// to end up idle in its pool instead of active with nobody to put it away.
TEST_F(LoaderRequests, ObjectLoadedAfterItsRequesterIsGoneGoesBackToItsPool) {
  Register("fx", EffectBundle());
  struct Case {
    const char* how;
    const char* asset;
    std::function<void(AssetLoaderData&)> withdraw;
  };
  engine::GameObject* requester = engine::GameObject::Create("Requester");
  // The requester is shared by both cases, so the one that destroys it comes last. The assets
  // differ so that each case gets its own pool, with exactly one object to count.
  const std::vector<Case> cases = {
      {"callback cleared", "Spark", [](AssetLoaderData& request) { request.Callback = nullptr; }},
      {"owner destroyed", "Smoke", [requester](AssetLoaderData&) { engine::Destroy(requester); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    int calls = 0;
    auto request = std::make_shared<AssetLoaderData>();
    request->BundleId = "fx";
    request->Path = "Effect/";
    request->Asset = c.asset;
    request->Param = std::make_shared<AsyncData>();
    request->Callback = [&calls](engine::GameObject*, const std::shared_ptr<AsyncData>&) { ++calls; };
    // Callback, CheckCallback, Owner and HasOwner are filled in the same way for both cases; only
    // the withdraw step differs.
    request->CheckCallback = true;
    request->Owner = engine::Ref<engine::Object>(requester);
    request->HasOwner = true;
    AssetLoader::LoadGameObject(request);
    // Runs after the request has been handed over but before any frame is pumped, so the loader
    // has to notice the change when the object is ready, not when the request is made.
    c.withdraw(*request);

    const std::string key = std::string("Effect/") + c.asset;
    // The callback must not run, so it cannot signal the end. The pool gaining its first object
    // does so instead.
    ASSERT_TRUE(Until([&] { return PoolManager::Exist(key) && PoolManager::Exist(key)->PoolList().size() == 1; }));
    PoolObject* pool = PoolManager::Exist(key);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(pool->FreeCount(), 1u) << "the new object waits in its pool, unseen";
  }
}

// Three announcements in turn: a refusal for a bundle that is waited for, new data for a known
// one, and a late success. Only the last may start a download.
TEST_F(LoaderRequests, AnnouncementsOfKnownBundlesOnlyRefreshAndRefusedOnesLeaveRequestsWaiting) {
  StartServer(Mode::Immediate);
  // The lambda is called on the spot, which lets the filled-in announcement be const. Status 1
  // stands for refusal here, as 0 does for success.
  const auto refused = [] {
    loopback::BundleAnnouncement a;
    a.Status = 1;
    a.BundleId = "fx";
    return a;
  }();
  server->SetBundleAnswer("fx", refused.Body());
  Connect();
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsHandShake(); }));

  ObjectResult result;
  RequestObject(result, "fx", "Spark");
  ASSERT_TRUE(server->WaitForFrameCount(27, 1, WAIT));
  // A refusal changes nothing that could be waited for, so the test lets things settle before it
  // checks that nothing happened.
  Quiet();
  EXPECT_EQ(result.calls, 0);
  EXPECT_FALSE(AssetBundleManager::IsData("fx"));
  EXPECT_NE(loader->GetData("fx"), nullptr) << "the request keeps waiting";

  // A bundle the registry already knows: the record is refreshed, nothing fetched.
  const auto known = Register("known", EffectBundle());
  loopback::BundleAnnouncement again = known;
  // The hash and the base address both change, but only the new hash may be taken over: the URL
  // checked below is still the first one.
  again.Hash = "v2";
  again.BaseAddress = "http://elsewhere/";
  server->AnnounceBundleToAll(again.Body());
  // The new hash shows that the announcement has been handled. The checks that nothing was fetched
  // would mean little before that.
  ASSERT_TRUE(Until([] { return AssetBundleManager::GetAssetBundleData("known")->Hash == engine::Hash128::Compute("v2"); }));
  EXPECT_EQ(AssetBundleManager::GetAssetBundleData("known")->URL, known.Url());
  EXPECT_FALSE(loader->IsFetching("known"));
  EXPECT_EQ(Downloads("known"), 0u);

  // The waiting request is served once the bundle is announced with status 0.
  const auto announcement = loopback::BundleAnnouncement::Publish(host, "fx", EffectBundle());
  // The request is not made again: the record left waiting since the refusal is what gets
  // answered.
  server->AnnounceBundleToAll(announcement.Body());
  ASSERT_TRUE(Until([&] { return result.calls == 1; }));
  EXPECT_TRUE(result.object);
}

// Wants two bundles while the link still has no handshake, and checks that neither request is lost
// or sent twice.
TEST_F(LoaderRequests, EveryBundleRequestedBeforeTheHandshakeIsAskedForOnceItCompletes) {
  // In this mode the server keeps its handshake back until SendHandshakeToAll, which gives the
  // test time to queue both requests.
  StartServer(Mode::OnCommand);
  const auto fx = loopback::BundleAnnouncement::Publish(host, "fx", EffectBundle());
  const auto icons = loopback::BundleAnnouncement::Publish(host, "icon_item_v2_7", IconBundle());
  server->SetBundleAnswer("fx", fx.Body());
  server->SetBundleAnswer("icon_item_v2_7", icons.Body());
  Connect();

  ObjectResult object;
  RequestObject(object, "fx", "Spark");
  engine::GameObject* holder = engine::GameObject::Create("Icon");
  auto icon = std::make_shared<SpriteAtlasLoaderData>();
  // With these numbers the request needs bundle icon_item_v2_7 and shows sprite Item_7_1 from its
  // atlas.
  icon->FillItem(7, 1, 2);
  icon->Image = engine::Ref<engine::Image>(holder->AddComponent<engine::Image>());
  int iconCalls = 0;
  icon->Callback = [&iconCalls] { ++iconCalls; };
  AssetLoader::LoadSpriteAtlas(icon);
  // The link holds one packet per code until the handshake.
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), std::vector<std::uint16_t>{27});

  // The server can greet only clients that are connected, so the connection comes first. The count
  // of 1 on the next line confirms that the handshake reached somebody.
  ASSERT_TRUE(server->WaitForConnections(1, WAIT));
  ASSERT_EQ(server->SendHandshakeToAll(), 1u);
  ASSERT_TRUE(Until([&] { return object.calls == 1 && iconCalls == 1; }));
  std::vector<std::string> asked = RequestedBundles();
  // The order in which the bundles are asked for is not part of the rule, so it is sorted away. A
  // bundle asked for twice would still show as an extra entry.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"fx", "icon_item_v2_7"})) << "each asked for exactly once";
  EXPECT_TRUE(object.object);
  ASSERT_TRUE(icon->Image->GetSprite());
  EXPECT_EQ(icon->Image->GetSprite()->Name(), "Item_7_1");
}

// Queues three kinds of request on two bundles whose downloads both fail. Each must be answered in
// its own way: a null object, a null clip, and the error sprite.
TEST_F(LoaderRequests, FailedDownloadAnswersEveryQueuedRequestAndTheNextRequestStartsAfresh) {
  Register("fx", EffectBundle());
  Register("icon_item_v2_7", IconBundle());
  host.FailWith(loopback::BundleAnnouncement::PathOf("fx"), 404);
  host.FailWith(loopback::BundleAnnouncement::PathOf("icon_item_v2_7"), 500);

  ObjectResult object;
  RequestObject(object, "fx", "Spark");
  // A sound queued beside the object: it is still loaded as a sound.
  std::vector<std::string> sounds;
  auto sound = std::make_shared<AudioClipLoaderData>();
  sound->BundleId = "fx";
  sound->Path = "Sound/";
  sound->Asset = "Hit01";
  sound->Callback = [&sounds](const std::string& name, std::shared_ptr<const engine::AudioClip> clip) {
    // The name is recorded with the outcome, since the callback gets the full "Sound/Hit01" even
    // when there is no clip.
    sounds.push_back(name + (clip ? " clip" : " none"));
  };
  AssetLoader::LoadAudioClip(sound);
  engine::GameObject* holder = engine::GameObject::Create("Icon");
  auto icon = std::make_shared<SpriteAtlasLoaderData>();
  icon->FillItem(7, 0, 2);
  icon->Image = engine::Ref<engine::Image>(holder->AddComponent<engine::Image>());
  AssetLoader::LoadSpriteAtlas(icon);

  // The icon request has no callback, so its answer is seen by watching the image for a sprite.
  ASSERT_TRUE(Until([&] { return object.calls == 1 && sounds.size() == 1 && icon->Image->GetSprite(); }));
  EXPECT_TRUE(object.gotNull);
  EXPECT_EQ(sounds, std::vector<std::string>{"Sound/Hit01 none"});
  EXPECT_EQ(icon->Image->GetSprite(), errorSprite);
  EXPECT_EQ(loader->QueueCount(), 0u);
  // A failed fetch leaves no entry behind, not even an empty one. An entry here could make the
  // next request believe that the bundle had been dealt with.
  EXPECT_FALSE(AssetManager::HasAssetBundle("fx"));

  host.Normal(loopback::BundleAnnouncement::PathOf("fx"));
  // The same result and sound records are used again, so the counts below go to 2 and include the
  // failed round.
  RequestObject(object, "fx", "Spark");
  AssetLoader::LoadAudioClip(sound);
  ASSERT_TRUE(Until([&] { return object.calls == 2 && sounds.size() == 2; }));
  EXPECT_TRUE(object.object);
  EXPECT_EQ(sounds[1], "Sound/Hit01 clip");
  // One failed and one good download. The object and the sound share a fetch in both rounds.
  EXPECT_EQ(Downloads("fx"), 2u);
}

// Puts a marker string into the bundle id, the announced hash and, in one case, the archive's
// contents. It then checks that the report's text holds the reason but not the marker; the id
// travels in the data field alone.
TEST_F(LoaderRequests, RefusedBundlesAreReportedWithTheirNameAndNothingReadFromTheHost) {
  // What the archive says of itself, and what its address holds, stay out of the report.
  const std::string secret = "token-7f3a";
  // Built as a proper archive, but with a record whose kind is made up, so the refusal comes from
  // reading the contents and not from damaged bytes.
  const auto notABundle = testkit::BundleBuilder("fx").RawRecord({{"kind", "kind-" + secret}, {"name", "M"}}).Bytes();
  const auto tooLarge = EffectBundle();
  struct Case {
    const char* what;
    std::string id;
    std::vector<std::uint8_t> bytes;
    std::uint32_t announced;  // 0: the true size
    const char* reason;
  };
  const Case cases[] = {
      {"not a bundle", "fx_" + secret, notABundle, 0, "not a readable bundle"},
      {"larger than announced", "fx_big_" + secret, tooLarge, static_cast<std::uint32_t>(tooLarge.size() - 1),
       "larger than its announced size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from zero, so that the count of one report belongs to this case.
    reports.Clear();
    const auto announcement = loopback::BundleAnnouncement::Publish(host, c.id, c.bytes, secret + "-hash");
    // Fills the registry directly, without a server, which lets the announced size differ from the
    // size of the published bytes.
    AssetBundleManager::AddData(announcement.BaseAddress,
                                BundleData{c.id, c.announced ? c.announced : announcement.Size, announcement.Hash});
    ObjectResult result;
    RequestObject(result, c.id, "Spark");
    ASSERT_TRUE(Until([&] { return result.calls == 1; }));
    EXPECT_TRUE(result.gotNull);
    const auto sent = reports.Reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, c.id) << "reported with the bundle's name";
    EXPECT_NE(sent[0].text.find(c.reason), std::string::npos) << sent[0].text;
    // The id contains the marker as well, so this also shows that the text does not repeat the
    // bundle's name.
    EXPECT_EQ(sent[0].text.find(secret), std::string::npos) << sent[0].text;
    EXPECT_EQ(sent[0].text.find("127.0.0.1"), std::string::npos) << sent[0].text;
    // This loader gives a refused bundle up after one download, where LoadAssetBundle tries twice
    // more.
    EXPECT_EQ(Downloads(c.id), 1u);
    EXPECT_TRUE(engine::Bundles().GetCachedVersions(c.id).empty()) << "a refused bundle is not kept";
  }
  // A download that fails to arrive is no refusal: nothing is sent.
  reports.Clear();
  Register("fx", EffectBundle());
  host.FailWith(loopback::BundleAnnouncement::PathOf("fx"), 500);
  ObjectResult failed;
  RequestObject(failed, "fx", "Spark");
  ASSERT_TRUE(Until([&] { return failed.calls == 1; }));
  // The callback has run by now, so the failed request is over and an empty list is a final
  // result.
  EXPECT_TRUE(reports.Empty());
}

// Two kinds of bad request end differently. Without a bundle id, or without a display for an icon,
// the request is dropped with no callback; with a bundle but no asset name it is answered with
// null at once.
TEST_F(LoaderRequests, InvalidRequestsAreDroppedAndAnEmptyAssetNameAnswersAtOnce) {
  Register("fx", EffectBundle());
  ObjectResult noBundle;
  RequestObject(noBundle, "", "Spark");
  ObjectResult noAsset;
  auto data = std::make_shared<AsyncData>();
  // The null returned here and the null given to the callback are separate results: the first goes
  // to the caller, the second to whoever waits for the object.
  EXPECT_EQ(RequestObject(noAsset, "fx", "", data), nullptr);
  EXPECT_EQ(noAsset.calls, 1);
  EXPECT_TRUE(noAsset.gotNull);
  EXPECT_EQ(noAsset.data, data);
  auto icon = std::make_shared<SpriteAtlasLoaderData>();
  icon->FillItem(7, 0, 2);  // no display to show it on: not valid
  AssetLoader::LoadSpriteAtlas(icon);
  // A dropped request gives no sign, so things settle first; a request wrongly queued would then
  // show up as a callback, a queue entry or a download.
  Quiet();
  EXPECT_EQ(noBundle.calls, 0);
  EXPECT_EQ(loader->QueueCount(), 0u);
  EXPECT_EQ(Downloads("fx"), 0u);
}

TEST_F(LoaderRequests, FaultyCallbackIsReportedAndTheOthersStillGetTheirObjects) {
  Register("fx", EffectBundle());
  std::vector<ObjectResult> results(3);
  RequestObject(results[0], "fx", "Spark");
  // Stands in the middle of three requests for the same object, so an exception that got out of
  // the loop would rob the third of its answer.
  RCManagerAsync::LoadGameObjectAsset("fx", "Effect/", "Spark", [&](engine::GameObject*, const std::shared_ptr<AsyncData>&) {
    // Counted before the throw, otherwise the sum waited for below would never reach 3.
    ++results[1].calls;
    throw std::runtime_error("callback broke");
  });
  RequestObject(results[2], "fx", "Spark");
  ASSERT_TRUE(Until([&] { return results[0].calls + results[1].calls + results[2].calls == 3; }));
  EXPECT_TRUE(results[0].object);
  EXPECT_TRUE(results[2].object);
  EXPECT_TRUE(reports.Contains("callback broke"));
}

// ---- sprite atlases ----

class LoaderAtlas : public LoaderFixture {
 protected:
  // Makes a request for one icon on an image of its own. The counter is held by reference, so it
  // must outlive the request.
  std::shared_ptr<SpriteAtlasLoaderData> Icon(std::uint32_t index, int& calls) {
    engine::GameObject* holder = engine::GameObject::Create("Icon");
    engine::Image* image = holder->AddComponent<engine::Image>();
    // Starts fully transparent, so that an alpha of 1 after the answer can only come from the
    // loader.
    image->SetColor(engine::Color(1, 1, 1, 0));
    auto request = std::make_shared<SpriteAtlasLoaderData>();
    request->FillItem(7, index, 2);
    request->Image = engine::Ref<engine::Image>(image);
    request->IsAlpha = true;
    request->Callback = [&calls] { ++calls; };
    return request;
  }
  // Gives the name of the sprite on show, or "(none)", so a failed comparison prints something
  // readable instead of following a null pointer.
  static std::string SpriteOf(const SpriteAtlasLoaderData& request) {
    const auto& sprite = request.Image->GetSprite();
    return sprite ? sprite->Name() : "(none)";
  }
};

TEST_F(LoaderAtlas, IconsComeFromTheAtlasAndAMissingOneShowsTheErrorSprite) {
  Register("icon_item_v2_7", IconBundle());
  int calls = 0;
  auto present = Icon(1, calls);
  // Index 9 has no sprite in the atlas. The request is still answered and its callback still runs.
  auto missing = Icon(9, calls);
  AssetLoader::LoadSpriteAtlas(present);
  AssetLoader::LoadSpriteAtlas(missing);
  ASSERT_TRUE(Until([&] { return calls == 2; }));
  EXPECT_EQ(SpriteOf(*present), "Item_7_1");
  EXPECT_EQ(missing->Image->GetSprite(), errorSprite);
  EXPECT_EQ(missing->Image->GetColor().a, 1.0f) << "IsAlpha makes the icon visible";
  // The loader keeps the atlas itself, which is why later icons need neither the bundle nor
  // another download.
  EXPECT_NE(loader->GetSpriteAtlas("icon_item_v2_7"), nullptr);
  EXPECT_FALSE(AssetManager::HasAssetBundle("icon_item_v2_7")) << "the atlas is taken, the bundle let go";

  auto later = Icon(0, calls);
  AssetLoader::LoadSpriteAtlas(later);
  // No frame is pumped in between, so the third answer came inside LoadSpriteAtlas.
  EXPECT_EQ(calls, 3) << "a cached atlas answers within the call";
  EXPECT_EQ(SpriteOf(*later), "Item_7_0");
  EXPECT_EQ(Downloads("icon_item_v2_7"), 1u);
}

TEST_F(LoaderAtlas, IconRequestedWhileItsAtlasLoadsIsAnsweredWhenItArrives) {
  // Stores an opened bundle directly, so the download step is skipped and only the atlas load
  // itself can be under way when the second icon is asked for.
  AssetManager::AddAssetBundle("icon_item_v2_7", testkit::BundleBuilder("icon_item_v2_7")
                                                     .Atlas("Atlas_7", "Icons7", {"Item_7_0", "Item_7_1"})
                                                     .Open());
  int calls = 0;
  auto first = Icon(0, calls);
  auto second = Icon(1, calls);
  AssetLoader::LoadSpriteAtlas(first);   // starts the atlas load on the stored bundle
  AssetLoader::LoadSpriteAtlas(second);  // arrives while it runs
  // Having the bundle stored is not enough for an answer within the call; that takes an atlas
  // which is already loaded.
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(Until([&] { return calls == 2; }));
  EXPECT_EQ(SpriteOf(*first), "Item_7_0");
  EXPECT_EQ(SpriteOf(*second), "Item_7_1");
}

// ---- the other kinds ----

TEST_F(LoaderRequests, SpritesMaterialsSoundsAndVideosReachTheirRequests) {
  AssetManager::AddAssetBundle("ui", testkit::BundleBuilder("ui")
                                         .Texture("T", 2, 2)
                                         .Sprite("Coin", "T")
                                         .Material("Glow", "Unlit/Color", "T")
                                         .Audio("Click", 100)
                                         .Video("Intro", {1, 2, 3})
                                         .Open());
  engine::GameObject* holder = engine::GameObject::Create("Display");
  engine::Image* image = holder->AddComponent<engine::Image>();
  engine::SpriteDisplay* display = holder->AddComponent<engine::SpriteDisplay>();

  std::vector<std::string> seen;
  auto sprite = std::make_shared<SpriteLoaderData>();
  sprite->BundleId = "ui";
  sprite->Asset = "Coin";
  // Two displays on one request: both get the sprite, and the callback runs once for each.
  sprite->Image = engine::Ref<engine::Image>(image);
  sprite->SpriteRenderer = engine::Ref<engine::SpriteDisplay>(display);
  // The parameter is a std::any, and any_cast matches the exact type. A bare literal would be
  // stored as const char*, and the cast to std::string in the callback would throw.
  sprite->Param = std::string("coin-param");
  sprite->Callback = [&seen](const std::any& param) { seen.push_back("sprite " + std::any_cast<std::string>(param)); };
  AssetLoader::LoadSprite(sprite);

  auto material = std::make_shared<MaterialLoaderData>();
  material->BundleId = "ui";
  material->Asset = "Glow";
  material->Image = engine::Ref<engine::Image>(image);
  material->Callback = [&seen] { seen.push_back("material"); };
  AssetLoader::LoadMaterial(material);

  auto video = std::make_shared<VideoClipLoaderData>();
  video->BundleId = "ui";
  video->Asset = "Intro";
  video->Callback = [&seen](std::shared_ptr<engine::VideoClip> clip) {
    seen.push_back(std::string("video ") + (clip ? clip->Name() : "none"));
  };
  AssetLoader::LoadVideoClip(video);

  // Four answers from three requests: two for the sprite, one for the material and one for the
  // video.
  ASSERT_TRUE(Until([&] { return seen.size() == 4; }));
  // The kinds load independently of one another, so only the set of answers is compared, not their
  // order.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"material", "sprite coin-param", "sprite coin-param", "video Intro"}))
      << "a request with two displays calls back for each";
  EXPECT_EQ(image->GetSprite()->Name(), "Coin");
  EXPECT_EQ(display->GetSprite()->Name(), "Coin");
  // The loaded material is also left on the request record, where the callback's owner can pick it
  // up, as this callback takes no arguments.
  ASSERT_NE(material->Material, nullptr);
  EXPECT_EQ(material->Material->Shader(), "Unlit/Color");

  // A sprite the bundle lacks clears the display and still calls back.
  seen.clear();
  sprite->Asset = "Nope";
  // With one display left, one callback is expected. The image still shows Coin from the first
  // round, so the null sprite below proves that it was cleared.
  sprite->SpriteRenderer = nullptr;
  AssetLoader::LoadSprite(sprite);
  ASSERT_TRUE(Until([&] { return seen.size() == 1; }));
  EXPECT_EQ(image->GetSprite(), nullptr);
}

// ---- placing objects ----

struct PlacementCase {
  // A scale asked for, whether it multiplies or replaces, and the scale that an object starting at
  // (1, 2, 3) should end with.
  const char* what;
  glm::vec3 scale;
  bool multiply;
  glm::vec3 expected;
};

// A zero in any component switches the whole scale off, not just that component: (2, 2, 0) leaves
// (1, 2, 3) untouched. Otherwise (2, 2, 2) gives (2, 4, 6) when multiplied and (2, 2, 2) when it
// replaces.
TEST(LoaderPlacement, ScaleIsAppliedOnlyWhenAllThreeComponentsAreSet) {
  testkit::TestEngine engine;
  const std::vector<PlacementCase> cases = {
      {"a zero component keeps the template's scale", {2, 2, 0}, false, {1, 2, 3}},
      {"multiplied", {2, 2, 2}, true, {2, 4, 6}},
      {"replaced", {2, 2, 2}, false, {2, 2, 2}},
      {"zero multiplied keeps it too", {0, 5, 5}, true, {1, 2, 3}},
  };
  for (const PlacementCase& c : cases) {
    engine::GameObject* object = engine::GameObject::Create("Scaled");
    // Three different values, so a mixed-up component or a uniform scale would show.
    object->GetTransform()->SetLocalScale({1, 2, 3});
    auto data = std::make_shared<AsyncData>();
    data->Scale = c.scale;
    data->ScaleMultiply = c.multiply;
    AssetLoader::SetGameObjectParameter(object, data);
    const glm::vec3 scale = object->GetTransform()->LocalScale();
    EXPECT_EQ(scale, c.expected) << c.what;
  }
}

TEST(LoaderPlacement, ParentBecomesTheParentUnlessTheObjectFollowsIt) {
  testkit::TestEngine engine;
  engine::GameObject* parent = engine::GameObject::Create("Unit");
  parent->GetTransform()->SetPosition({10, 0, 10});

  engine::GameObject* child = engine::GameObject::Create("Child");
  // glm::quat takes w first, so (1, 0, 0, 0) is the identity rotation.
  auto data = std::make_shared<AsyncData>(glm::vec3(0, 1, 0), glm::quat(1, 0, 0, 0));
  data->Parent = engine::Ref<engine::Transform>(parent->GetTransform());
  AssetLoader::SetGameObjectParameter(child, data);
  EXPECT_EQ(child->GetTransform()->Parent(), parent->GetTransform());
  // Were the position taken as a world position, the local one would be (-10, 1, -10).
  EXPECT_EQ(child->GetTransform()->LocalPosition(), glm::vec3(0, 1, 0)) << "the position is an offset from the parent";

  engine::GameObject* follower = engine::GameObject::Create("Follower");
  // Changes the record used for the child. The parent is still set but now serves as the target to
  // follow, so the object stays at the top level.
  data->Follow = true;
  AssetLoader::SetGameObjectParameter(follower, data);
  EXPECT_EQ(follower->GetTransform()->Parent(), nullptr);
  ASSERT_NE(follower->GetComponent<Follow>(), nullptr);
  EXPECT_TRUE(follower->GetComponent<Follow>()->Following());
  // The follower sits exactly on its target: the (0, 1, 0) that was an offset for the child is not
  // added here.
  EXPECT_EQ(follower->GetTransform()->Position(), glm::vec3(10, 0, 10)) << "the first step runs at once";

  // Pooled objects pass through this method each time they are handed out, so a Follow added every
  // time would pile up.
  AssetLoader::SetGameObjectParameter(follower, data);
  EXPECT_EQ(follower->GetComponents<Follow>().size(), 1u) << "a second load reuses the component";
}

// Follows one pooled object through its life with a target: it moves along each frame, then
// returns to its pool by itself when the target goes.
TEST(FollowComponent, KeepsOnItsTargetAndGoesBackToThePoolWhenTheTargetLeaves) {
  testkit::TestEngine engine;
  engine::GameObject* unit = engine::GameObject::Create("Unit");
  PoolManager::CreatePool("fx", "Effect/Aura", PoolTemplate(engine::Template::Parse("Aura", R"({"name": "Aura"})")), 0,
                          -1);
  engine::GameObject* aura = PoolManager::Spawn("Effect/Aura");
  ASSERT_NE(aura, nullptr);
  Follow* follow = aura->AddComponent<Follow>();
  // Set before SetFollowing, so that the target's rotation is left out from the first step on.
  follow->Rotate = false;
  follow->SetFollowing(unit->GetTransform());

  // Moves and turns the target in one go, so a single frame shows both that the position is
  // followed and that the rotation is not.
  unit->GetTransform()->SetPositionAndRotation({4, 0, 5}, glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0)));
  engine.pump.Frame();
  EXPECT_EQ(aura->GetTransform()->Position(), glm::vec3(4, 0, 5));
  EXPECT_NEAR(aura->GetTransform()->EulerAngles().y, 0, 1e-3) << "Rotate off keeps its own rotation";

  // The target is only switched off, not destroyed, and that already counts as leaving.
  unit->SetActive(false);
  engine.pump.Frame();
  EXPECT_FALSE(aura->ActiveSelf());
  EXPECT_EQ(PoolManager::Exist("Effect/Aura")->FreeCount(), 1u) << "given back to its pool";
  // The pool may hand this object to another user, so an old target left in place would pull it to
  // the wrong unit.
  EXPECT_FALSE(follow->Following()) << "a pooled object gets its target anew";
  EXPECT_FALSE(follow->ToFollow);
}

}  // namespace
