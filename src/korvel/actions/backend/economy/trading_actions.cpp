/*
 * Moves trade data between action fields and backend records: request methods gather the inputs
 * for opening, accepting, cancelling, checking and listing trades, and the readers spread one
 * trade over separate outputs. Opening and accepting come in a list form and a single-item form,
 * which fill the same request members. A trade is then followed by its identifier, together with
 * the offering player's for accepting and checking. Trades come back as TradeInfo holders, which
 * the two readers take as input.
 */
#include "korvel/actions/backend/economy/trading_actions.hpp"

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

namespace trading {

// Both readers call this from their fields method, and Owner is deduced from the builder. Names
// and order are therefore the same in both, and a change here shows in each. A property listed
// here must also be set in read, or its output would never be filled from the trade.
template <class Owner>
void TradeProperties::outputs(ParamBuilder<Owner>& p) {
  p.out("status", &TradeProperties::status).tooltip("The trade's status by name (empty when it has none)");
  p.out(kTradeId, &TradeProperties::tradeID);
  p.out(kOfferingPlayerId, &TradeProperties::offeringPlayerID);
  p.out("offeredInventoryInstanceIds", &TradeProperties::offeredInventoryInstanceIds)
      .tooltip("The item instances offered");
  p.out("offeredCatalogItemIds", &TradeProperties::offeredCatalogItemIds)
      .tooltip("The catalog items of the offered instances");
  p.out("requestedCatalogItemIds", &TradeProperties::requestedCatalogItemIds)
      .tooltip("The catalog items asked for in return");
  p.out("allowedPlayerIds", &TradeProperties::allowedPlayerIds).tooltip("The players allowed to accept");
  p.out("acceptedPlayerID", &TradeProperties::acceptedPlayerID).tooltip("The player who accepted the trade");
  p.out("acceptedInventoryInstanceIds", &TradeProperties::acceptedInventoryInstanceIds)
      .tooltip("The item instances given by the accepting player");
  p.out("openedAt", &TradeProperties::openedAt).tooltip("When the trade was opened (empty when unknown)");
  p.out("filledAt", &TradeProperties::filledAt).tooltip("When the trade was filled (empty when it was not)");
  p.out("cancelledAt", &TradeProperties::cancelledAt).tooltip("When the trade was cancelled (empty when it was not)");
  p.out("invalidatedAt", &TradeProperties::invalidatedAt)
      .tooltip("When the trade was invalidated (empty when it was not)");
}

// Sets every output that the function above binds, so reading a second trade leaves nothing of the
// first. The culture is a parameter because this struct isn't an action itself; each reader passes
// in its own.
void TradeProperties::read(const backend::TradeInfo& t, const engine::Culture& culture) {
  status = enumText(t.Status);
  tradeID = t.TradeId;
  offeringPlayerID = t.OfferingPlayerId;
  // Lists go through setTexts, which puts the record's texts into the array variable; plain
  // assignment is used only for the single texts.
  setTexts(offeredInventoryInstanceIds, t.OfferedInventoryInstanceIds);
  setTexts(offeredCatalogItemIds, t.OfferedCatalogItemIds);
  setTexts(requestedCatalogItemIds, t.RequestedCatalogItemIds);
  setTexts(allowedPlayerIds, t.AllowedPlayerIds);
  acceptedPlayerID = t.AcceptedPlayerId;
  setTexts(acceptedInventoryInstanceIds, t.AcceptedInventoryInstanceIds);
  // The four times become text in the culture passed in. Which of them are filled tells how far
  // the trade got, e.g. filledAt has a text only after the trade was filled.
  openedAt = dateText(culture, t.OpenedAt);
  filledAt = dateText(culture, t.FilledAt);
  cancelledAt = dateText(culture, t.CancelledAt);
  invalidatedAt = dateText(culture, t.InvalidatedAt);
}

}  // namespace trading

namespace {
// Shared by the two opening actions, as the next constant is by the two accepting ones; the output
// is declared alike in each and only this text differs.
constexpr const char* kOpenedTrade = "A new TradeInfo holder carrying the opened trade";
constexpr const char* kAcceptedTrade = "A new TradeInfo holder carrying the trade after acceptance";

// A gift names exactly one entry, even an empty one.
std::vector<std::string> one(const FsmString& s) { return {s.value()}; }
}  // namespace

// ---- opening ----

void TARQActionsClientOpenTrade::fields(ParamBuilder<Self>& p) {
  p.in("instanceIDs", &Self::instanceIDs).tooltip("The item instances offered, in order");
  p.in("requestIDs", &Self::requestIDs).tooltip("The catalog items asked for in return, in order");
  p.in(kSecondPlayerId, &Self::secondPlayerId);
  tradeOutput(p, kOpenedTrade);
}

// Offers and requests may have different lengths, since the two lists are not paired: three
// instances can be offered for one catalog item. The allowed players are always a list of exactly
// one entry, so this action can't open a trade to several players.
TARQActionsClientOpenTrade::Request TARQActionsClientOpenTrade::request() const {
  Request r;
  r.OfferedInventoryInstanceIds = textList(instanceIDs);
  r.RequestedCatalogItemIds = textList(requestIDs);
  r.AllowedPlayerIds = one(secondPlayerId);
  return r;
}

void TARQActionsClientOpenPodarok::fields(ParamBuilder<Self>& p) {
  p.in("instanceID", &Self::instanceID).tooltip("The one item instance offered");
  p.in("requestID", &Self::requestID).tooltip("The one catalog item asked for in return");
  p.in(kSecondPlayerId, &Self::secondPlayerId);
  tradeOutput(p, kOpenedTrade);
}

// The single-item form of the request above: each of the three lists gets exactly one entry. An
// instanceID of "a1" is sent as the list {"a1"}, so the backend sees the same shape as from the
// list form.
TARQActionsClientOpenPodarok::Request TARQActionsClientOpenPodarok::request() const {
  Request r;
  r.OfferedInventoryInstanceIds = one(instanceID);
  r.RequestedCatalogItemIds = one(requestID);
  r.AllowedPlayerIds = one(secondPlayerId);
  return r;
}

// ---- accepting ----

void TARQActionsClientAcceptTrade::fields(ParamBuilder<Self>& p) {
  p.in(kOfferingPlayerId, &Self::offeringPlayerID);
  p.in(kTradeId, &Self::tradeID);
  p.in("acceptedInstanceIds", &Self::acceptedInstanceIds)
      .tooltip("The accepting player's item instances that fill the request, in order");
  tradeOutput(p, kAcceptedTrade);
}

// The instances are the accepting player's own, while offeringPlayerID names the other side, the
// player who opened the trade. Mixing the two up would still compile, as both are plain
// identifiers.
TARQActionsClientAcceptTrade::Request TARQActionsClientAcceptTrade::request() const {
  Request r;
  r.AcceptedInventoryInstanceIds = textList(acceptedInstanceIds);
  r.OfferingPlayerId = offeringPlayerID.value();
  r.TradeId = tradeID.value();
  return r;
}

void TARQActionsClientAcceptPodarok::fields(ParamBuilder<Self>& p) {
  p.in(kOfferingPlayerId, &Self::offeringPlayerID);
  p.in(kTradeId, &Self::tradeID);
  p.in("instanceID", &Self::instanceID).tooltip("The one item instance given in return");
  tradeOutput(p, kAcceptedTrade);
}

// Differs from the list form only in the first member, which wraps the one instance in a list. A
// change to how a trade is identified has to be made in both.
TARQActionsClientAcceptPodarok::Request TARQActionsClientAcceptPodarok::request() const {
  Request r;
  r.AcceptedInventoryInstanceIds = one(instanceID);
  r.OfferingPlayerId = offeringPlayerID.value();
  r.TradeId = tradeID.value();
  return r;
}

// ---- cancelling and status ----

void TARQActionsClientCancelTrade::fields(ParamBuilder<Self>& p) {
  // Bound by a literal name with its own tooltip, where the accepting and status actions use
  // kTradeId.
  p.in("tradeID", &Self::tradeID).tooltip("The trade to cancel");
  tradeOutput(p, "A new TradeInfo holder carrying the cancelled trade");
}

// Needs the trade identifier alone; there is no input for the offering player, unlike in the
// status request below.
TARQActionsClientCancelTrade::Request TARQActionsClientCancelTrade::request() const {
  return {.TradeId = tradeID.value()};
}

void TARQActionsClientGetTradeStatus::fields(ParamBuilder<Self>& p) {
  p.in(kOfferingPlayerId, &Self::offeringPlayerID);
  p.in(kTradeId, &Self::tradeID);
  tradeOutput(p, "A new TradeInfo holder carrying the trade as it now is");
}

TARQActionsClientGetTradeStatus::Request TARQActionsClientGetTradeStatus::request() const {
  // Designated initialisers must follow the order in which the members are declared, so keep
  // OfferingPlayerId before TradeId.
  return {.OfferingPlayerId = offeringPlayerID.value(), .TradeId = tradeID.value()};
}

// ---- listing ----

void TARQActionsClientGetPlayerTrades::fields(ParamBuilder<Self>& p) {
  p.in("statusFilter", &Self::statusFilter).tooltip("Only trades of this status");
  p.out("openedTrades", &Self::openedTrades).tooltip("One TradeInfo holder per trade the player opened");
  p.out("acceptedTrades", &Self::acceptedTrades).tooltip("One TradeInfo holder per trade the player accepted");
}

// The filter field is handed over as it is, without the value() call that the text inputs use.
TARQActionsClientGetPlayerTrades::Request TARQActionsClientGetPlayerTrades::request() const {
  return {.StatusFilter = statusFilter};
}

// The two lists stay separate and each is wrapped on its own, so an index into openedTrades means
// nothing in acceptedTrades. Either list can be given to the reader that takes an index.
void TARQActionsClientGetPlayerTrades::write(const Result& r) {
  wrapAll(openedTrades, r.OpenedTrades);
  wrapAll(acceptedTrades, r.AcceptedTrades);
}

// ---- readers ----

void TARQActionsClientGetTradeInfoProperties::fields(ParamBuilder<Self>& p) {
  p.in("tradeInfo", &Self::tradeInfo).tooltip("The trade to read");
  outputs(p);
}

// Without a holder the read is skipped and this method leaves the outputs alone, so they may still
// show a trade read earlier.
void TARQActionsClientGetTradeInfoProperties::run() {
  if (auto h = reading::holderFrom<cm::TradeInfo>(*this, tradeInfo, "tradeInfo")) read(*h->record(), culture());
}

void TARQActionsClientGetTradeInfoPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("tradeInfos", &Self::tradeInfos).tooltip("The trades to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeTradeInfo", &Self::storeTradeInfo).tooltip(kFoundAtIndex);
}

// The test comes before the first output is written, so the trade's properties and storeTradeInfo
// change together or not at all.
void TARQActionsClientGetTradeInfoPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::TradeInfo>(*this, tradeInfos, index.value(), "tradeInfos");
  if (!h) return;
  read(*h->record(), culture());
  // Refers to the holder that holderAt returned, not to a fresh one around the same record, so it
  // can be passed straight to another action that takes a trade.
  storeTradeInfo = engine::ObjectRef(h);
}

// Besides the actions, this registers the TradeStatus enumeration, which the store registration
// has no counterpart for. An action added to this group needs its own line here to reach the
// catalogue.
void registerTradingActions(fsm::Catalogue& c) {
  c.enumeration<backend::TradeStatus>();
  c.actions.add<TARQActionsClientOpenTrade>("backend");
  c.actions.add<TARQActionsClientOpenPodarok>("backend");
  c.actions.add<TARQActionsClientAcceptTrade>("backend");
  c.actions.add<TARQActionsClientAcceptPodarok>("backend");
  c.actions.add<TARQActionsClientCancelTrade>("backend");
  c.actions.add<TARQActionsClientGetTradeStatus>("backend");
  c.actions.add<TARQActionsClientGetPlayerTrades>("backend");
  c.actions.add<TARQActionsClientGetTradeInfoProperties>("backend");
  c.actions.add<TARQActionsClientGetTradeInfoPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
