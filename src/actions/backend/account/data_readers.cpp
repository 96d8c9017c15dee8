/*
 * Moves backend data between records and plain action variables. In one direction, the two
 * builders copy their inputs into a combined-information record and wrap it in a holder. In the
 * other, a reader finds a holder, directly or by position in an array, and passes its record to
 * the read() it inherits from an outputs struct, which turns dates into text and permissions into
 * enum variables. The fields() functions declare the variables that run() uses, and the small
 * templates keep those lists the same for readers that share a struct.
 */
#include "actions/backend/account/data_readers.hpp"

#include "actions/foundation/holder_reading.hpp"
#include "platform/engine/world.hpp"

namespace korvel::actions {

namespace readers {

namespace {

// The permission by name: the variable ends up holding a data-permission value, whatever
// enumeration it held before. A record without a permission leaves the variable as it was.
void writePermission(FsmEnum& out, const std::optional<backend::UserDataPermission>& permission) {
  if (!permission) return;
  const auto& info = engine::enumInfo<backend::UserDataPermission>();
  // Goes through the name, so the number stored is the one the engine's table gives for a name
  // such as Private, not a cast of the backend value. A name the table lacks returns below, before
  // the value or the type is touched.
  auto value = info.find(backend::enumName(*permission));
  if (!value) return;
  out.setValue(engine::EnumValue{*value});
  // The enumeration name has to change along with the value: the same number under another
  // enumeration's name would stand for a different member. Skipped when the output has no variable
  // behind it.
  if (auto* v = out.variable()) v->enumType = info.name;
}

// A needs a permission member, which the readers inherit from UserDataOutputs or
// SharedGroupOutputs. NewsOutputs has none, so the news readers do not use this.
template <class A>
void permissionOutput(ParamBuilder<A>& p) {
  p.out("permission", &A::permission).tooltip("Who may read the value: Private or Public");
}

}  // namespace

// ---- request-parameter builders ----

template <class Derived>
void CombinedInfoParamsBuilder<Derived>::fields(ParamBuilder<Derived>& p) {
  using B = CombinedInfoParamsBuilder;
  // The member pointers are named through the base template B, where the fields live, so one list
  // serves both derived builders. A field added here also needs its copy in run(), or its value
  // never reaches the record.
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
  p.out("infoRequestParameters", &B::infoRequestParameters)
      .holder(economy::cls<cm::GetPlayerCombinedInfoRequestParams>())
      .tooltip("The new request-parameters holder");
}

// Allocates a new record on each run, so the copies below cannot alter a record that an earlier
// run handed out.
template <class Derived>
void CombinedInfoParamsBuilder<Derived>::run() {
  auto r = std::make_shared<backend::GetPlayerCombinedInfoRequestParams>();
  r->GetUserAccountInfo = getUserInfo;
  // The input is spelled getUserInentory both as a member and as a parameter name, while the
  // record spells it GetUserInventory; the two sides are matched by this line, not by name.
  r->GetUserInventory = getUserInentory;
  r->GetUserVirtualCurrency = getUserVirtualCurrency;
  r->GetUserData = getUserData;
  // The key lists are copied whatever their flags say. With getUserData false and two keys given,
  // the record carries both keys next to a false GetUserData.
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

void UserDataOutputs::read(const backend::UserDataRecord& r, const engine::Culture& culture) {
  value = r.Value;
  lastUpdated = dateText(culture, r.LastUpdated);
  // The value and date above are overwritten on every read, but the permission only when the
  // record has one. After a Private record, reading one without a permission gives the new value
  // and date beside the old Private.
  writePermission(permission, r.Permission);
}

// Works as the user-data read does, with the last writer added; the permission again keeps its
// earlier content when the record has none.
void SharedGroupOutputs::read(const backend::SharedGroupDataRecord& r, const engine::Culture& culture) {
  value = r.Value;
  lastUpdatedBy = r.LastUpdatedBy;
  lastUpdated = dateText(culture, r.LastUpdated);
  writePermission(permission, r.Permission);
}

// A news item has no conditional field, so all four outputs are replaced together and nothing of
// an earlier item remains.
void NewsOutputs::read(const backend::TitleNewsItem& r, const engine::Culture& culture) {
  timeStamp = dateText(culture, r.Timestamp);
  newsID = r.NewsId;
  title = r.Title;
  body = r.Body;
}

}  // namespace readers

namespace {

// Names the outputs through A, so it fits an action that inherits UserDataOutputs. These
// declarations must stay in step with what that struct's read() fills.
template <class A>
void userDataOutputs(ParamBuilder<A>& p) {
  p.out("value", &A::value).tooltip("The record's value");
  p.out("lastUpdated", &A::lastUpdated).tooltip("When the value was last written, as text");
  readers::permissionOutput(p);
}
template <class A>
void sharedGroupOutputs(ParamBuilder<A>& p) {
  p.out("value", &A::value).tooltip("The record's value");
  p.out("lastUpdatedBy", &A::lastUpdatedBy).tooltip("The player who last wrote the value");
  p.out("lastUpdated", &A::lastUpdated).tooltip("When the value was last written, as text");
  readers::permissionOutput(p);
}
template <class A>
void newsOutputs(ParamBuilder<A>& p) {
  p.out("timeStamp", &A::timeStamp).tooltip("When the news item was published, as text");
  p.out("newsID", &A::newsID).tooltip("The news item's identifier");
  p.out("title", &A::title).tooltip("The news item's title");
  p.out("body", &A::body).tooltip("The news item's text");
}
// The tooltip is a parameter because one reader declares an index that it does not use and must
// say so instead of describing a position.
template <class A>
void indexParameter(ParamBuilder<A>& p, const char* tooltip = "The position of the record to read, from 0") {
  p.in("index", &A::index).tooltip(tooltip);
}

}  // namespace

// ---- user-data records ----

void TARQActionsClientGetUserDataRecordProperties::fields(ParamBuilder<Self>& p) {
  p.in("userData", &Self::userData)
      .required()
      .holder(economy::cls<readers::cm::UserDataRecord>())
      .tooltip("The user-data record to read");
  userDataOutputs(p);
}
void TARQActionsClientGetUserDataRecordProperties::run() {
  // The read() called here comes from the UserDataOutputs base. It runs only when a holder was
  // found, so the record is not dereferenced otherwise, and dates follow the action's culture.
  if (auto h = reading::holderFrom<readers::cm::UserDataRecord>(*this, userData, "userData")) read(*h->record(), culture());
}

void TARQActionsClientGetUserDataRecordPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("userDatas", &Self::userDatas)
      .required()
      .holder(economy::cls<readers::cm::UserDataRecord>())
      .tooltip("The user-data records to read from");
  indexParameter(p);
  userDataOutputs(p);
  p.out("storeUserData", &Self::storeUserData)
      .holder(economy::cls<readers::cm::UserDataRecord>())
      .tooltip("The holder found at the index");
}
void TARQActionsClientGetUserDataRecordPropertiesFromIndex::run() {
  auto h = reading::holderAt<readers::cm::UserDataRecord>(*this, userDatas, index.value(), "userDatas");
  // Leaves before any output is written, so the fields and storeUserData still describe the same
  // earlier record after a failed lookup.
  if (!h) return;
  read(*h->record(), culture());
  storeUserData = engine::ObjectRef(h);
}

// ---- shared-group-data records ----

void TARQActionsClientGetSharedGroupDataRecordProperties::fields(ParamBuilder<Self>& p) {
  p.in("sharedGroup", &Self::sharedGroup)
      .required()
      .holder(economy::cls<readers::cm::SharedGroupDataRecord>())
      .tooltip("The shared-group records; the first one is read");
  sharedGroupOutputs(p);
}
void TARQActionsClientGetSharedGroupDataRecordProperties::run() {
  // The position is fixed at 0: with three records in the array the second and third are ignored,
  // and an empty array has no element 0, so the outputs stay as they were.
  if (auto h = reading::holderAt<readers::cm::SharedGroupDataRecord>(*this, sharedGroup, 0, "sharedGroup"))
    read(*h->record(), culture());
}

void TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  // Not marked required, unlike the array of the user-data reader; an array with no element at the
  // index is caught by the lookup in run().
  p.in("sharedGroups", &Self::sharedGroups)
      .holder(economy::cls<readers::cm::SharedGroupDataRecord>())
      .tooltip("The shared-group records to read from");
  indexParameter(p);
  sharedGroupOutputs(p);
  p.out("storeTheSharedGroup", &Self::storeTheSharedGroup)
      .holder(economy::cls<readers::cm::SharedGroupDataRecord>())
      .tooltip("The holder found at the index");
}
void TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex::run() {
  auto h = reading::holderAt<readers::cm::SharedGroupDataRecord>(*this, sharedGroups, index.value(), "sharedGroups");
  // The holder is stored only past this check, after the record has been read, so
  // storeTheSharedGroup changes only together with the plain outputs.
  if (!h) return;
  read(*h->record(), culture());
  storeTheSharedGroup = engine::ObjectRef(h);
}

// ---- title news ----

void TARQActionsClientGetTitleNewsItemProperties::fields(ParamBuilder<Self>& p) {
  p.in("titleNews", &Self::titleNews)
      .holder(economy::cls<readers::cm::TitleNewsItem>())
      .tooltip("The title news item to read");
  indexParameter(p, "Not used");
  newsOutputs(p);
}
void TARQActionsClientGetTitleNewsItemProperties::run() {
  // Takes the single holder and leaves index out of the lookup, so changing index has no effect on
  // which item is read.
  if (auto h = reading::holderFrom<readers::cm::TitleNewsItem>(*this, titleNews, "titleNews")) read(*h->record(), culture());
}

void TARQActionsClientGetTitleNewsItemPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  // Here titleNews is an array, while the reader above declares a single holder under the same
  // parameter name.
  p.in("titleNews", &Self::titleNews)
      .holder(economy::cls<readers::cm::TitleNewsItem>())
      .tooltip("The title news items to read from");
  indexParameter(p);
  newsOutputs(p);
  p.out("storeTitleNews", &Self::storeTitleNews)
      .holder(economy::cls<readers::cm::TitleNewsItem>())
      .tooltip("The holder found at the index");
}
void TARQActionsClientGetTitleNewsItemPropertiesFromIndex::run() {
  auto h = reading::holderAt<readers::cm::TitleNewsItem>(*this, titleNews, index.value(), "titleNews");
  if (!h) return;
  read(*h->record(), culture());
  storeTitleNews = engine::ObjectRef(h);
}

// The builder template's members are defined in this file and not in the header, so code that
// instantiates them belongs here too. A new reader needs its own line to enter the catalogue.
void registerDataReaders(fsm::Catalogue& c) {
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
