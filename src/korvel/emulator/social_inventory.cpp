// The few things trading and characters do with the economy's inventory (the items table).

#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {
std::optional<HeldItem> heldFrom(const InventoryStore::Item& item) {
  if (!item) return std::nullopt;
  return HeldItem{item->ItemInstanceId, item->ItemId, item->CatalogVersion};
}
}  // namespace

std::optional<HeldItem> heldItem(Call& c, const std::string& owner, const std::string& instanceId) {
  return heldFrom(c.stores.inventory.heldInstance({owner, std::nullopt}, c.now, instanceId));
}

std::optional<HeldItem> heldItemOf(Call& c, const std::string& owner, const std::string& itemId,
                                   const std::string& catalogVersion) {
  return heldFrom(c.stores.inventory.oldestHeld({owner, std::nullopt}, c.now, itemId, catalogVersion));
}

void moveItem(Call& c, const std::string& instanceId, const std::string& to, const std::optional<std::string>& place) {
  c.stores.inventory.move(instanceId, {to, place});
}

void removeItem(Call& c, const std::string& instanceId) { c.stores.inventory.remove(instanceId); }

}  // namespace korvel::emulator::social
