/*
 * Simulates an advert network from a script. Each of the two advert types has a slot with a
 * status, a list of load outcomes and a generation number; loading and showing change the slot at
 * once and queue their results, which beginFrame() delivers. Rewarded-video events reach the
 * listener from there, either as the result of a load or show or as a scripted happening at a set
 * moment. The generation links a queued load result to the load that asked for it, so results
 * overtaken by a show or happening are ignored. A scene component at the end reads the script from
 * JSON and hands it to the service.
 */
#include "korvel/devices/adverts/advert_service.hpp"

#include <nlohmann/json.hpp>

namespace korvel::devices {

// Replaces the outcomes but leaves each slot's status and generation alone, so an advert that is
// already loaded stays loaded.
void AdvertService::configure(AdvertScript script) {
  script_ = std::move(script);
  interstitial_.loads = Outcomes<AdLoad>(script_.interstitialLoads);
  rewarded_.loads = Outcomes<AdLoad>(script_.rewardedLoads);
  shows_ = Outcomes<RewardedShow>(script_.rewardedShows);
  happenings_.set(script_.happenings);
}

// Expects exactly one type. A mask combining both matches neither and gives null, which callers
// treat as not loaded or nothing to do.
AdvertService::Slot* AdvertService::slot(int type) {
  return type == kAdInterstitial ? &interstitial_ : type == kAdRewardedVideo ? &rewarded_ : nullptr;
}
const AdvertService::Slot* AdvertService::slot(int type) const {
  return const_cast<AdvertService*>(this)->slot(type);
}

void AdvertService::initialize(const std::string& appKey, int types, bool consent) {
  initialized_ = true;
  appKey_ = appKey;
  types_ = types;
  consent_ = consent;
  if (!script_.autoCache) return;
  // `types` is a bit mask, and a type counts as enabled only if all of its bits are set.
  for (int type : {kAdInterstitial, kAdRewardedVideo})
    if ((types & type) == type) startLoad(type);
}

bool AdvertService::isLoaded(int type) const {
  auto* s = slot(type);
  return s && (s->status == Status::Loaded || s->status == Status::Precache);
}

bool AdvertService::isPrecache(int type) const {
  auto* s = slot(type);
  return s && s->status == Status::Precache;
}

void AdvertService::cache(int type) {
  // Recorded even when the request starts no load.
  cacheRequests_.push_back(type);
  auto* s = slot(type);
  // A precache may be replaced by a full advert; a ready one or a load under way stays.
  if (s && (s->status == Status::None || s->status == Status::Precache)) startLoad(type);
}

void AdvertService::startLoad(int type) {
  auto* s = slot(type);
  if (!s || !initialized_ || (types_ & type) != type) return;
  // Once past the checks, each load uses up one scripted outcome, Never included; with none
  // scripted it succeeds.
  const AdLoad outcome = s->loads.empty() ? AdLoad::Loaded : s->loads.next();
  s->status = Status::Loading;
  // Suppose this load gets generation 1 and an Expired happening raises it to 2 before delivery:
  // the callback then finds 2 instead of 1 and leaves the slot as it is.
  const unsigned generation = ++s->generation;
  // The slot stays Loading, so cache() will not start another load until a happening changes the
  // status.
  if (outcome == AdLoad::Never) return;
  deliveries_.later([this, type, outcome, generation] {
    auto* s = slot(type);
    if (s->generation != generation) return;
    if (outcome == AdLoad::Failed) {
      s->status = Status::None;
      // Only rewarded video has a listener call for this; a failed interstitial just becomes empty
      // again.
      if (type == kAdRewardedVideo) rewarded(RewardedCallback::FailedToLoad);
      return;
    }
    s->status = outcome == AdLoad::Precache ? Status::Precache : Status::Loaded;
    // The listener is called directly because the status is already set; rewarded() would set it
    // again and raise the generation.
    if (type == kAdRewardedVideo && listener_) listener_->onRewardedVideoLoaded(outcome == AdLoad::Precache);
  });
}

bool AdvertService::show(int type) {
  auto* s = slot(type);
  if (!s || !isLoaded(type)) return false;
  shown_.push_back({type, world_.time.frameCount});
  // The advert is used up as soon as it is shown, before any callback runs, so a second show()
  // fails until another load completes.
  s->status = Status::None;
  ++s->generation;
  if (type == kAdRewardedVideo) {
    const RewardedShow how = shows_.empty() ? RewardedShow::Watched : shows_.next();
    deliveries_.later([this, how] {
      // After Shown, Watched sends Finished and then ClosedFinished, the two "Only" outcomes send
      // just one of these, and ClosedEarly sends Closed. ShowFailed is sent alone, without Shown.
      if (how == RewardedShow::ShowFailed) return rewarded(RewardedCallback::ShowFailed);
      rewarded(RewardedCallback::Shown);
      if (how == RewardedShow::Watched || how == RewardedShow::WatchedFinishedOnly) rewarded(RewardedCallback::Finished);
      if (how == RewardedShow::Watched || how == RewardedShow::WatchedClosedOnly) rewarded(RewardedCallback::ClosedFinished);
      if (how == RewardedShow::ClosedEarly) rewarded(RewardedCallback::Closed);
    });
  }
  // Comes after the slot was emptied and the show's callbacks were queued, so the next load does
  // not overwrite the state of the advert just shown.
  if (script_.autoCache) startLoad(type);
  return true;
}

// Works in two steps: the slot is updated first, with or without a listener, and then the listener
// is told. It therefore already sees the new state if it calls isLoaded() from its callback.
void AdvertService::rewarded(RewardedCallback callback) {
  switch (callback) {
    case RewardedCallback::Loaded:
    case RewardedCallback::PrecacheLoaded:
      rewarded_.status = callback == RewardedCallback::Loaded ? Status::Loaded : Status::Precache;
      // Makes a load still under way stale, so its result cannot replace the state set here.
      ++rewarded_.generation;
      break;
    case RewardedCallback::Expired:
      rewarded_.status = Status::None;
      ++rewarded_.generation;
      break;
    default:
      break;
  }
  if (!listener_) return;
  switch (callback) {
    case RewardedCallback::Loaded: return listener_->onRewardedVideoLoaded(false);
    case RewardedCallback::PrecacheLoaded: return listener_->onRewardedVideoLoaded(true);
    case RewardedCallback::FailedToLoad: return listener_->onRewardedVideoFailedToLoad();
    case RewardedCallback::ShowFailed: return listener_->onRewardedVideoShowFailed();
    case RewardedCallback::Shown: return listener_->onRewardedVideoShown();
    case RewardedCallback::Closed: return listener_->onRewardedVideoClosed(false);
    case RewardedCallback::ClosedFinished: return listener_->onRewardedVideoClosed(true);
    case RewardedCallback::Finished: return listener_->onRewardedVideoFinished(script_.rewardAmount, script_.rewardName);
    case RewardedCallback::Expired: return listener_->onRewardedVideoExpired();
    case RewardedCallback::Clicked: return listener_->onRewardedVideoClicked();
  }
}

void AdvertService::beginFrame() {
  // Queued results go first, so a happening due in the same frame acts on the slot as they left
  // it.
  deliveries_.run();
  if (!happenings_.empty()) happenings_.runDue(world_, [this](RewardedCallback c) { rewarded(c); });
}

// ---- the scene's script ----

namespace {

using nlohmann::json;

// Accepts a single outcome or a list of them.
std::vector<AdLoad> loadsOf(const json& j, engine::LoadContext& ctx) {
  return config::oneOrList<AdLoad>(j, ctx, [&](const json& v) {
    return static_cast<AdLoad>(config::enumValue(engine::enumInfo<AdLoad>(), v, ctx, "load outcome"));
  });
}

}  // namespace

void AdvertNetwork::awake() { AdvertService::of(world()).configure(script); }

void AdvertNetwork::describe(engine::ComponentBuilder<AdvertNetwork>& b) {
  b.copies(&AdvertNetwork::script);
  b.load(
      [](AdvertNetwork& a, const json& j, engine::LoadContext& ctx) {
        auto& s = a.script;
        // Each key is optional, and a missing one leaves the script's value unchanged.
        if (auto it = j.find("interstitial"); it != j.end()) {
          auto _ = ctx.at("interstitial");
          config::checkKeys(*it, {"loads"}, ctx, "the interstitial script");
          if (it->contains("loads")) {
            auto __ = ctx.at("loads");
            s.interstitialLoads = loadsOf((*it)["loads"], ctx);
          }
        }
        if (auto it = j.find("rewarded"); it != j.end()) {
          auto _ = ctx.at("rewarded");
          config::checkKeys(*it, {"loads", "shows"}, ctx, "the rewarded-video script");
          if (it->contains("loads")) {
            auto __ = ctx.at("loads");
            s.rewardedLoads = loadsOf((*it)["loads"], ctx);
          }
          if (it->contains("shows")) {
            auto __ = ctx.at("shows");
            s.rewardedShows = config::oneOrList<RewardedShow>((*it)["shows"], ctx, [&](const json& v) {
              return static_cast<RewardedShow>(config::enumValue(engine::enumInfo<RewardedShow>(), v, ctx, "show outcome"));
            });
          }
        }
        if (auto it = j.find("reward"); it != j.end()) {
          auto _ = ctx.at("reward");
          config::checkKeys(*it, {"amount", "name"}, ctx, "the reward");
          if (it->contains("amount")) {
            auto __ = ctx.at("amount");
            s.rewardAmount = config::number((*it)["amount"], ctx);
          }
          if (it->contains("name")) {
            auto __ = ctx.at("name");
            s.rewardName = config::text((*it)["name"], ctx);
          }
        }
        if (auto it = j.find("autoCache"); it != j.end()) {
          auto _ = ctx.at("autoCache");
          s.autoCache = config::flag(*it, ctx);
        }
        if (auto it = j.find("happenings"); it != j.end()) {
          auto _ = ctx.at("happenings");
          if (!it->is_array()) ctx.fail("the happenings are a list");
          // A list in the document replaces the earlier happenings instead of adding to them.
          s.happenings.clear();
          for (std::size_t i = 0; i < it->size(); ++i) {
            auto __ = ctx.at(i);
            const auto& h = (*it)[i];
            config::checkKeys(h, {"frame", "time", "callback"}, ctx, "a happening");
            if (!h.contains("callback")) ctx.fail("a happening names its callback");
            // Read before the location moves to "callback", so an error in the frame or time is
            // placed at the happening itself.
            const auto m = config::moment(h, ctx);
            auto ___ = ctx.at("callback");
            s.happenings.emplace_back(
                m, static_cast<RewardedCallback>(
                       config::enumValue(engine::enumInfo<RewardedCallback>(), h["callback"], ctx, "callback")));
          }
        }
      },
      {"interstitial", "rewarded", "reward", "autoCache", "happenings"});
}

}  // namespace korvel::devices
