#pragma once
// The short path for one key of player or title data: read one setting or store one value
// without arrays. Outside the back-end family's skeleton: each reports through `successEvent`
// or `failureEvent`, never finishes, writes no success line, and hands back the service's error
// message rather than the error's name.

#include "korvel/actions/backend/account/account_parameters.hpp"

namespace korvel::actions::shortcuts {

// What the four share: the one call with OnSucces / OnFailure bound to this run, and the
// failure path. `logsFailure` says whether the message goes to the log at error level.
class DataShortcut : public fsm::Action {
 public:
  FsmEvent successEvent;
  FsmEvent failureEvent;
  FsmString errorMessage;

 protected:
  template <class Req, class Res, class Self>
  void send(Self& self, const backend::Operation<Req, Res>& op, const Req& request) {
    callFor<Req, Res>(
        *this, op, request, [&self](const Res& r) { self.OnSucces(r); },
        [&self](const backend::Error& e) { self.OnFailure(e); });
  }
  void failed(const backend::Error& e, bool logsFailure);
};

// The readers: look `key` up in the answer's Data and write its value to `data`, when it is
// there; otherwise `data` keeps what it held.
class DataReadShortcut : public DataShortcut {
 public:
  FsmString key;
  FsmString data;
  void OnFailure(const backend::Error& e) { failed(e, true); }

 protected:
  template <class Map>
  void found(const Map& map) {
    auto it = map.find(key.value());
    if (it != map.end()) data = valueOf(it->second);
    fire(successEvent);
  }

 private:
  static const std::string& valueOf(const std::string& text) { return text; }
  static std::string valueOf(const std::shared_ptr<backend::UserDataRecord>& record) {
    return record ? record->Value : std::string();
  }
};

}  // namespace korvel::actions::shortcuts

namespace korvel::actions {

class GetFriendDataAction final : public shortcuts::DataReadShortcut {
 public:
  FsmString backendID;
  static void parameters(ParamBuilder<GetFriendDataAction>& p);
  void onEnter() override;
  void OnSucces(const backend::GetUserDataResult& r) { found(r.Data); }
};

class GetTitleDataAction final : public shortcuts::DataReadShortcut {
 public:
  static void parameters(ParamBuilder<GetTitleDataAction>& p);
  void onEnter() override;
  void OnSucces(const backend::GetTitleDataResult& r) { found(r.Data); }
};

class GetUserDataAction final : public shortcuts::DataReadShortcut {
 public:
  static void parameters(ParamBuilder<GetUserDataAction>& p);
  void onEnter() override;
  void OnSucces(const backend::GetUserDataResult& r) { found(r.Data); }
};

class UpdateUserDataAction final : public shortcuts::DataShortcut {
 public:
  FsmString key;
  FsmString data;
  backend::UserDataPermission permission = backend::UserDataPermission::Private;
  static void parameters(ParamBuilder<UpdateUserDataAction>& p);
  void onEnter() override;
  void OnSucces(const backend::UpdateUserDataResult&) { fire(successEvent); }
  void OnFailure(const backend::Error& e) { failed(e, false); }
};

}  // namespace korvel::actions
