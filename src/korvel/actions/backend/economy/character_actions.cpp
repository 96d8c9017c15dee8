#include "korvel/actions/backend/economy/character_actions.hpp"

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

namespace characters {

template <class Owner>
void CharacterProperties::outputs(ParamBuilder<Owner>& p) {
  p.out("characterID", &CharacterProperties::characterID).tooltip("The character's identifier");
  p.out("characterName", &CharacterProperties::characterName).tooltip("The character's display name");
  p.out(kCharacterTypeRead, &CharacterProperties::characterType);
}

void CharacterProperties::read(const backend::CharacterResult& c) {
  characterID = c.CharacterId;
  characterName = c.CharacterName;
  characterType = c.CharacterType;
}

}  // namespace characters

void TARQActionsClientGetAllUserCharacters::fields(ParamBuilder<Self>& p) {
  p.in("backendID", &Self::backendID).tooltip("The player whose characters are listed");
  p.out("characters", &Self::characters).tooltip("One CharacterResult holder per character");
}

void TARQActionsClientGrantCharacterToUser::fields(ParamBuilder<Self>& p) {
  p.in("itemID", &Self::itemID).tooltip("The catalog item of the inventory item the character is made from");
  p.in("characterName", &Self::characterName).tooltip("The new character's display name");
  p.in(kCatalogVersion, &Self::catalogVersion);
  p.out("characterID", &Self::characterID).tooltip("The new character's identifier");
  p.out("characterType", &Self::characterType).tooltip("The new character's type");
  p.out("theResult", &Self::theResult).tooltip("Whether the character was made");
}

TARQActionsClientGrantCharacterToUser::Request TARQActionsClientGrantCharacterToUser::request() const {
  return {.CatalogVersion = catalogVersion.value(), .CharacterName = characterName.value(), .ItemId = itemID.value()};
}

void TARQActionsClientGrantCharacterToUser::write(const Result& r) {
  characterID = r.CharacterId;
  characterType = r.CharacterType;
  theResult = r.Result;
}

void TARQActionsClientGetCharacterResultProperties::fields(ParamBuilder<Self>& p) {
  p.in("character", &Self::character).tooltip("The character to read");
  p.in("index", &Self::index).tooltip("Not used: the character comes from the object variable");
  outputs(p);
}

void TARQActionsClientGetCharacterResultProperties::run() {
  if (auto h = reading::holderFrom<cm::CharacterResult>(*this, character, "character")) read(*h->record());
}

void TARQActionsClientGetCharacterResultPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("characters", &Self::characters).tooltip("The characters to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeCharacter", &Self::storeCharacter)
      .tooltip("A new one-element array holding the holder found at the index");
}

void TARQActionsClientGetCharacterResultPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::CharacterResult>(*this, characters, index.value(), "characters");
  if (!h) return;
  read(*h->record());
  storeCharacter.assign({engine::Value(engine::ObjectRef(h))});
}

void registerCharacterActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetAllUserCharacters>("backend");
  c.actions.add<TARQActionsClientGrantCharacterToUser>("backend");
  c.actions.add<TARQActionsClientGetCharacterResultProperties>("backend");
  c.actions.add<TARQActionsClientGetCharacterResultPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
