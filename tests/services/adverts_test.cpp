// The advert component on the scripted advertising service: what each callback does, and that a
// watched video is rewarded exactly once, from the frame step.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "korvel/devices/adverts/advert_service.hpp"
#include "korvel/services/adverts.hpp"
#include "services/services_support.hpp"

namespace korvel::services {
namespace {

using nlohmann::json;
using test::Phone;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The listener object subscribes to exactly these names. An event missing here would leave no
// "heard" line, so the expectations below could not notice it.
const std::vector<std::string> kEvents = {"ADS / REWARD FINISHED", "ADS / REWARD CLOSE", "ADS / REWARD FAIL"};

// Builds the shared scene: an object "Ads" carrying AdsStart and the scripted network, next to a
// listener that logs the reward events. The parameter is a copy, so adding the type leaves the
// caller's script alone. An empty script means that loads succeed by themselves. The label "none
// yet" is a marker: as long as a test reads it back, no callback has touched the label.
json adsScene(json network) {
  network["type"] = "AdvertNetwork";
  json ads = {{"name", "Ads"},
              {"components", json::array({{{"type", "AdsStart"}, {"andoidIdAD", "key-android"}, {"iosIdAD", "key-ios"},
                                           {"rewardedLabel", "none yet"}},
                                          network})}};
  return test::device(json::array({ads, test::listener(kEvents)}));
}

// Keeps the lines that start with "info: heard " or "info: Ads." and cuts off the six characters
// of "info: ". So "info: heard ADS / REWARD FAIL" becomes "heard ADS / REWARD FAIL", while an
// "error: " line is dropped. Order is kept, and the tests rely on it to compare callbacks with
// events.
std::vector<std::string> heard(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines)
    if (l.rfind("info: heard ", 0) == 0 || l.rfind("info: Ads.", 0) == 0) out.push_back(l.substr(6));
  return out;
}

// Both platform keys are in the scene and the Android one must win. The two steps are checked
// apart because the start happens in the first frame and the load callback arrives only in the
// second.
TEST(AdsStart, StartsTheServiceWithTheAndroidKeyForBothTypes) {
  Phone p(adsScene(json::object()));
  p.step();
  auto& ads = p.component<AdsStart>("Ads");
  auto& service = devices::AdvertService::of(p.world);
  EXPECT_EQ(ads.adsID, "key-android");
  EXPECT_TRUE(service.initialized());
  EXPECT_EQ(service.appKey(), "key-android");
  EXPECT_EQ(service.initializedTypes(), 131);
  EXPECT_TRUE(service.consent());
  EXPECT_EQ(service.rewardedVideoListener(), &ads);
  EXPECT_EQ(ads.rewardedLabel, "none yet");  // nothing loaded inside the start
  p.step();
  EXPECT_EQ(ads.rewardedLabel, "SHOW REWARDED");
  EXPECT_THAT(heard(p.lines()), ElementsAre("Ads. Video loaded"));
}

TEST(AdsStart, ARewardedVideoRequestedBeforeOneLoadedFailsAtOnce) {
  Phone p(adsScene(json::object()));
  p.step();  // started; the load answers next frame
  // The failure is raised inside this call: no frame is stepped before the check, and the request
  // never reaches the service's list of shown adverts.
  p.component<AdsStart>("Ads").showRewardedVideo();
  EXPECT_THAT(heard(p.lines()), ElementsAre("heard ADS / REWARD FAIL"));
  EXPECT_THAT(devices::AdvertService::of(p.world).shown(), IsEmpty());
}

// Runs each scripted outcome on a fresh device. The first two frames start the service and load a
// video, the show is requested, and three more frames deliver its callbacks. Comparing the whole
// list proves that exactly one reward event comes out, even when the outcome brings both a
// finished and a closed callback.
TEST(AdsStart, EachWayOfWatchingEndsInItsOneEvent) {
  struct Case {
    std::string show;
    std::vector<std::string> after;
  };
  // The position of the event matters. CLOSE and FAIL stand before the log line of their own
  // callback, so they are raised inside it. FINISHED stands last, even after the next load's line,
  // because it waits for the component's frame step.
  const std::vector<Case> cases = {
      // The next video loads as soon as one is shown, so its line follows the show's callbacks.
      {"Watched", {"Ads. Video shown", "Ads. Video closed", "Ads. Video loaded", "heard ADS / REWARD FINISHED"}},
      {"WatchedFinishedOnly", {"Ads. Video shown", "Ads. Video loaded", "heard ADS / REWARD FINISHED"}},
      {"WatchedClosedOnly", {"Ads. Video shown", "Ads. Video closed", "Ads. Video loaded", "heard ADS / REWARD FINISHED"}},
      {"ClosedEarly", {"Ads. Video shown", "heard ADS / REWARD CLOSE", "Ads. Video closed", "Ads. Video loaded"}},
      {"ShowFailed", {"heard ADS / REWARD FAIL", "Ads. RewardedVideo show failed", "Ads. Video loaded"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.show);
    Phone p(adsScene({{"rewarded", {{"shows", c.show}}}}));
    p.step(2);
    auto& ads = p.component<AdsStart>("Ads");
    // Marks where the show's own output begins, so that the "Ads. Video loaded" line of the first
    // load is not counted in the expected lists.
    const auto before = p.lines().size();
    ads.showRewardedVideo();
    EXPECT_EQ(p.lines().size(), before) << "nothing happens inside the call";
    p.step(3);
    EXPECT_EQ(heard(p.linesFrom(before)), c.after);
    // Must hold for the rewarded outcomes too: a flag left set would let a later frame step give
    // the reward again.
    EXPECT_FALSE(ads.videoFinished);
    EXPECT_EQ(ads.rewardedLabel, "SHOW REWARDED");  // the next one loaded
    EXPECT_EQ(devices::AdvertService::of(p.world).shown().size(), 1u);
  }
}

TEST(AdsStart, AMachineHearingTheRewardStillSeesTheFinishedFlag) {
  // The flag is cleared after the event, so a machine reading it while it handles the event
  // sees it set.
  json ads = {{"name", "Ads"},
              {"components", json::array({{{"type", "AdsStart"}, {"andoidIdAD", "key-android"}},
                                          {{"type", "AdvertNetwork"}, {"rewarded", {{"shows", "Watched"}}}}})}};
  // The machine waits for the reward event, then copies videoFinished into its variable "seen"
  // while the event is being handled. If the flag were cleared before the event, "seen" would end
  // up false.
  json reader = test::machineObject(
      json::parse(R"([{"name":"Wait","actions":[],"transitions":{"ADS / REWARD FINISHED":"Read"}},
                      {"name":"Read","actions":[{"type":"GetProperty","gameObject":{"object":"Ads"},"component":"AdsStart",
                                                 "property":"videoFinished","storeValue":{"var":"seen"}}]}])"),
      json::parse(R"([{"name":"seen","type":"bool"}])"));
  // The event comes from another object, "Ads", so it is declared global on the machine here.
  reader["components"][0]["events"] = json::parse(R"([{"name":"ADS / REWARD FINISHED","global":true}])");
  Phone p(test::device(json::array({ads, reader})));
  p.step(2);
  p.component<AdsStart>("Ads").showRewardedVideo();
  p.step(3);
  EXPECT_EQ(p.state(), "Read");
  EXPECT_EQ(*p.var("seen").as<bool>(), true);
  // Together with "seen" being true this fixes the order: set, event raised, cleared.
  EXPECT_FALSE(p.component<AdsStart>("Ads").videoFinished) << "cleared once the event is raised";
}

// A list under "shows" is used up one entry per show: the first video is closed early, the second
// is watched. The nine expected lines are one for the initial load and four for each show, so the
// early close must not leave state behind that spoils the later reward.
TEST(AdsStart, TheNextVideoLoadsAfterAShowAndIsRewardedAgain) {
  Phone p(adsScene({{"rewarded", {{"shows", json::array({"ClosedEarly", "Watched"})}}}}));
  p.step(2);
  auto& ads = p.component<AdsStart>("Ads");
  ads.showRewardedVideo();
  p.step(2);
  EXPECT_EQ(ads.rewardedLabel, "SHOW REWARDED");  // loaded again after the show
  ads.showRewardedVideo();
  p.step(2);
  EXPECT_THAT(heard(p.lines()),
              ElementsAre("Ads. Video loaded", "Ads. Video shown", "heard ADS / REWARD CLOSE", "Ads. Video closed",
                          "Ads. Video loaded", "Ads. Video shown", "Ads. Video closed", "Ads. Video loaded",
                          "heard ADS / REWARD FINISHED"));
}

// The first load fails by script, then the happenings drive the callbacks by frame number: loaded
// in frame 3, clicked in 4, expired in 5. Each single step below therefore delivers exactly one of
// them.
TEST(AdsStart, LoadFailuresAndExpiryReportFailAndClicksNothing) {
  Phone p(adsScene({{"rewarded", {{"loads", "Failed"}}},
                    {"happenings", json::array({{{"frame", 3}, {"callback", "Loaded"}},
                                                {{"frame", 4}, {"callback", "Clicked"}},
                                                {{"frame", 5}, {"callback", "Expired"}}})}}));
  p.step(2);
  // A failed load raises FAIL even though no show was asked for, and the event comes before the
  // log line.
  EXPECT_THAT(heard(p.lines()), ElementsAre("heard ADS / REWARD FAIL", "Ads. Video failed"));
  p.step();  // a video arrives by itself
  auto& ads = p.component<AdsStart>("Ads");
  EXPECT_EQ(ads.rewardedLabel, "SHOW REWARDED");
  const auto before = p.lines().size();
  p.step();  // clicked
  EXPECT_EQ(p.lines().size(), before);
  EXPECT_EQ(ads.rewardedLabel, "SHOW REWARDED");
  EXPECT_TRUE(devices::AdvertService::of(p.world).isLoaded(devices::kAdRewardedVideo));
  p.step();  // expired: gone, and the game hears of it
  EXPECT_THAT(heard(p.linesFrom(before)), ElementsAre("heard ADS / REWARD FAIL"));
  // Expiry takes the video away again, so this request fails inside the call and adds a second
  // FAIL without a frame step.
  ads.showRewardedVideo();
  EXPECT_THAT(heard(p.linesFrom(before)), ElementsAre("heard ADS / REWARD FAIL", "heard ADS / REWARD FAIL"));
}

// The first interstitial load yields only a precache, the second a full advert. Asking to show the
// precache displays nothing and sends a cache request instead.
TEST(AdsStart, AnInterstitialPrecacheIsNotShownButAFullAdvertIsAskedFor) {
  Phone p(adsScene({{"interstitial", {{"loads", json::array({"Precache", "Loaded"})}}}}));
  p.step(2);
  auto& ads = p.component<AdsStart>("Ads");
  auto& service = devices::AdvertService::of(p.world);
  ads.showInterstitial();
  EXPECT_THAT(service.shown(), IsEmpty());
  EXPECT_THAT(service.cacheRequests(), ElementsAre(devices::kAdInterstitial));
  // This frame answers the cache request with the second entry of "loads", so the next request can
  // be shown.
  p.step();
  ads.showInterstitial();
  ASSERT_EQ(service.shown().size(), 1u);
  EXPECT_EQ(service.shown()[0].type, devices::kAdInterstitial);
  // The one line left comes from the rewarded video, which loads alongside the interstitial.
  EXPECT_THAT(heard(p.lines()), ElementsAre("Ads. Video loaded"));  // interstitials report nothing
}

TEST(AdsStart, AShownVideoSetsTheLabelToLoadingUntilTheNextLoads) {
  // Without automatic caching no video loads by itself, so the happening in frame 2 supplies the
  // only one. Nothing follows the show, and the label can be caught at "Loading"; with caching on,
  // the next load would turn it back to "SHOW REWARDED".
  Phone p(adsScene({{"autoCache", false}, {"happenings", json::array({{{"frame", 2}, {"callback", "Loaded"}}})}}));
  p.step(2);
  auto& ads = p.component<AdsStart>("Ads");
  EXPECT_EQ(ads.rewardedLabel, "SHOW REWARDED");
  ads.showRewardedVideo();
  p.step();
  EXPECT_EQ(ads.rewardedLabel, "Loading");
}

// Unlike an interstitial, a rewarded precache is good enough to show, and it is handed to the
// service within the call.
TEST(AdsStart, ARewardedPrecacheIsShown) {
  Phone p(adsScene({{"rewarded", {{"loads", "Precache"}}}}));
  p.step(2);
  p.component<AdsStart>("Ads").showRewardedVideo();
  EXPECT_EQ(devices::AdvertService::of(p.world).shown().size(), 1u);
}

TEST(AdsStart, ADestroyedComponentHearsNoMoreCallbacks) {
  // The expiry is set for frame 4, one frame after the component is gone. With the component still
  // listening it would raise FAIL, which the separate listener object would log.
  Phone p(adsScene({{"happenings", json::array({{{"frame", 4}, {"callback", "Expired"}}})}}));
  p.step(2);
  p.world.destroy(*p.world.find("Ads"));
  p.step();  // gone at the end of this frame
  // The service must let go of the pointer when the component dies, or the frame 4 callback would
  // go to a destroyed object.
  EXPECT_EQ(devices::AdvertService::of(p.world).rewardedVideoListener(), nullptr);
  p.step(2);
  EXPECT_THAT(heard(p.lines()), ElementsAre("Ads. Video loaded"));
}

// The script is checked while the device is being built, so the error comes out of the Phone
// constructor, and reaching the line after it is the failure. Each expected text is part of the
// message: the path to the bad value and, in most rows, the reason. A misspelt key such as "load"
// for "loads" is refused, not ignored.
TEST(AdvertNetwork, RefusesAScriptItCannotFollow) {
  struct Case {
    json network;
    std::string where;
  };
  const std::vector<Case> cases = {
      {{{"rewarded", {{"shows", "Skipped"}}}}, "/rewarded/shows: unknown show outcome 'Skipped'"},
      {{{"rewarded", {{"loads", json::array()}}}}, "/rewarded/loads: the list is empty"},
      {{{"interstitial", {{"load", "Loaded"}}}}, "/interstitial/load: unknown key 'load'"},
      {{{"happenings", json::array({{{"frame", 0}, {"callback", "Loaded"}}})}}, "/happenings/0/frame"},
      {{{"happenings", json::array({{{"time", 1}}})}}, "/happenings/0: a happening names its callback"},
      {{{"reward", {{"amount", "ten"}}}}, "/reward/amount: expected a number"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.where);
    try {
      Phone p(adsScene(c.network));
      ADD_FAILURE() << "loaded";
    } catch (const engine::DocumentError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.where));
    }
  }
}

}  // namespace
}  // namespace korvel::services
