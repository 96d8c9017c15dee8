// Characters: listing a player's, and turning an inventory item into a new one. Their
// inventories, data and statistics are kept by the economy and data operations under the
// character's identifier.

#include "korvel/emulator/economy_config.hpp"
#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {

rec::GetAllUsersCharactersResult allCharacters(Call& c, const rec::GetAllUsersCharactersRequest& r) {
  const std::string player = r.BackendId.value_or("").empty() ? c.player() : *r.BackendId;
  requirePlayer(c, player);
  rec::GetAllUsersCharactersResult out;
  for (auto& ch : c.stores.players.characters(player))
    out.Characters.push_back(std::make_shared<rec::CharacterResult>(
        rec::CharacterResult{std::move(ch.id), std::move(ch.name), std::move(ch.type)}));
  return out;
}

// The character's type is the item it was made from; a title that lists "characterTypes"
// allows only those.
bool typeAllowed(const Call& c, const std::string& type) {
  const Json* types = titleSection(c, "characterTypes");
  if (!types) return true;
  if (types->is_array())
    for (const Json& t : *types)
      if (t.is_string() && t.get<std::string>() == type) return true;
  return false;
}

rec::GrantCharacterToUserResult grantCharacter(Call& c, const rec::GrantCharacterToUserRequest& r) {
  const std::string& name = required(r.CharacterName, "CharacterName");
  const std::string& itemId = required(r.ItemId, "ItemId");
  const CatalogConfig& catalog = economy(c).catalog(r.CatalogVersion);
  const rec::CatalogItem* item = catalog.find(itemId);
  if (!item) refuse(ErrorCode::ItemNotFound, "catalog " + catalog.version + " has no item " + itemId);
  if (!item->CanBecomeCharacter || !typeAllowed(c, itemId))
    refuse(ErrorCode::ItemCannotBecomeCharacter, itemId + " cannot become a character");
  auto held = heldItemOf(c, c.player(), itemId, catalog.version);
  if (!held) refuse(ErrorCode::ItemNotFound, "the inventory holds no " + itemId);
  removeItem(c, held->instanceId);  // the item becomes the character
  std::string id = newId();
  c.stores.players.createCharacter({id, c.player(), name, itemId}, c.now);
  return {id, itemId, true};
}

}  // namespace

std::vector<Operation> characterOperations() {
  using namespace rec;
  return {
      reading(ops::GetAllUsersCharacters, allCharacters),
      writing(ops::GrantCharacterToUser, grantCharacter),
  };
}

}  // namespace korvel::emulator::social
