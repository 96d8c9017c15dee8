#pragma once
// The device's advertising mediation service: interstitial and rewarded-video adverts that
// load, show and report through a listener. One per World; the scene scripts it with the
// AdvertNetwork component: how each load ends, how each rewarded video is watched, and
// happenings that the game does not ask for (a video expires, a click). Answers arrive on a
// later frame, never inside the call that asked.

#include <string>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

// Advert types as the service numbers them; a mask combines them.
inline constexpr int kAdInterstitial = 3;
inline constexpr int kAdRewardedVideo = 128;

// How one load ends: a ready advert, a low-priority precache, a failure, or no answer at all.
KORVEL_ENUM(AdLoad, Loaded, Precache, Failed, Never)
// How one rewarded video goes once shown. Watched sends the finished and the closed (finished)
// callbacks; the two "Only" forms send just one of them, as some networks do.
KORVEL_ENUM(RewardedShow, Watched, WatchedFinishedOnly, WatchedClosedOnly, ClosedEarly, ShowFailed)
// Rewarded-video callbacks a scene may schedule by itself.
KORVEL_ENUM(RewardedCallback, Loaded, PrecacheLoaded, FailedToLoad, ShowFailed, Shown, Closed, ClosedFinished,
            Finished, Expired, Clicked)

class RewardedVideoListener {
 public:
  virtual ~RewardedVideoListener() = default;
  virtual void onRewardedVideoLoaded(bool precache) = 0;
  virtual void onRewardedVideoFailedToLoad() = 0;
  virtual void onRewardedVideoShowFailed() = 0;
  virtual void onRewardedVideoShown() = 0;
  virtual void onRewardedVideoClosed(bool finished) = 0;
  virtual void onRewardedVideoFinished(double amount, const std::string& name) = 0;
  virtual void onRewardedVideoExpired() = 0;
  virtual void onRewardedVideoClicked() = 0;
};

struct AdvertScript {
  std::vector<AdLoad> interstitialLoads{AdLoad::Loaded};
  std::vector<AdLoad> rewardedLoads{AdLoad::Loaded};
  std::vector<RewardedShow> rewardedShows{RewardedShow::Watched};
  bool autoCache = true;  // load on initialisation and again after each show
  double rewardAmount = 1;
  std::string rewardName = "reward";
  std::vector<std::pair<Moment, RewardedCallback>> happenings;
};

class AdvertService final : public engine::System {
 public:
  explicit AdvertService(engine::World& world) : world_(world) {}
  static AdvertService& of(engine::World& world) { return world.state<AdvertService>(); }

  void configure(AdvertScript script);

  // ---- the service ----
  void initialize(const std::string& appKey, int types, bool consent);
  void setRewardedVideoListener(RewardedVideoListener* listener) { listener_ = listener; }
  RewardedVideoListener* rewardedVideoListener() const { return listener_; }
  bool isLoaded(int type) const;
  bool isPrecache(int type) const;
  void cache(int type);
  // Shows a loaded advert of the type; false (and nothing shown) when none is loaded.
  bool show(int type);

  // ---- what happened ----
  struct Shown {
    int type;
    long long frame;
  };
  bool initialized() const { return initialized_; }
  const std::string& appKey() const { return appKey_; }
  int initializedTypes() const { return types_; }
  bool consent() const { return consent_; }
  const std::vector<Shown>& shown() const { return shown_; }
  const std::vector<int>& cacheRequests() const { return cacheRequests_; }

  void beginFrame() override;

 private:
  enum class Status { None, Loading, Loaded, Precache };
  struct Slot {
    Status status = Status::None;
    Outcomes<AdLoad> loads;
    unsigned generation = 0;  // an expiry or a show drops the answer of an older load
  };
  Slot* slot(int type);
  const Slot* slot(int type) const;
  void startLoad(int type);
  void rewarded(RewardedCallback callback);

  engine::World& world_;
  AdvertScript script_;
  Slot interstitial_, rewarded_;
  Outcomes<RewardedShow> shows_;
  Schedule<RewardedCallback> happenings_;
  Deliveries deliveries_;
  RewardedVideoListener* listener_ = nullptr;
  bool initialized_ = false;
  std::string appKey_;
  int types_ = 0;
  bool consent_ = false;
  std::vector<Shown> shown_;
  std::vector<int> cacheRequests_;
};

// The scene's script of the service:
// {"type": "AdvertNetwork", "interstitial": {"loads": ["Precache", "Loaded"]},
//  "rewarded": {"loads": "Loaded", "shows": ["ClosedEarly", "Watched"]},
//  "reward": {"amount": 10, "name": "coins"}, "autoCache": true,
//  "happenings": [{"time": 2.5, "callback": "Expired"}]}
class AdvertNetwork final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<AdvertNetwork>& b);
  AdvertScript script;
};

}  // namespace korvel::devices
