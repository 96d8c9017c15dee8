#pragma once
// Characters: listing a player's characters, making a character from an inventory item, and two
// readers of a character record.

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_social.hpp"

namespace korvel::actions {

namespace characters {
// The outputs both character readers write, in order.
struct CharacterProperties {
  FsmString characterID;
  FsmString characterName;
  FsmString characterType;
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::CharacterResult& c);
};
}  // namespace characters

class TARQActionsClientGetAllUserCharacters final
    : public BackendAction<TARQActionsClientGetAllUserCharacters, backend::ops::GetAllUsersCharacters> {
 public:
  FsmString backendID;
  FsmHolderArray<economy::cm::CharacterResult> characters;
  static constexpr BackendOptions options{.phrase = "Getting All User Characters"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.BackendId = backendID.value()}; }
  void write(const Result& r) { wrapAll(characters, r.Characters); }
};

class TARQActionsClientGrantCharacterToUser final
    : public BackendAction<TARQActionsClientGrantCharacterToUser, backend::ops::GrantCharacterToUser> {
 public:
  FsmString itemID;
  FsmString characterName;
  FsmString catalogVersion;
  FsmString characterID;
  FsmString characterType;
  FsmBool theResult;
  static constexpr BackendOptions options{.phrase = "Granting Character To User"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

// `index` is declared but not read: the holder comes from `character`.
class TARQActionsClientGetCharacterResultProperties final
    : public BackendAction<TARQActionsClientGetCharacterResultProperties>, public characters::CharacterProperties {
 public:
  FsmHolder<economy::cm::CharacterResult> character;
  FsmInt index;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetCharacterResultPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetCharacterResultPropertiesFromIndex>,
      public characters::CharacterProperties {
 public:
  FsmHolderArray<economy::cm::CharacterResult> characters;
  FsmInt index;
  FsmHolderArray<economy::cm::CharacterResult> storeCharacter;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
