#pragma once

#include <filesystem>
#include <optional>
// Inside the social operation group: its topics, each in a file of its own, and the helpers
// they share.

#include <optional>
#include <string>
#include <vector>

#include "korvel/emulator/operations.hpp"

namespace korvel::emulator::social {

using Json = nlohmann::ordered_json;

std::vector<Operation> eventOperations();      // telemetry events and server functions
std::vector<Operation> tradingOperations();    // trades and gifts
std::vector<Operation> friendOperations();     // friends, player tags, reports
std::vector<Operation> characterOperations();  // listing and granting characters
std::vector<Operation> gameOperations();       // regions, current games, matchmaking, starting games
std::vector<Operation> contentOperations();    // content download addresses

// The JSON text of a value, invalid UTF-8 repaired rather than thrown on.
std::string dumpJson(const Json& value);

// A section of the title file; null when the title does not carry it.
const Json* titleSection(const Call& c, const char* name);

// The content file a key names inside the title's content folder; nothing when there is none,
// when the key is not a plain relative path, or when it leads outside the folder.
std::optional<std::filesystem::path> findContentFile(const State& state, const TitleConfig& title,
                                                     const std::string& key);

// Stores a telemetry event; returns its identifier. `kind` is "player", "character" or "title".
std::string storeEvent(Call& c, std::string_view kind, const std::string& characterId, const std::string& name,
                       Millis timestamp, const std::string& bodyJson);

// Sets (or takes away) a tag of the player, as a full name ("title.KRV1.vip").
void tagPlayer(Call& c, const std::string& player, const std::string& tag, bool add);

// --- Inventory, as trading and characters need it ------------------------------------------
// The economy's inventory is the one source of who holds what; these are the few things the
// social operations do with it, inside the request's transaction.

struct HeldItem {
  std::string instanceId;
  std::string itemId;
  std::string catalogVersion;
};

// The item instance, when the player holds it themselves (not one of their characters).
std::optional<HeldItem> heldItem(Call& c, const std::string& owner, const std::string& instanceId);
// The oldest instance of the catalog item that the player holds (any catalog version when
// `catalogVersion` is empty).
std::optional<HeldItem> heldItemOf(Call& c, const std::string& owner, const std::string& itemId,
                                   const std::string& catalogVersion);
// Hands the instance to a player, unchanged otherwise. `place` is the character slot it goes
// to: none for the player's own inventory; a trade's escrow keeps items there, out of every
// inventory, while the trade is open.
void moveItem(Call& c, const std::string& instanceId, const std::string& to,
              const std::optional<std::string>& place = std::nullopt);
// Takes the instance out of the inventory.
void removeItem(Call& c, const std::string& instanceId);

}  // namespace korvel::emulator::social
