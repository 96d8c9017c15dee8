#include "korvel/actions/backend/account/data_actions.hpp"

#include <algorithm>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/actions/backend/account/registration.hpp"

namespace korvel::actions {

namespace data {

std::uint32_t dataVersion(const FsmInt& v) { return static_cast<std::uint32_t>(std::max(v.value(), 0)); }

std::optional<UserDataPermission> permissionOf(const FsmEnum& v) {
  const auto name = engine::enumInfo<UserDataPermission>().nameOf(v.intValue());
  if (name.empty()) return std::nullopt;
  return static_cast<UserDataPermission>(v.intValue());
}

template <class A>
void WrittenData::declare(ParamBuilder<A>& p) {
  p.in("Data_Keys", &WrittenData::Data_Keys).tooltip("The keys to write");
  p.in("Data_Values", &WrittenData::Data_Values).tooltip("The values to write; value i belongs to key i");
  p.in("KeysToRemove", &WrittenData::KeysToRemove).tooltip("The keys to delete");
}

namespace {

// Most reads may leave `keys` empty; title and publisher data require them.
template <class A>
void keysParameter(ParamBuilder<A>& p, bool required) {
  auto ref = p.in(account::kKeys, &A::keys);
  if (required) ref.required();
}

}  // namespace

}  // namespace data

// ---- player data ----

void TARQActionsClientGetUserData::fields(ParamBuilder<Self>& p) {
  data::keysParameter(p, false);
  p.in(account::kDataBackendId, &Self::backendID);
  p.in(account::kIfChangedFromDataVersion, &Self::ifChangedFromDataVersion);
  p.out(account::kDataKeysRead, &Self::Data_Keys);
  p.out(account::kUserDataRecords, &Self::Data_Values);
  p.out(account::kDataVersion, &Self::dataVersion);
}

TARQActionsClientGetUserData::Request TARQActionsClientGetUserData::request() const {
  // Element-wise: an empty array asks for an empty list, not for every key.
  return {.Keys = textList(keys), .BackendId = backendID.value(),
          .IfChangedFromDataVersion = data::dataVersion(ifChangedFromDataVersion)};
}

void TARQActionsClientGetUserData::write(const Result& r) {
  splitMap(r.Data, Data_Keys, Data_Values);
  dataVersion = toInt(r.DataVersion);
}

void TARQActionsClientGetUserPublisherData::fields(ParamBuilder<Self>& p) {
  data::keysParameter(p, false);
  p.in(account::kDataBackendId, &Self::backendID);
  p.in(account::kIfChangedFromDataVersion, &Self::ifChangedFromDataVersion);
  p.out(account::kDataKeysRead, &Self::Data_Keys);
  p.out("Data_Values_Value", &Self::Data_Values_Value).tooltip("The value of each key");
  p.out("Data_Values_LastUpdated", &Self::Data_Values_LastUpdated).tooltip("When each key was last written, as text");
  p.out("Data_Values_Permission", &Self::Data_Values_Permission)
      .tooltip("The permission of each key, by name (empty when it has none)");
  p.out(account::kDataVersion, &Self::dataVersion);
}

TARQActionsClientGetUserPublisherData::Request TARQActionsClientGetUserPublisherData::request() const {
  return {.Keys = wholeOrAbsent(keys), .BackendId = backendID.value(),
          .IfChangedFromDataVersion = data::dataVersion(ifChangedFromDataVersion)};
}

void TARQActionsClientGetUserPublisherData::write(const Result& r) {
  std::vector<std::string> keys, values, updated, permissions;
  for (const auto& [key, record] : r.Data) {
    keys.push_back(key);
    values.push_back(record ? record->Value : std::string());
    updated.push_back(record ? dateText(culture(), record->LastUpdated) : std::string());
    permissions.push_back(record ? enumText(record->Permission) : std::string());
  }
  setTexts(Data_Keys, keys);
  setTexts(Data_Values_Value, values);
  setTexts(Data_Values_LastUpdated, updated);
  setTexts(Data_Values_Permission, permissions);
  dataVersion = toInt(r.DataVersion);
}

// ---- character data ----

template <class Derived, const auto& Op>
void CharacterDataRead<Derived, Op>::fields(ParamBuilder<Derived>& p) {
  p.in("characterID", &Derived::characterID).required().tooltip("The character whose data to read");
  p.in(account::kDataBackendId, &Derived::backendID);
  data::keysParameter(p, false);
  p.in(account::kIfChangedFromDataVersion, &Derived::ifChangedFromDataVersion);
  p.out("characterIDResponse", &Derived::characterIDResponse).tooltip("The character the answer is about");
  p.out(account::kDataKeysRead, &Derived::Data_Keys);
  p.out(account::kUserDataRecords, &Derived::Data_Values);
  p.out(account::kDataVersion, &Derived::dataVersion);
}

template <class Derived, const auto& Op>
backend::GetCharacterDataRequest CharacterDataRead<Derived, Op>::request() const {
  return {.CharacterId = characterID.value(), .BackendId = backendID.value(), .Keys = wholeOrAbsent(keys),
          .IfChangedFromDataVersion = data::dataVersion(ifChangedFromDataVersion)};
}

template <class Derived, const auto& Op>
void CharacterDataRead<Derived, Op>::write(const backend::GetCharacterDataResult& r) {
  characterIDResponse = r.CharacterId;
  splitMap(r.Data, Data_Keys, Data_Values);
  this->dataVersion = toInt(r.DataVersion);
}

// The members are defined here, not in the header: instantiate them here for both actions, so
// that other files (the tests) that use the actions link whatever the optimiser inlined.
template class CharacterDataRead<TARQActionsClientGetCharacterData, backend::ops::GetCharacterData>;
template class CharacterDataRead<TARQActionsClientGetCharacterReadOnlyData, backend::ops::GetCharacterReadOnlyData>;

// ---- writes ----

void TARQActionsClientUpdateUserData::fields(ParamBuilder<Self>& p) {
  WrittenData::declare(p);
  p.in(account::kPermission, &Self::permission);
  p.out(account::kDataVersion, &Self::dataVersion);
}

TARQActionsClientUpdateUserData::Request TARQActionsClientUpdateUserData::request() const {
  Request r;
  into(r);
  r.Permission = permission;
  return r;
}

void TARQActionsClientUpdateUserData::write(const Result& r) { dataVersion = toInt(r.DataVersion); }

void TARQActionsClientUpdateCharacterData::fields(ParamBuilder<Self>& p) {
  p.in("characterID", &Self::characterID).required().tooltip("The character whose data to write");
  WrittenData::declare(p);
  p.in(account::kPermission, &Self::permission);
  p.out(account::kDataVersion, &Self::dataVersion);
}

TARQActionsClientUpdateCharacterData::Request TARQActionsClientUpdateCharacterData::request() const {
  Request r;
  r.CharacterId = characterID.value();
  into(r);
  r.Permission = permission;
  return r;
}

void TARQActionsClientUpdateCharacterData::write(const Result& r) { dataVersion = toInt(r.DataVersion); }

// ---- title and publisher data ----

template <class Derived, const auto& Op>
void TextDataRead<Derived, Op>::fields(ParamBuilder<Derived>& p) {
  data::keysParameter(p, true);
  p.out(account::kDataKeysRead, &Derived::Data_Keys);
  p.out("Data_Values", &Derived::Data_Values).tooltip("The value of each key, in the order of the keys");
}

// ---- shared groups ----

void TARQActionsClientGetSharedGroupData::fields(ParamBuilder<Self>& p) {
  p.in(account::kShareGroupId, &Self::shareGroupID).required();
  data::keysParameter(p, false);
  p.in("getMembers", &Self::getMembers).tooltip("Also return the group's members");
  p.out(account::kDataKeysRead, &Self::Data_Keys);
  p.out("Data_Values", &Self::Data_Values).tooltip("One shared-group record per key, in the order of the keys");
  p.out("members", &Self::members).tooltip("The members' back-end identifiers (empty when not asked for)");
}

TARQActionsClientGetSharedGroupData::Request TARQActionsClientGetSharedGroupData::request() const {
  return {.SharedGroupId = shareGroupID.value(), .Keys = textList(keys), .GetMembers = getMembers.value()};
}

void TARQActionsClientGetSharedGroupData::write(const Result& r) {
  splitMap(r.Data, Data_Keys, Data_Values);
  // Without a member list (members not asked for) the array is emptied, never left stale.
  setTexts(members, r.Members);
}

void TARQActionsClientUpdateSharedGroupData::fields(ParamBuilder<Self>& p) {
  p.in(account::kShareGroupId, &Self::shareGroupID).required();
  WrittenData::declare(p);
  p.in(account::kPermission, &Self::permission);
}

std::optional<TARQActionsClientUpdateSharedGroupData::Request> TARQActionsClientUpdateSharedGroupData::request() {
  auto permissionValue = data::permissionOf(permission);
  if (!permissionValue) {
    refuse(backend::ErrorCode::InvalidParams,
           "permission " + std::to_string(permission.intValue()) + " is no data permission");
    return std::nullopt;
  }
  Request r;
  r.SharedGroupId = shareGroupID.value();
  into(r);
  r.Permission = *permissionValue;
  return r;
}

void TARQActionsClientCreateSharedGroup::fields(ParamBuilder<Self>& p) {
  p.in("shareGroupID", &Self::shareGroupID).tooltip("The identifier of the new group (empty: the service picks one)");
  p.out("shareGroupIDResponse", &Self::shareGroupIDResponse).tooltip("The identifier of the group created");
}

template <class Derived, const auto& Op>
void SharedGroupMembers<Derived, Op>::fields(ParamBuilder<Derived>& p) {
  p.in(account::kShareGroupId, &Derived::shareGroupID).required();
  p.in("backendIDs", &Derived::backendIDs).required().tooltip("The back-end identifiers of the players");
}

// ---- news ----

void TARQActionsGetTitleNews::fields(ParamBuilder<Self>& p) {
  p.in("count", &Self::count).tooltip("How many news items to fetch, newest first");
  p.out("titleNews", &Self::titleNews).tooltip("One title-news item per entry, in the answer's order");
}

void registerDataActions(fsm::Catalogue& c) {
  c.enumeration<backend::UserDataPermission>();
  c.actions.add<TARQActionsClientGetUserData>("backend");
  c.actions.add<TARQActionsClientGetUserPublisherData>("backend");
  c.actions.add<TARQActionsClientGetCharacterData>("backend");
  c.actions.add<TARQActionsClientGetCharacterReadOnlyData>("backend");
  c.actions.add<TARQActionsClientUpdateUserData>("backend");
  c.actions.add<TARQActionsClientUpdateCharacterData>("backend");
  c.actions.add<TARQActionsClientGetTitleData>("backend");
  c.actions.add<TARQActionsClientGetPublisherData>("backend");
  c.actions.add<TARQActionsClientGetSharedGroupData>("backend");
  c.actions.add<TARQActionsClientUpdateSharedGroupData>("backend");
  c.actions.add<TARQActionsClientCreateSharedGroup>("backend");
  c.actions.add<TARQActionsClientAddSharedGroupMembers>("backend");
  c.actions.add<TARQActionsClientRemoveSharedGroupMembers>("backend");
  c.actions.add<TARQActionsGetTitleNews>("backend");
}

}  // namespace korvel::actions
