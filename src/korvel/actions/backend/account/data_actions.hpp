#pragma once
// Player, character, title, publisher and shared-group key/value data, shared groups and their
// members, and the title's news. Keys travel as text arrays, data to write as the parallel
// arrays Data_Keys / Data_Values, data read back as Data_Keys plus one or more value arrays in
// the answer's map order.

#include "korvel/actions/backend/account/account_parameters.hpp"

namespace korvel::actions {

namespace data {

namespace cm = KorvelAssets::ClientModels;
using account::FsmPermission;
using backend::UserDataPermission;

// A data version typed into a state machine, as the unsigned number the service expects. A
// negative version would wrap to a huge one and silently suppress every answer: it counts as 0.
std::uint32_t dataVersion(const FsmInt& v);

// The enumeration value an enum variable holds, as a data permission. A value the permission
// has no name for cannot be sent: nullopt.
std::optional<UserDataPermission> permissionOf(const FsmEnum& v);

// The inputs every write of key/value data shares: Data_Keys, Data_Values, KeysToRemove.
struct WrittenData {
  FsmArray Data_Keys{VarType::String};
  FsmArray Data_Values{VarType::String};
  FsmArray KeysToRemove{VarType::String};

  template <class A>
  static void declare(ParamBuilder<A>& p);
  // Data = Data_Keys[i] -> Data_Values[i]; KeysToRemove; both always sent, empty when empty.
  template <class R>
  void into(R& r) const {
    r.Data = textMap(Data_Keys, Data_Values);
    r.KeysToRemove = textList(KeysToRemove);
  }
};

// The data versions of the reads: `ifChangedFromDataVersion` in, `dataVersion` out.
struct VersionedRead {
  FsmInt ifChangedFromDataVersion;
  FsmInt dataVersion;
};

}  // namespace data

// ---- player data ----

class TARQActionsClientGetUserData final
    : public BackendAction<TARQActionsClientGetUserData, backend::ops::GetUserData>, public data::VersionedRead {
 public:
  FsmArray keys{VarType::String};
  FsmString backendID;
  FsmArray Data_Keys{VarType::String};
  FsmHolderArray<data::cm::UserDataRecord> Data_Values;
  static constexpr BackendOptions options{.phrase = "Getting User Data"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

class TARQActionsClientGetUserPublisherData final
    : public BackendAction<TARQActionsClientGetUserPublisherData, backend::ops::GetUserPublisherData>,
      public data::VersionedRead {
 public:
  FsmArray keys{VarType::String};
  FsmString backendID;
  FsmArray Data_Keys{VarType::String};
  FsmArray Data_Values_Value{VarType::String};
  FsmArray Data_Values_LastUpdated{VarType::String};
  FsmArray Data_Values_Permission{VarType::String};
  static constexpr BackendOptions options{.phrase = "Getting User Publisher Data"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

// ---- character data ----

// The two character reads differ only in their operation and phrase.
template <class Derived, const auto& Op>
class CharacterDataRead : public BackendAction<Derived, Op>, public data::VersionedRead {
 public:
  FsmString characterID;
  FsmString backendID;
  FsmArray keys{VarType::String};
  FsmString characterIDResponse;
  FsmArray Data_Keys{VarType::String};
  FsmHolderArray<data::cm::UserDataRecord> Data_Values;

  static void fields(ParamBuilder<Derived>& p);
  backend::GetCharacterDataRequest request() const;
  void write(const backend::GetCharacterDataResult& r);
};

class TARQActionsClientGetCharacterData final
    : public CharacterDataRead<TARQActionsClientGetCharacterData, backend::ops::GetCharacterData> {
 public:
  static constexpr BackendOptions options{.phrase = "Getting Character Data"};
};

class TARQActionsClientGetCharacterReadOnlyData final
    : public CharacterDataRead<TARQActionsClientGetCharacterReadOnlyData, backend::ops::GetCharacterReadOnlyData> {
 public:
  static constexpr BackendOptions options{.phrase = "Getting Character Read Only Data"};
};

// ---- writes ----

class TARQActionsClientUpdateUserData final
    : public BackendAction<TARQActionsClientUpdateUserData, backend::ops::UpdateUserData>, public data::WrittenData {
 public:
  data::UserDataPermission permission = data::UserDataPermission::Private;
  FsmInt dataVersion;
  static constexpr BackendOptions options{.phrase = "Updating User Data"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

class TARQActionsClientUpdateCharacterData final
    : public BackendAction<TARQActionsClientUpdateCharacterData, backend::ops::UpdateCharacterData>,
      public data::WrittenData {
 public:
  FsmString characterID;
  data::UserDataPermission permission = data::UserDataPermission::Private;
  FsmInt dataVersion;
  static constexpr BackendOptions options{.phrase = "Updating Character Data"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

// ---- title and publisher data ----

// The two reads of configuration text differ only in their operation and phrase.
template <class Derived, const auto& Op>
class TextDataRead : public BackendAction<Derived, Op> {
 public:
  FsmArray keys{VarType::String};
  FsmArray Data_Keys{VarType::String};
  FsmArray Data_Values{VarType::String};

  static void fields(ParamBuilder<Derived>& p);
  backend::GetTitleDataRequest request() const { return {.Keys = wholeOrAbsent(keys)}; }
  void write(const backend::GetTitleDataResult& r) { splitMap(r.Data, Data_Keys, Data_Values); }
};

class TARQActionsClientGetTitleData final
    : public TextDataRead<TARQActionsClientGetTitleData, backend::ops::GetTitleData> {
 public:
  static constexpr BackendOptions options{.phrase = "Getting Title Data"};
};

class TARQActionsClientGetPublisherData final
    : public TextDataRead<TARQActionsClientGetPublisherData, backend::ops::GetPublisherData> {
 public:
  static constexpr BackendOptions options{.phrase = "Getting Publisher Data"};
};

// ---- shared groups ----

class TARQActionsClientGetSharedGroupData final
    : public BackendAction<TARQActionsClientGetSharedGroupData, backend::ops::GetSharedGroupData> {
 public:
  FsmString shareGroupID;
  FsmArray keys{VarType::String};
  FsmBool getMembers;
  FsmArray Data_Keys{VarType::String};
  FsmHolderArray<data::cm::SharedGroupDataRecord> Data_Values;
  FsmArray members{VarType::String};
  static constexpr BackendOptions options{.phrase = "Getting Shared Group Data"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

// A permission the data-permission enumeration has no value for is refused before sending.
class TARQActionsClientUpdateSharedGroupData final
    : public BackendAction<TARQActionsClientUpdateSharedGroupData, backend::ops::UpdateSharedGroupData>,
      public data::WrittenData {
 public:
  FsmString shareGroupID;
  data::FsmPermission permission;
  static constexpr BackendOptions options{.phrase = "Updating Shared Group Data"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
};

class TARQActionsClientCreateSharedGroup final
    : public BackendAction<TARQActionsClientCreateSharedGroup, backend::ops::CreateSharedGroup> {
 public:
  FsmString shareGroupID;
  FsmString shareGroupIDResponse;
  static constexpr BackendOptions options{.phrase = "Creating Shared Group"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.SharedGroupId = shareGroupID.value()}; }
  void write(const Result& r) { shareGroupIDResponse = r.SharedGroupId; }
};

// Adding and removing members differ only in their operation and phrase.
template <class Derived, const auto& Op>
class SharedGroupMembers : public BackendAction<Derived, Op> {
 public:
  FsmString shareGroupID;
  FsmArray backendIDs{VarType::String};
  static void fields(ParamBuilder<Derived>& p);
  backend::AddSharedGroupMembersRequest request() const {
    return {.SharedGroupId = shareGroupID.value(), .BackendIds = textList(backendIDs)};
  }
};

class TARQActionsClientAddSharedGroupMembers final
    : public SharedGroupMembers<TARQActionsClientAddSharedGroupMembers, backend::ops::AddSharedGroupMembers> {
 public:
  static constexpr BackendOptions options{.phrase = "Adding Shared Group Members"};
};

class TARQActionsClientRemoveSharedGroupMembers final
    : public SharedGroupMembers<TARQActionsClientRemoveSharedGroupMembers, backend::ops::RemoveSharedGroupMembers> {
 public:
  static constexpr BackendOptions options{.phrase = "Removing Shared Group Members"};
};

// ---- news ----

class TARQActionsGetTitleNews final : public BackendAction<TARQActionsGetTitleNews, backend::ops::GetTitleNews> {
 public:
  FsmInt count{10};
  FsmHolderArray<data::cm::TitleNewsItem> titleNews;
  static constexpr BackendOptions options{.phrase = "Getting Title News Items"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.Count = count.value()}; }
  void write(const Result& r) { wrapAll(titleNews, r.News); }
};

}  // namespace korvel::actions
