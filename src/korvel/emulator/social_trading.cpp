// Trades and gifts between players. Offered items leave the offering player's inventory for the
// trade's escrow while it is open, so they can be neither used nor offered twice; accepting
// swaps them with the accepting player's items, cancelling gives them back. Every step runs in
// the request's one transaction.

#include <algorithm>
#include <set>

#include "korvel/emulator/economy_config.hpp"
#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {

using rec::TradeStatus;

std::string escrow(const std::string& tradeId) { return "trade:" + tradeId; }

using Trade = TradeStore::Trade;

bool mayAccept(const Trade& t, const std::string& player) {
  return !t.allowed || std::find(t.allowed->begin(), t.allowed->end(), player) != t.allowed->end();
}

bool involves(const Trade& t, const std::string& player) {
  return player == t.offering || player == t.accepted || (t.allowed && mayAccept(t, player));
}

// The trade of the call's title; TradeNotFound when there is none (or it is not `offering`'s).
Trade findTrade(Call& c, const std::string& id, const std::optional<std::string>& offering = std::nullopt) {
  auto t = c.stores.trades.find(c.titleId, required(id, "TradeId"));
  if (!t) refuse(ErrorCode::TradeNotFound, "no trade " + id);
  if (offering && t->offering != *offering)
    refuse(ErrorCode::TradeNotFound, "no trade " + id + " opened by " + *offering);
  return std::move(*t);
}

std::shared_ptr<rec::TradeInfo> info(const Trade& t) {
  auto r = std::make_shared<rec::TradeInfo>();
  r->TradeId = t.id;
  r->OfferingPlayerId = t.offering;
  r->Status = t.status;
  // Lists are always written, empty or not, so a reader never meets an absent one.
  r->AllowedPlayerIds = t.allowed.value_or(std::vector<std::string>{});
  r->OfferedInventoryInstanceIds = t.offeredInstances;
  r->OfferedCatalogItemIds = t.offeredItems;
  r->RequestedCatalogItemIds = t.requested;
  r->AcceptedPlayerId = t.accepted;
  r->AcceptedInventoryInstanceIds = t.acceptedInstances;
  r->OpenedAt = toDate(t.opened);
  if (t.filled) r->FilledAt = toDate(*t.filled);
  if (t.cancelled) r->CancelledAt = toDate(*t.cancelled);
  return r;
}

// Only items whose catalog entry says so change hands.
bool tradable(Call& c, const HeldItem& item) {
  for (const CatalogConfig& catalog : economy(c).catalogs)
    if (catalog.version == item.catalogVersion)
      if (const rec::CatalogItem* entry = catalog.find(item.itemId)) return entry->IsTradable;
  return false;
}

// Instances the caller gives: each held by them, none twice. Returns their catalog items.
std::vector<std::string> ownItems(Call& c, const std::vector<std::string>& instances, std::string_view field) {
  std::vector<std::string> items;
  std::set<std::string> seen;
  for (const std::string& id : instances) {
    if (id.empty()) refuse(ErrorCode::InvalidParams, std::string(field) + ": empty item instance identifier");
    if (!seen.insert(id).second) refuse(ErrorCode::InvalidParams, std::string(field) + ": " + id + " given twice");
    auto held = heldItem(c, c.player(), id);
    if (!held) refuse(ErrorCode::TradeItemNotOwned, "the player holds no item instance " + id);
    if (!tradable(c, *held)) refuse(ErrorCode::InvalidParams, std::string(field) + ": " + held->itemId + " is not tradable");
    items.push_back(held->itemId);
  }
  return items;
}

rec::TradeResult openTrade(Call& c, const rec::OpenTradeRequest& r) {
  Trade t;
  t.id = newId();
  t.offering = c.player();
  t.status = TradeStatus::Open;
  t.opened = c.now;
  t.offeredInstances = r.OfferedInventoryInstanceIds.value_or(std::vector<std::string>{});
  t.offeredItems = ownItems(c, t.offeredInstances, "OfferedInventoryInstanceIds");
  // An empty request entry asks for nothing: a gift asks for nothing in return.
  for (const std::string& item : r.RequestedCatalogItemIds.value_or(std::vector<std::string>{}))
    if (!item.empty()) t.requested.push_back(item);
  if (t.offeredInstances.empty() && t.requested.empty())
    refuse(ErrorCode::InvalidParams, "a trade offers or requests at least one item");
  if (r.AllowedPlayerIds) {
    auto& allowed = t.allowed.emplace();
    for (const std::string& player : *r.AllowedPlayerIds) {
      if (player.empty()) refuse(ErrorCode::InvalidParams, "AllowedPlayerIds: empty player identifier");
      if (player == c.player()) refuse(ErrorCode::CannotAcceptOwnTrade, "a player cannot offer a trade to themselves");
      requirePlayer(c, player);
      if (std::find(allowed.begin(), allowed.end(), player) == allowed.end()) allowed.push_back(player);
    }
    if (allowed.empty()) refuse(ErrorCode::InvalidParams, "AllowedPlayerIds: name at least one player, or leave it out");
  }
  c.stores.trades.open(c.titleId, t);
  for (const std::string& id : t.offeredInstances) moveItem(c, id, t.offering, escrow(t.id));
  return {info(t)};
}

rec::TradeResult acceptTrade(Call& c, const rec::AcceptTradeRequest& r) {
  Trade t = findTrade(c, r.TradeId, required(r.OfferingPlayerId, "OfferingPlayerId"));
  if (t.offering == c.player()) refuse(ErrorCode::CannotAcceptOwnTrade, "a player cannot accept their own trade");
  if (!mayAccept(t, c.player()))
    refuse(ErrorCode::TradeAcceptingUserNotAllowed, "trade " + t.id + " is not offered to this player");
  if (t.status != TradeStatus::Open)
    refuse(ErrorCode::TradeStatusNotValidForAccepting,
           "trade " + t.id + " is " + std::string(rec::enumName(t.status)) + ", not Open");

  const auto given = r.AcceptedInventoryInstanceIds.value_or(std::vector<std::string>{});
  std::vector<std::string> items = ownItems(c, given, "AcceptedInventoryInstanceIds");
  std::vector<std::string> wanted = t.requested;
  std::sort(items.begin(), items.end());
  std::sort(wanted.begin(), wanted.end());
  if (items != wanted) refuse(ErrorCode::TradeItemsMismatch, "the items given do not match the items requested");

  for (const std::string& id : t.offeredInstances) {
    if (!c.stores.inventory.isIn(id, escrow(t.id)))
      refuse(ErrorCode::TradeItemNotOwned, "offered item instance " + id + " is gone");
    moveItem(c, id, c.player());
  }
  for (const std::string& id : given) moveItem(c, id, t.offering);
  t.status = TradeStatus::Filled;
  t.accepted = c.player();
  t.acceptedInstances = given;
  t.filled = c.now;
  c.stores.trades.close(t);
  return {info(t)};
}

rec::TradeResult cancelTrade(Call& c, const rec::CancelTradeRequest& r) {
  Trade t = findTrade(c, r.TradeId);
  if (t.offering != c.player()) refuse(ErrorCode::NotAuthorized, "only the offering player may cancel a trade");
  if (t.status != TradeStatus::Open)
    refuse(ErrorCode::TradeStatusNotValidForCancelling,
           "trade " + t.id + " is " + std::string(rec::enumName(t.status)) + ", not Open");
  // Back where they came from; an item that expired in escrow simply stays gone.
  c.stores.inventory.release(escrow(t.id));
  t.status = TradeStatus::Cancelled;
  t.cancelled = c.now;
  c.stores.trades.close(t);
  return {info(t)};
}

// Those the trade concerns may see it: its two sides and the players it is offered to (anyone,
// for a trade open to all).
rec::TradeResult tradeStatus(Call& c, const rec::GetTradeStatusRequest& r) {
  Trade t = findTrade(c, r.TradeId, required(r.OfferingPlayerId, "OfferingPlayerId"));
  if (t.allowed && !involves(t, c.player()))
    refuse(ErrorCode::NotAuthorized, "trade " + t.id + " does not concern this player");
  return {info(t)};
}

rec::GetPlayerTradesResult playerTrades(Call& c, const rec::GetPlayerTradesRequest& r) {
  rec::GetPlayerTradesResult out;
  using Side = TradeStore::Side;
  for (auto [side, list] : {std::pair{Side::Offered, &out.OpenedTrades}, {Side::Accepted, &out.AcceptedTrades}})
    for (const Trade& t : c.stores.trades.ofPlayer(c.titleId, c.player(), side, r.StatusFilter))
      list->push_back(info(t));
  return out;
}

}  // namespace

std::vector<Operation> tradingOperations() {
  using namespace rec;
  return {
      writing(ops::OpenTrade, openTrade),
      writing(ops::AcceptTrade, acceptTrade),
      writing(ops::CancelTrade, cancelTrade),
      reading(ops::GetTradeStatus, tradeStatus),
      reading(ops::GetPlayerTrades, playerTrades),
  };
}

}  // namespace korvel::emulator::social
