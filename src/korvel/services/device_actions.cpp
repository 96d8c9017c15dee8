/*
 * Lets a state machine use device services, and hash a text, one action per job. The low-memory
 * and review actions span time: the first holds a subscription from entering the state until
 * leaving it, the second finishes from a callback, so both have to cope with a state that ends
 * before the device answers. The others do their work in onEnter and finish there.
 * registerDeviceActions enters the actions in the catalogue.
 */
#include "korvel/services/device_actions.hpp"

#include "korvel/devices/analytics/analytics_service.hpp"
#include "korvel/devices/os/os_services.hpp"
#include "korvel/devices/permissions/permission_service.hpp"
#include "korvel/devices/review/review_service.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/services/sign_in.hpp"
#include "korvel/services/registration.hpp"

namespace korvel::services {

using devices::PermissionService;

// ---- permissions ----

void GetPermissionFileRead::parameters(fsm::ParamBuilder<GetPermissionFileRead>& p) {
  p.param("succesful", &GetPermissionFileRead::succesful).tooltip("Fired when external-storage reading is granted");
  p.param("not", &GetPermissionFileRead::not_).tooltip("Fired when it is not");
}

void GetPermissionFileRead::onEnter() {
  // Reads the present grant and asks the user nothing. The request actions below finish without
  // looking at the outcome, so a machine that wants it runs this check afterwards.
  const bool granted = PermissionService::of(world()).hasUserAuthorizedPermission(kReadExternalStorage);
  fire(granted ? succesful : not_);
  finish();
}

void RequestPermissionFileRead::onEnter() {
  PermissionService::of(world()).requestUserPermission(kReadExternalStorage);
  finish();
}

void RequestPermissionLocation::onEnter() {
  PermissionService::of(world()).requestUserPermission(kAccessCoarseLocation);
  finish();
}

// ---- clipboard ----

void CopyBuferText::parameters(fsm::ParamBuilder<CopyBuferText>& p) {
  p.param("text", &CopyBuferText::text).tooltip("The text to put on the clipboard");
}

void CopyBuferText::onEnter() {
  auto& os = devices::OsServices::of(world());
  auto& editor = os.textEditor();
  editor.text = text.value();
  // Selecting comes after the text is assigned and before the copy; in another order the selection
  // would cover the editor's earlier content.
  editor.selectAll();
  os.copy();
  finish();
}

// ---- low memory ----

void LowMemory::parameters(fsm::ParamBuilder<LowMemory>& p) {
  p.param("lowEvent", &LowMemory::lowEvent).tooltip("Fired when the device runs low on memory");
}

void LowMemory::onEnter() {
  // Entering again without an exit in between would otherwise leave two handlers, and one
  // notification would fire lowEvent twice.
  unsubscribe();
  // unsubscribe() finds the service through this pointer rather than through world(), also when
  // the destructor calls it.
  subscribedIn_ = &world();
  subscription_ = devices::OsServices::of(world()).onLowMemory([this] { fire(lowEvent); });
}

void LowMemory::unsubscribe() {
  // An id of 0 means no subscription. An exit followed by destruction therefore unsubscribes once,
  // and an action that was never entered does not touch its null subscribedIn_.
  if (subscription_) devices::OsServices::of(*subscribedIn_).unsubscribeLowMemory(subscription_);
  subscription_ = 0;
}

void LowMemory::onExit() { unsubscribe(); }

LowMemory::~LowMemory() {
  // A machine destroyed while the state is active leaves no handler behind; the World's
  // services outlive its state machines.
  unsubscribe();
}

// ---- review ----

void GooglePlayReview::onEnter() {
  // The pointer marks this run; the number in it is not read. onExit() or a new entry releases it,
  // which expires the weak copies held by the callbacks of the earlier run.
  run_ = std::make_shared<int>(0);
  std::weak_ptr<int> run = run_;
  std::weak_ptr<engine::Object> machine = fsm().weak_from_this();
  auto current = [run, machine] {
    auto m = machine.lock();
    return m && m->alive() && !run.expired();
  };
  auto& review = devices::ReviewService::of(world());
  review.requestReviewFlow([this, current, &review](devices::ReviewErrorCode code, std::shared_ptr<devices::ReviewInfo> info) {
    // Tested before the first use of `this`, which may have gone with its machine; the test itself
    // uses only its own weak copies.
    if (!current()) return;
    if (code != devices::ReviewErrorCode::NoError) {
      // A refused request finishes the action as well, so the state does not wait for a review
      // that cannot be shown.
      finish();
      return;
    }
    review.launchReviewFlow(std::move(info), [this, current](devices::ReviewErrorCode) {
      // The flow's outcome is not examined; the information is dropped with the request.
      if (current()) finish();
    });
  });
}

// ---- analytics ----

void AnalyticsLogEvent::parameters(fsm::ParamBuilder<AnalyticsLogEvent>& p) {
  p.param("evLog", &AnalyticsLogEvent::evLog).tooltip("The analytics event");
  p.param("evLogNameCustom", &AnalyticsLogEvent::evLogNameCustom).tooltip("A custom event name, used when set");
  p.param("evLogDataCustom", &AnalyticsLogEvent::evLogDataCustom).tooltip("The custom event's data");
}

void AnalyticsLogEvent::onEnter() {
  auto& analytics = devices::AnalyticsService::of(world());
  const std::string custom = evLogNameCustom.value();
  // A custom name takes the place of evLog and is the only case that sends evLogDataCustom;
  // without one, the name registered for the evLog value is logged with no data.
  if (!custom.empty()) analytics.logEvent(custom, evLogDataCustom.value());
  else analytics.logEvent(std::string(engine::enumInfo<AnalyticsEventKind>().nameOf(static_cast<int>(evLog))));
  finish();
}

// ---- digest ----

void GravatarUrl::parameters(fsm::ParamBuilder<GravatarUrl>& p) {
  p.param("email", &GravatarUrl::email).tooltip("The e-mail address, hashed as it stands");
  p.param("url", &GravatarUrl::url).tooltip("Receives its MD5 digest, 32 lowercase hexadecimal digits");
}

void GravatarUrl::onEnter() {
  url = md5Hex(email.value());
  finish();
}

void registerDeviceActions(fsm::Catalogue& c) {
  c.enumeration<AnalyticsEventKind>();
  c.actions.add<GetPermissionFileRead>("services");
  c.actions.add<RequestPermissionFileRead>("services");
  c.actions.add<RequestPermissionLocation>("services");
  c.actions.add<CopyBuferText>("services");
  c.actions.add<LowMemory>("services");
  c.actions.add<GooglePlayReview>("services");
  c.actions.add<AnalyticsLogEvent>("services");
  c.actions.add<GravatarUrl>("services");
}

}  // namespace korvel::services
