/*
 * Answers review requests and launches with scripted codes and records each call with its frame. A
 * call draws its code at once but queues the callback, which beginFrame runs later. ReviewStore
 * reads the codes from the scene document and hands them over in awake; until then both lists hold
 * a single NoError.
 */
#include "korvel/devices/review/review_service.hpp"

#include <nlohmann/json.hpp>

namespace korvel::devices {

// New Outcomes objects start again from their first code. Entries already recorded and answers
// already queued are left as they are.
void ReviewService::configure(ReviewScript script) {
  requestCodes_ = Outcomes<ReviewErrorCode>(std::move(script.requests));
  launchCodes_ = Outcomes<ReviewErrorCode>(std::move(script.launches));
}

void ReviewService::requestReviewFlow(std::function<void(ReviewErrorCode, std::shared_ptr<ReviewInfo>)> done) {
  const auto code = requestCodes_.next();
  requests_.push_back({code, world_.time.frameCount});
  // Taken now, because further requests may have lengthened the list by the time the answer runs.
  // The first request gets 1.
  const int n = static_cast<int>(requests_.size());
  deliveries_.later([code, n, done = std::move(done)] {
    // Any code but NoError comes with a null pointer, and passing that on to launchReviewFlow
    // gives ErrorLaunchingFlow.
    done(code, code == ReviewErrorCode::NoError ? std::make_shared<ReviewInfo>(ReviewInfo{n}) : nullptr);
  });
}

// A launch with null info uses up no scripted code. With launches PlayStoreNotFound and NoError, a
// null launch followed by a proper one gives ErrorLaunchingFlow and then PlayStoreNotFound.
void ReviewService::launchReviewFlow(std::shared_ptr<ReviewInfo> info, std::function<void(ReviewErrorCode)> done) {
  // Launching without the information of a successful request cannot start the flow.
  const auto code = info ? launchCodes_.next() : ReviewErrorCode::ErrorLaunchingFlow;
  launches_.push_back({code, world_.time.frameCount});
  deliveries_.later([code, done = std::move(done)] { done(code); });
}

void ReviewStore::describe(engine::ComponentBuilder<ReviewStore>& b) {
  b.copies(&ReviewStore::script);
  b.load(
      [](ReviewStore& r, const nlohmann::json& j, engine::LoadContext& ctx) {
        // An absent key leaves the list untouched, so the default single NoError stays in force.
        auto codes = [&](const char* key, std::vector<ReviewErrorCode>& out) {
          auto it = j.find(key);
          if (it == j.end()) return;
          auto _ = ctx.at(key);
          out = config::oneOrList<ReviewErrorCode>(*it, ctx, [&](const nlohmann::json& v) {
            return static_cast<ReviewErrorCode>(
                config::enumValue(engine::enumInfo<ReviewErrorCode>(), v, ctx, "review error code"));
          });
        };
        codes("request", r.script.requests);
        codes("launch", r.script.launches);
      },
      {"request", "launch"});
}

}  // namespace korvel::devices
