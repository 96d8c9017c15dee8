// The few things trading and characters do with the economy's inventory (the items table).

#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {
constexpr std::string_view kLive = "(expiration IS NULL OR expiration > ?)";
}

std::optional<HeldItem> heldItem(Call& c, const std::string& owner, const std::string& instanceId) {
  auto q = c.db.query("SELECT instance_id, item_id, catalog_version FROM items WHERE instance_id = ? AND player_id = ? "
                      "AND character_id IS NULL AND " + std::string(kLive),
                      instanceId, owner, c.now);
  if (!q.next()) return std::nullopt;
  return HeldItem{q.text(0), q.text(1), q.text(2)};
}

std::optional<HeldItem> heldItemOf(Call& c, const std::string& owner, const std::string& itemId,
                                   const std::string& catalogVersion) {
  auto q = c.db.query("SELECT instance_id, item_id, catalog_version FROM items WHERE player_id = ? "
                      "AND character_id IS NULL AND item_id = ? AND (? = '' OR catalog_version = ?) AND " +
                          std::string(kLive) + " ORDER BY rowid LIMIT 1",
                      owner, itemId, catalogVersion, catalogVersion, c.now);
  if (!q.next()) return std::nullopt;
  return HeldItem{q.text(0), q.text(1), q.text(2)};
}

void moveItem(Call& c, const std::string& instanceId, const std::string& to, const std::optional<std::string>& place) {
  c.db.exec("UPDATE items SET player_id = ?, character_id = ? WHERE instance_id = ?", to, place, instanceId);
}

void removeItem(Call& c, const std::string& instanceId) {
  c.db.exec("DELETE FROM items WHERE instance_id = ?", instanceId);
}

}  // namespace korvel::emulator::social
