#include "korvel/actions/backend/account/data_readers.hpp"

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/account/registration.hpp"

namespace korvel::actions {

using namespace account;  // the shared parameter texts

namespace readers {

namespace {

// The record's permission goes into the variable as its number; the variable keeps its own
// enumeration (any enumeration binds). A record without a permission leaves it as it was.
void writePermission(FsmEnum& out, const std::optional<backend::UserDataPermission>& permission) {
  if (permission) out.setValue(engine::EnumValue{static_cast<int>(*permission)});
}

}  // namespace

// ---- request-parameter builders ----

template <class Derived>
void CombinedInfoParamsBuilder<Derived>::fields(ParamBuilder<Derived>& p) {
  using B = CombinedInfoParamsBuilder;
  p.in("getUserInfo", &B::getUserInfo).tooltip("Return the account description");
  p.in("getUserInentory", &B::getUserInentory).tooltip("Return the player's inventory");
  p.in("getUserVirtualCurrency", &B::getUserVirtualCurrency).tooltip("Return the player's currency balances");
  p.in("getUserData", &B::getUserData).tooltip("Return the player's data");
  p.in("userDataKeys", &B::userDataKeys).tooltip("The keys of the player's data to return (none: every key)");
  p.in("getUserReadOnlyData", &B::getUserReadOnlyData).tooltip("Return the player's read-only data");
  p.in("userReadOnlyDataKeys", &B::userReadOnlyDataKeys).tooltip("The keys of the read-only data to return");
  p.in("getCharacterInventory", &B::getCharacterInventory).tooltip("Return the characters' inventories");
  p.in("getCharacterList", &B::getCharacterList).tooltip("Return the player's characters");
  p.in("getTitleData", &B::getTitleData).tooltip("Return the title's data");
  p.in("titleDataKeys", &B::titleDataKeys).tooltip("The keys of the title data to return");
  p.in("getPlayerStatistics", &B::getPlayerStatistics).tooltip("Return the player's statistics");
  p.in("playerStatisticNames", &B::playerStatisticNames).tooltip("The statistics to return");
  p.out("infoRequestParameters", &B::infoRequestParameters).tooltip("The new request-parameters holder");
}

template <class Derived>
void CombinedInfoParamsBuilder<Derived>::run() {
  auto r = std::make_shared<backend::GetPlayerCombinedInfoRequestParams>();
  r->GetUserAccountInfo = getUserInfo;
  r->GetUserInventory = getUserInentory;
  r->GetUserVirtualCurrency = getUserVirtualCurrency;
  r->GetUserData = getUserData;
  r->UserDataKeys = userDataKeys;
  r->GetUserReadOnlyData = getUserReadOnlyData;
  r->UserReadOnlyDataKeys = userReadOnlyDataKeys;
  r->GetCharacterInventories = getCharacterInventory;
  r->GetCharacterList = getCharacterList;
  r->GetTitleData = getTitleData;
  r->TitleDataKeys = titleDataKeys;
  r->GetPlayerStatistics = getPlayerStatistics;
  r->PlayerStatisticNames = playerStatisticNames;
  // GetPlayerProfile and its constraints are never asked for.
  wrapInto(infoRequestParameters, std::move(r));
}

// ---- record outputs ----

template <class A>
void UserDataOutputs::declare(ParamBuilder<A>& p) {
  p.out(kValue, &UserDataOutputs::value);
  p.out(kLastUpdated, &UserDataOutputs::lastUpdated);
  p.out(kPermission, &UserDataOutputs::permission);
}

template <class A>
void SharedGroupOutputs::declare(ParamBuilder<A>& p) {
  p.out(kValue, &SharedGroupOutputs::value);
  p.out("lastUpdatedBy", &SharedGroupOutputs::lastUpdatedBy).tooltip("The player who last wrote the value");
  p.out(kLastUpdated, &SharedGroupOutputs::lastUpdated);
  p.out(kPermission, &SharedGroupOutputs::permission);
}

template <class A>
void NewsOutputs::declare(ParamBuilder<A>& p) {
  p.out("timeStamp", &NewsOutputs::timeStamp).tooltip("When the news item was published, as text");
  p.out("newsID", &NewsOutputs::newsID).tooltip("The news item's identifier");
  p.out("title", &NewsOutputs::title).tooltip("The news item's title");
  p.out("body", &NewsOutputs::body).tooltip("The news item's text");
}

void UserDataOutputs::read(const backend::UserDataRecord& r, const engine::Culture& culture) {
  value = r.Value;
  lastUpdated = dateText(culture, r.LastUpdated);
  writePermission(permission, r.Permission);
}

void SharedGroupOutputs::read(const backend::SharedGroupDataRecord& r, const engine::Culture& culture) {
  value = r.Value;
  lastUpdatedBy = r.LastUpdatedBy;
  lastUpdated = dateText(culture, r.LastUpdated);
  writePermission(permission, r.Permission);
}

void NewsOutputs::read(const backend::TitleNewsItem& r, const engine::Culture& culture) {
  timeStamp = dateText(culture, r.Timestamp);
  newsID = r.NewsId;
  title = r.Title;
  body = r.Body;
}

}  // namespace readers

// ---- user-data records ----

void TARQActionsClientGetUserDataRecordProperties::fields(ParamBuilder<Self>& p) {
  p.in("userData", &Self::userData).required().tooltip("The user-data record to read");
  UserDataOutputs::declare(p);
}
void TARQActionsClientGetUserDataRecordProperties::run() {
  if (auto h = reading::holderFrom<readers::cm::UserDataRecord>(*this, userData, "userData")) read(*h->record(), culture());
}

void TARQActionsClientGetUserDataRecordPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("userDatas", &Self::userDatas).required().tooltip("The user-data records to read from");
  p.in(kRecordIndex, &Self::index);
  UserDataOutputs::declare(p);
  p.out("storeUserData", &Self::storeUserData).tooltip(std::string(kStoredHolderTooltip));
}
void TARQActionsClientGetUserDataRecordPropertiesFromIndex::run() {
  auto h = reading::holderAt<readers::cm::UserDataRecord>(*this, userDatas, index.value(), "userDatas");
  if (!h) return;
  read(*h->record(), culture());
  storeUserData = engine::ObjectRef(h);
}

// ---- shared-group-data records ----

void TARQActionsClientGetSharedGroupDataRecordProperties::fields(ParamBuilder<Self>& p) {
  p.in("sharedGroup", &Self::sharedGroup).required().tooltip("The shared-group records; the first one is read");
  SharedGroupOutputs::declare(p);
}
void TARQActionsClientGetSharedGroupDataRecordProperties::run() {
  if (auto h = reading::holderAt<readers::cm::SharedGroupDataRecord>(*this, sharedGroup, 0, "sharedGroup"))
    read(*h->record(), culture());
}

void TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("sharedGroups", &Self::sharedGroups).tooltip("The shared-group records to read from");
  p.in(kRecordIndex, &Self::index);
  SharedGroupOutputs::declare(p);
  p.out("storeTheSharedGroup", &Self::storeTheSharedGroup).tooltip(std::string(kStoredHolderTooltip));
}
void TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex::run() {
  auto h = reading::holderAt<readers::cm::SharedGroupDataRecord>(*this, sharedGroups, index.value(), "sharedGroups");
  if (!h) return;
  read(*h->record(), culture());
  storeTheSharedGroup = engine::ObjectRef(h);
}

// ---- title news ----

void TARQActionsClientGetTitleNewsItemProperties::fields(ParamBuilder<Self>& p) {
  p.in("titleNews", &Self::titleNews).tooltip("The title news item to read");
  p.in("index", &Self::index).tooltip("Not used");
  NewsOutputs::declare(p);
}
void TARQActionsClientGetTitleNewsItemProperties::run() {
  if (auto h = reading::holderFrom<readers::cm::TitleNewsItem>(*this, titleNews, "titleNews")) read(*h->record(), culture());
}

void TARQActionsClientGetTitleNewsItemPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("titleNews", &Self::titleNews).tooltip("The title news items to read from");
  p.in(kRecordIndex, &Self::index);
  NewsOutputs::declare(p);
  p.out("storeTitleNews", &Self::storeTitleNews).tooltip(std::string(kStoredHolderTooltip));
}
void TARQActionsClientGetTitleNewsItemPropertiesFromIndex::run() {
  auto h = reading::holderAt<readers::cm::TitleNewsItem>(*this, titleNews, index.value(), "titleNews");
  if (!h) return;
  read(*h->record(), culture());
  storeTitleNews = engine::ObjectRef(h);
}

void registerDataReaders(fsm::Catalogue& c) {
  c.enumeration<backend::UserDataPermission>();
  c.actions.add<TARQActionsClientSetPlayerCombinedInfoRequestParamsProperties>("backend");
  c.actions.add<TARQActionsClientSetGetPlayerCombinedInfoRequestParamsProperties>("backend");
  c.actions.add<TARQActionsClientGetUserDataRecordProperties>("backend");
  c.actions.add<TARQActionsClientGetUserDataRecordPropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientGetSharedGroupDataRecordProperties>("backend");
  c.actions.add<TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientGetTitleNewsItemProperties>("backend");
  c.actions.add<TARQActionsClientGetTitleNewsItemPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
