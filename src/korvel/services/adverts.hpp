#pragma once
// Rewarded and interstitial adverts: the scene component that starts the advertising service,
// shows adverts on request and turns a rewarded video's outcome into one global event.

#include <string>
#include <string_view>

#include "korvel/devices/adverts/advert_service.hpp"
#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"

namespace korvel::services {

inline constexpr std::string_view kAdsRewardFinished = "ADS / REWARD FINISHED";
inline constexpr std::string_view kAdsRewardClose = "ADS / REWARD CLOSE";
inline constexpr std::string_view kAdsRewardFail = "ADS / REWARD FAIL";
inline constexpr int kAdsTypes = devices::kAdInterstitial | devices::kAdRewardedVideo;  // 131

class AdsStart final : public engine::Component, public devices::RewardedVideoListener {
 public:
  std::string andoidIdAD;
  std::string iosIdAD;  // the other platform's key; not used here
  std::string adsID;
  std::string rewardedLabel;
  bool videoFinished = false;

  AdsStart() { useHooks(engine::kHookUpdate); }

  void showInterstitial();
  void showRewardedVideo();

  void start() override;
  void update() override;
  void onDestroy() override;

  void onRewardedVideoLoaded(bool precache) override;
  void onRewardedVideoFailedToLoad() override;
  void onRewardedVideoShowFailed() override;
  void onRewardedVideoShown() override;
  void onRewardedVideoClosed(bool finished) override;
  void onRewardedVideoFinished(double amount, const std::string& name) override;
  void onRewardedVideoExpired() override;
  void onRewardedVideoClicked() override;

  static void describe(engine::ComponentBuilder<AdsStart>& b);

 private:
  void broadcast(std::string_view event);
};

}  // namespace korvel::services
