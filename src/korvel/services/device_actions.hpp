#pragma once
// Small actions on device services: permissions, the clipboard, low memory, the store's
// in-app review, an analytics event and the MD5 digest of an e-mail address.

#include <memory>

#include "korvel/engine/enums.hpp"

namespace korvel::engine {
class World;
}
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/params.hpp"

namespace korvel::services {

inline constexpr std::string_view kReadExternalStorage = "android.permission.READ_EXTERNAL_STORAGE";
inline constexpr std::string_view kAccessCoarseLocation = "android.permission.ACCESS_COARSE_LOCATION";

KORVEL_ENUM(AnalyticsEventKind, EventAppOpen, EventLoadMenu, EventLogin, EventOpenStore, EventRunBattle,
            EventOpenSetting, EventLoadBattle)

class GetPermissionFileRead final : public fsm::Action {
 public:
  fsm::FsmEvent succesful;
  fsm::FsmEvent not_;  // "not" in documents
  static void parameters(fsm::ParamBuilder<GetPermissionFileRead>& p);
  void onEnter() override;
};

class RequestPermissionFileRead final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<RequestPermissionFileRead>&) {}
  void onEnter() override;
};

class RequestPermissionLocation final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<RequestPermissionLocation>&) {}
  void onEnter() override;
};

class CopyBuferText final : public fsm::Action {
 public:
  fsm::FsmString text;
  static void parameters(fsm::ParamBuilder<CopyBuferText>& p);
  void onEnter() override;
};

// Subscribes to the low-memory notification while its state is active; never finishes.
class LowMemory final : public fsm::Action {
 public:
  fsm::FsmEvent lowEvent;
  static void parameters(fsm::ParamBuilder<LowMemory>& p);
  void onEnter() override;
  void onExit() override;
  ~LowMemory() override;

 private:
  void unsubscribe();
  int subscription_ = 0;
  engine::World* subscribedIn_ = nullptr;
};

class GooglePlayReview final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<GooglePlayReview>&) {}
  void onEnter() override;
  void onExit() override { run_.reset(); }

 private:
  std::shared_ptr<int> run_;  // answers for a run that has ended are dropped
};

class AnalyticsLogEvent final : public fsm::Action {
 public:
  AnalyticsEventKind evLog = AnalyticsEventKind::EventAppOpen;
  fsm::FsmString evLogNameCustom;
  fsm::FsmString evLogDataCustom;
  static void parameters(fsm::ParamBuilder<AnalyticsLogEvent>& p);
  void onEnter() override;
};

class GravatarUrl final : public fsm::Action {
 public:
  fsm::FsmString email;
  fsm::FsmString url;
  static void parameters(fsm::ParamBuilder<GravatarUrl>& p);
  void onEnter() override;
};

}  // namespace korvel::services
