#include "korvel/services/adverts.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/services/registration.hpp"

namespace korvel::services {

using devices::AdvertService;
using devices::kAdInterstitial;
using devices::kAdRewardedVideo;

void AdsStart::start() {
  adsID = andoidIdAD;
  auto& ads = AdvertService::of(world());
  ads.initialize(adsID, kAdsTypes, true);
  ads.setRewardedVideoListener(this);
}

void AdsStart::onDestroy() {
  auto* ads = world().findState<AdvertService>();
  if (ads && ads->rewardedVideoListener() == this) ads->setRewardedVideoListener(nullptr);
}

void AdsStart::showInterstitial() {
  auto& ads = AdvertService::of(world());
  // A precache is kept for later: ask for a full advert instead of showing it.
  if (ads.isLoaded(kAdInterstitial) && !ads.isPrecache(kAdInterstitial)) ads.show(kAdInterstitial);
  else ads.cache(kAdInterstitial);
}

void AdsStart::showRewardedVideo() {
  auto& ads = AdvertService::of(world());
  if (ads.isLoaded(kAdRewardedVideo)) ads.show(kAdRewardedVideo);
  else broadcast(kAdsRewardFail);
}

void AdsStart::update() {
  // The reward is granted from the frame step only, so a finished and a finished-closed
  // callback of the same video give one event. The flag clears after the event: a machine
  // reading it while it handles the event sees it set.
  if (!videoFinished) return;
  std::weak_ptr<engine::Object> self = weak_from_this();  // the broadcast may destroy the component
  broadcast(kAdsRewardFinished);
  if (!self.expired()) videoFinished = false;
}

void AdsStart::broadcast(std::string_view event) {
  auto& fsms = fsm::FsmSystem::of(world());
  fsms.broadcast(fsms.events.intern(event));
}

void AdsStart::onRewardedVideoLoaded(bool) {
  rewardedLabel = "SHOW REWARDED";
  world().log.info("Ads. Video loaded");
}

void AdsStart::onRewardedVideoFailedToLoad() {
  auto& world = this->world();  // the broadcast may destroy this component's object
  broadcast(kAdsRewardFail);
  world.log.info("Ads. Video failed");
}

void AdsStart::onRewardedVideoShowFailed() {
  auto& world = this->world();
  broadcast(kAdsRewardFail);
  world.log.info("Ads. RewardedVideo show failed");
}

void AdsStart::onRewardedVideoShown() {
  rewardedLabel = "Loading";
  world().log.info("Ads. Video shown");
}

void AdsStart::onRewardedVideoClosed(bool finished) {
  auto& world = this->world();
  if (finished) videoFinished = true;
  else broadcast(kAdsRewardClose);
  world.log.info("Ads. Video closed");
}

void AdsStart::onRewardedVideoFinished(double, const std::string&) { videoFinished = true; }

void AdsStart::onRewardedVideoExpired() { broadcast(kAdsRewardFail); }

void AdsStart::onRewardedVideoClicked() {}

void AdsStart::describe(engine::ComponentBuilder<AdsStart>& b) {
  b.field("andoidIdAD", &AdsStart::andoidIdAD);
  b.field("iosIdAD", &AdsStart::iosIdAD);
  b.field("adsID", &AdsStart::adsID);
  b.field("rewardedLabel", &AdsStart::rewardedLabel);
  b.field("videoFinished", &AdsStart::videoFinished);
  b.method("showInterstitial", &AdsStart::showInterstitial);
  b.method("showRewardedVideo", &AdsStart::showRewardedVideo);
}

void registerAdverts(fsm::Catalogue& c) { c.component<AdsStart>(); }

}  // namespace korvel::services
