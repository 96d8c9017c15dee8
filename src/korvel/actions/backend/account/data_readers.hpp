#pragma once
// Actions that send no request: the two builders of the combined-information request
// parameters, and the readers that take apart user-data records, shared-group-data records
// and title news items into plain variables. All finish in their enter step, log nothing and
// fire nothing. A reader without a holder of the expected class (or with an index outside its
// array) reports an action error and writes nothing.

#include "korvel/actions/backend/account/account_parameters.hpp"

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
  FsmHolder<cm::GetPlayerCombinedInfoRequestParams> infoRequestParameters;

  static void fields(ParamBuilder<Derived>& p);
  void run();
};

// Each group of record outputs is declared once, by `declare`, and written by `read`.

// The outputs of a user-data record: value, lastUpdated, permission.
struct UserDataOutputs {
  FsmString value;
  FsmString lastUpdated;
  account::FsmPermission permission;
  template <class A>
  static void declare(ParamBuilder<A>& p);
  void read(const backend::UserDataRecord& r, const engine::Culture& culture);
};

// The outputs of a shared-group-data record: value, lastUpdatedBy, lastUpdated, permission.
struct SharedGroupOutputs {
  FsmString value;
  FsmString lastUpdatedBy;
  FsmString lastUpdated;
  account::FsmPermission permission;
  template <class A>
  static void declare(ParamBuilder<A>& p);
  void read(const backend::SharedGroupDataRecord& r, const engine::Culture& culture);
};

// The outputs of a title news item: timeStamp, newsID, title, body.
struct NewsOutputs {
  FsmString timeStamp;
  FsmString newsID;
  FsmString title;
  FsmString body;
  template <class A>
  static void declare(ParamBuilder<A>& p);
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
  FsmHolder<readers::cm::UserDataRecord> userData;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetUserDataRecordPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetUserDataRecordPropertiesFromIndex>, public readers::UserDataOutputs {
 public:
  FsmHolderArray<readers::cm::UserDataRecord> userDatas;
  FsmInt index;
  FsmHolder<readers::cm::UserDataRecord> storeUserData;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// Always reads the first element of its array.
class TARQActionsClientGetSharedGroupDataRecordProperties final
    : public BackendAction<TARQActionsClientGetSharedGroupDataRecordProperties>, public readers::SharedGroupOutputs {
 public:
  FsmHolderArray<readers::cm::SharedGroupDataRecord> sharedGroup;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex>,
      public readers::SharedGroupOutputs {
 public:
  FsmHolderArray<readers::cm::SharedGroupDataRecord> sharedGroups;
  FsmInt index;
  FsmHolder<readers::cm::SharedGroupDataRecord> storeTheSharedGroup;
  static constexpr BackendOptions options = readers::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// `index` is declared but not used.
class TARQActionsClientGetTitleNewsItemProperties final
    : public BackendAction<TARQActionsClientGetTitleNewsItemProperties>, public readers::NewsOutputs {
 public:
  FsmHolder<readers::cm::TitleNewsItem> titleNews;
  FsmInt index;
  static constexpr BackendOptions options = readers::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetTitleNewsItemPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetTitleNewsItemPropertiesFromIndex>, public readers::NewsOutputs {
 public:
  FsmHolderArray<readers::cm::TitleNewsItem> titleNews;
  FsmInt index;
  FsmHolder<readers::cm::TitleNewsItem> storeTitleNews;
  static constexpr BackendOptions options = readers::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
