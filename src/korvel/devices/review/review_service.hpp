#pragma once
// The store's in-app review service: requesting the review flow (answered on a later frame
// with review information or an error code) and launching it (ended on a later frame). The
// scene's ReviewStore component scripts the codes, one per request or launch, the last repeating.

#include <functional>
#include <memory>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

KORVEL_ENUM(ReviewErrorCode, NoError, ErrorRequestingFlow, ErrorLaunchingFlow, PlayStoreNotFound)

// What a successful request hands back, to be given to the launch.
struct ReviewInfo {
  int request = 0;  // which request produced it, from 1
};

struct ReviewScript {
  std::vector<ReviewErrorCode> requests{ReviewErrorCode::NoError};
  std::vector<ReviewErrorCode> launches{ReviewErrorCode::NoError};
};

class ReviewService final : public engine::System {
 public:
  explicit ReviewService(engine::World& world) : world_(world) {}
  static ReviewService& of(engine::World& world) { return world.state<ReviewService>(); }

  void configure(ReviewScript script);

  void requestReviewFlow(std::function<void(ReviewErrorCode, std::shared_ptr<ReviewInfo>)> done);
  void launchReviewFlow(std::shared_ptr<ReviewInfo> info, std::function<void(ReviewErrorCode)> done);

  struct Entry {
    ReviewErrorCode code;
    long long frame;
  };
  const std::vector<Entry>& requests() const { return requests_; }
  const std::vector<Entry>& launches() const { return launches_; }

  void beginFrame() override { deliveries_.run(); }

 private:
  engine::World& world_;
  Outcomes<ReviewErrorCode> requestCodes_{{ReviewErrorCode::NoError}};
  Outcomes<ReviewErrorCode> launchCodes_{{ReviewErrorCode::NoError}};
  Deliveries deliveries_;
  std::vector<Entry> requests_, launches_;
};

// {"type": "ReviewStore", "request": "PlayStoreNotFound", "launch": ["NoError"]}
class ReviewStore final : public engine::Component {
 public:
  void awake() override { ReviewService::of(world()).configure(script); }
  static void describe(engine::ComponentBuilder<ReviewStore>& b);
  ReviewScript script;
};

}  // namespace korvel::devices
