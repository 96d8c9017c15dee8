#pragma once
// Actions that send no request: the two builders of the combined-information request
// parameters, and the readers that take apart user-data records, shared-group-data records
// and title news items into plain variables. All finish in their enter step, log nothing and
// fire nothing. A reader without a holder of the expected class (or with an index outside its
// array) reports an action error and writes nothing.

#include "actions/backend/economy/economy_parameters.hpp"
#include "actions/foundation/backend_action.hpp"

namespace korvel::actions {

namespace readers {

namespace cm = KorvelAssets::ClientModels;

// Both builders: plain fields in, a new request-parameters holder out.
template <class Derived>
class CombinedInfoParamsBuilder : public BackendAction<Derived> {
 public:
  bool getUserInfo = false;
  bool getUserInentory = false;
  bool getUserVirtualCurrency = false;
  bool getUserData = false;
  std::vector<std::string> userDataKeys;
  bool getUserReadOnlyData = false;
  std::vector<std::string> userReadOnlyDataKeys;
  bool getCharacterInventory = false;
  bool getCharacterList = false;
  bool getTitleData = false;
  std::vector<std::string> titleDataKeys;
  bool getPlayerStatistics = false;
  std::vector<std::string> playerStatisticNames;
  FsmObject infoRequestParameters;

  static void fields(ParamBuilder<Derived>& p);
  void run();
};

// The outputs of a user-data record: value, lastUpdated, permission.
struct UserDataOutputs {
  FsmString value;
  FsmString lastUpdated;
  FsmEnum permission{"UserDataPermission"};
  void read(const backend::UserDataRecord& r, const engine::Culture& culture);
};

// The outputs of a shared-group-data record: value, lastUpdatedBy, lastUpdated, permission.
struct SharedGroupOutputs {
  FsmString value;
  FsmString lastUpdatedBy;
  FsmString lastUpdated;
  FsmEnum permission{"UserDataPermission"};
  void read(const backend::SharedGroupDataRecord& r, const engine::Culture& culture);
};

// The outputs of a title news item: timeStamp, newsID, title, body.
struct NewsOutputs {
  FsmString timeStamp;
  FsmString newsID;
  FsmString title;
  FsmString body;
  void read(const backend::TitleNewsItem& r, const engine::Culture& culture);
};

// The readers that declare only `log` of the closing parameters.
inline constexpr BackendOptions kLogOnly{.errorParameters = false};

}  // namespace readers

class TARQActionsClientSetPlayerCombinedInfoRequestParamsProperties final
    : public readers::CombinedInfoParamsBuilder<TARQActionsClientSetPlayerCombinedInfoRequestParamsProperties> {};

class TARQActionsClientSetGetPlayerCombinedInfoRequestParamsProperties final
    : public readers::CombinedInfoParamsBuilder<TARQActionsClientSetGetPlayerCombinedInfoRequestParamsProperties> {};

class TARQActionsClientGetUserDataRecordProperties final
    : public BackendAction<TARQActionsClientGetUserDataRecordProperties>, public readers::UserDataOutputs {
 public:
  FsmObject userData;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetUserDataRecordPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetUserDataRecordPropertiesFromIndex>, public readers::UserDataOutputs {
 public:
  FsmArray userDatas = economy::holders<readers::cm::UserDataRecord>();
  FsmInt index;
  FsmObject storeUserData;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// Always reads the first element of its array.
class TARQActionsClientGetSharedGroupDataRecordProperties final
    : public BackendAction<TARQActionsClientGetSharedGroupDataRecordProperties>, public readers::SharedGroupOutputs {
 public:
  FsmArray sharedGroup = economy::holders<readers::cm::SharedGroupDataRecord>();
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex>,
      public readers::SharedGroupOutputs {
 public:
  FsmArray sharedGroups = economy::holders<readers::cm::SharedGroupDataRecord>();
  FsmInt index;
  FsmObject storeTheSharedGroup;
  static constexpr BackendOptions options = readers::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// `index` is declared but not used.
class TARQActionsClientGetTitleNewsItemProperties final
    : public BackendAction<TARQActionsClientGetTitleNewsItemProperties>, public readers::NewsOutputs {
 public:
  FsmObject titleNews;
  FsmInt index;
  static constexpr BackendOptions options = readers::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetTitleNewsItemPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetTitleNewsItemPropertiesFromIndex>, public readers::NewsOutputs {
 public:
  FsmArray titleNews = economy::holders<readers::cm::TitleNewsItem>();
  FsmInt index;
  FsmObject storeTitleNews;
  static constexpr BackendOptions options = readers::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
