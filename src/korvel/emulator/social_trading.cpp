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

struct Trade {
  std::string id, offering;
  TradeStatus status = TradeStatus::Invalid;
  std::optional<std::vector<std::string>> allowed;
  std::vector<std::string> offeredInstances, offeredItems, requested, acceptedInstances;
  std::string accepted;
  Millis opened = 0;
  std::optional<Millis> filled, cancelled;

  bool mayAccept(const std::string& player) const {
    return !allowed || std::find(allowed->begin(), allowed->end(), player) != allowed->end();
  }
  bool involves(const std::string& player) const {
    return player == offering || player == accepted || (allowed && mayAccept(player));
  }
};

constexpr const char* kColumns =
    "id, offering_player, status, allowed_players, offered_instances, offered_items, requested_items, "
    "COALESCE(accepted_player, ''), accepted_instances, opened, filled, cancelled";

Trade tradeFrom(sql::Query& q) {
  Trade t;
  t.id = q.text(0);
  t.offering = q.text(1);
  t.status = rec::enumFromNumber<TradeStatus>(q.i64(2)).value_or(TradeStatus::Invalid);
  if (auto allowed = q.optText(3)) t.allowed = unpackList(*allowed);
  t.offeredInstances = unpackList(q.text(4));
  t.offeredItems = unpackList(q.text(5));
  t.requested = unpackList(q.text(6));
  t.accepted = q.text(7);
  t.acceptedInstances = unpackList(q.text(8));
  t.opened = q.i64(9);
  t.filled = q.optI64(10);
  t.cancelled = q.optI64(11);
  return t;
}

// The trade of the call's title; TradeNotFound when there is none (or it is not `offering`'s).
Trade findTrade(Call& c, const std::string& id, const std::optional<std::string>& offering = std::nullopt) {
  auto q = c.db.query(std::string("SELECT ") + kColumns + " FROM trades WHERE id = ? AND title_id = ?",
                      required(id, "TradeId"), c.titleId);
  if (!q.next()) refuse(ErrorCode::TradeNotFound, "no trade " + id);
  Trade t = tradeFrom(q);
  if (offering && t.offering != *offering)
    refuse(ErrorCode::TradeNotFound, "no trade " + id + " opened by " + *offering);
  return t;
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

void setStatus(Call& c, const std::string& id, TradeStatus s) {
  c.db.exec("UPDATE trades SET status = ? WHERE id = ?", static_cast<std::int64_t>(s), id);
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
  c.db.exec(
      "INSERT INTO trades (id, title_id, offering_player, status, allowed_players, offered_instances, offered_items, "
      "requested_items, opened) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      t.id, c.titleId, t.offering, static_cast<std::int64_t>(t.status),
      t.allowed ? std::optional<std::string>(packList(*t.allowed)) : std::nullopt, packList(t.offeredInstances),
      packList(t.offeredItems), packList(t.requested), t.opened);
  for (const std::string& id : t.offeredInstances) {
    c.db.exec("INSERT INTO trade_holds (instance_id, trade_id) VALUES (?, ?)", id, t.id);
    moveItem(c, id, t.offering, escrow(t.id));
  }
  return {info(t)};
}

rec::TradeResult acceptTrade(Call& c, const rec::AcceptTradeRequest& r) {
  Trade t = findTrade(c, r.TradeId, required(r.OfferingPlayerId, "OfferingPlayerId"));
  if (t.offering == c.player()) refuse(ErrorCode::CannotAcceptOwnTrade, "a player cannot accept their own trade");
  if (!t.mayAccept(c.player()))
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
    auto q = c.db.query("SELECT 1 FROM items WHERE instance_id = ? AND character_id = ?", id, escrow(t.id));
    if (!q.next()) refuse(ErrorCode::TradeItemNotOwned, "offered item instance " + id + " is gone");
    moveItem(c, id, c.player());
  }
  for (const std::string& id : given) moveItem(c, id, t.offering);
  c.db.exec("DELETE FROM trade_holds WHERE trade_id = ?", t.id);
  t.status = TradeStatus::Filled;
  t.accepted = c.player();
  t.acceptedInstances = given;
  t.filled = c.now;
  c.db.exec("UPDATE trades SET accepted_player = ?, accepted_instances = ?, filled = ? WHERE id = ?", t.accepted,
            packList(given), c.now, t.id);
  setStatus(c, t.id, t.status);
  return {info(t)};
}

rec::TradeResult cancelTrade(Call& c, const rec::CancelTradeRequest& r) {
  Trade t = findTrade(c, r.TradeId);
  if (t.offering != c.player()) refuse(ErrorCode::NotAuthorized, "only the offering player may cancel a trade");
  if (t.status != TradeStatus::Open)
    refuse(ErrorCode::TradeStatusNotValidForCancelling,
           "trade " + t.id + " is " + std::string(rec::enumName(t.status)) + ", not Open");
  // Back where they came from; an item that expired in escrow simply stays gone.
  c.db.exec("UPDATE items SET character_id = NULL WHERE character_id = ?", escrow(t.id));
  c.db.exec("DELETE FROM trade_holds WHERE trade_id = ?", t.id);
  t.status = TradeStatus::Cancelled;
  t.cancelled = c.now;
  c.db.exec("UPDATE trades SET cancelled = ? WHERE id = ?", c.now, t.id);
  setStatus(c, t.id, t.status);
  return {info(t)};
}

// Those the trade concerns may see it: its two sides and the players it is offered to (anyone,
// for a trade open to all).
rec::TradeResult tradeStatus(Call& c, const rec::GetTradeStatusRequest& r) {
  Trade t = findTrade(c, r.TradeId, required(r.OfferingPlayerId, "OfferingPlayerId"));
  if (t.allowed && !t.involves(c.player()))
    refuse(ErrorCode::NotAuthorized, "trade " + t.id + " does not concern this player");
  return {info(t)};
}

rec::GetPlayerTradesResult playerTrades(Call& c, const rec::GetPlayerTradesRequest& r) {
  rec::GetPlayerTradesResult out;
  const bool filter = r.StatusFilter.has_value();
  const std::int64_t status = filter ? static_cast<std::int64_t>(*r.StatusFilter) : 0;
  for (auto [column, list] : {std::pair{"offering_player", &out.OpenedTrades}, {"accepted_player", &out.AcceptedTrades}}) {
    auto q = c.db.query(std::string("SELECT ") + kColumns + " FROM trades WHERE title_id = ? AND " + column +
                            " = ? AND (? = 0 OR status = ?) ORDER BY opened, rowid",
                        c.titleId, c.player(), filter, status);
    while (q.next()) list->push_back(info(tradeFrom(q)));
  }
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
