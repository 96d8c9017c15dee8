#pragma once
// Trading items between players: opening a trade (general and one-item gift forms), accepting
// it (the same two forms), cancelling it, asking for its status, listing a player's trades, and
// two readers that copy a trade record into plain variables.

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_economy.hpp"

namespace korvel::actions {

namespace trading {
using economy::cm::TradeInfo;

// The actions whose answer is one trade: they hand it on in a new holder in `tradeInfo`.
template <class Derived, const auto& Op>
class OneTradeAction : public BackendAction<Derived, Op> {
 public:
  FsmHolder<TradeInfo> tradeInfo;

  static void tradeOutput(ParamBuilder<Derived>& p, const char* tooltip) {
    p.out("tradeInfo", &OneTradeAction::tradeInfo).tooltip(tooltip);
  }
  void write(const backend::TradeResult& r) { wrapInto(tradeInfo, r.Trade); }
};

// The outputs both trade readers write, in declaration and writing order.
struct TradeProperties {
  FsmString status;
  FsmString tradeID;
  FsmString offeringPlayerID;
  FsmArray offeredInventoryInstanceIds{VarType::String};
  FsmArray offeredCatalogItemIds{VarType::String};
  FsmArray requestedCatalogItemIds{VarType::String};
  FsmArray allowedPlayerIds{VarType::String};
  FsmString acceptedPlayerID;
  FsmArray acceptedInventoryInstanceIds{VarType::String};
  FsmString openedAt;
  FsmString filledAt;
  FsmString cancelledAt;
  FsmString invalidatedAt;

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  // A list the record lacks is written as an empty array.
  void read(const backend::TradeInfo& t, const engine::Culture& culture);
};

}  // namespace trading

class TARQActionsClientOpenTrade final
    : public trading::OneTradeAction<TARQActionsClientOpenTrade, backend::ops::OpenTrade> {
 public:
  FsmArray instanceIDs{VarType::String};
  FsmArray requestIDs{VarType::String};
  FsmString secondPlayerId;
  static constexpr BackendOptions options{.phrase = "Opening Trade"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

// The gift form: one item offered to one friend, one catalog item asked in return.
class TARQActionsClientOpenPodarok final
    : public trading::OneTradeAction<TARQActionsClientOpenPodarok, backend::ops::OpenTrade> {
 public:
  FsmString instanceID;
  FsmString requestID;
  FsmString secondPlayerId;
  static constexpr BackendOptions options{.phrase = "Opening Trade"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientAcceptTrade final
    : public trading::OneTradeAction<TARQActionsClientAcceptTrade, backend::ops::AcceptTrade> {
 public:
  FsmString offeringPlayerID;
  FsmString tradeID;
  FsmArray acceptedInstanceIds{VarType::String};
  static constexpr BackendOptions options{.phrase = "Accepting Trade"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

// The gift form: accepts with exactly one item instance.
class TARQActionsClientAcceptPodarok final
    : public trading::OneTradeAction<TARQActionsClientAcceptPodarok, backend::ops::AcceptTrade> {
 public:
  FsmString offeringPlayerID;
  FsmString tradeID;
  FsmString instanceID;
  static constexpr BackendOptions options{.phrase = "Accepting Trade"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientCancelTrade final
    : public trading::OneTradeAction<TARQActionsClientCancelTrade, backend::ops::CancelTrade> {
 public:
  FsmString tradeID;
  static constexpr BackendOptions options{.phrase = "Cancelling Trade"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetTradeStatus final
    : public trading::OneTradeAction<TARQActionsClientGetTradeStatus, backend::ops::GetTradeStatus> {
 public:
  FsmString offeringPlayerID;
  FsmString tradeID;
  static constexpr BackendOptions options{.phrase = "Getting Trade Status"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetPlayerTrades final
    : public BackendAction<TARQActionsClientGetPlayerTrades, backend::ops::GetPlayerTrades> {
 public:
  backend::TradeStatus statusFilter = backend::TradeStatus::Invalid;
  FsmHolderArray<trading::TradeInfo> openedTrades;
  FsmHolderArray<trading::TradeInfo> acceptedTrades;
  static constexpr BackendOptions options{.phrase = "Getting Player Trades"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

class TARQActionsClientGetTradeInfoProperties final
    : public BackendAction<TARQActionsClientGetTradeInfoProperties>, public trading::TradeProperties {
 public:
  FsmHolder<trading::TradeInfo> tradeInfo;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetTradeInfoPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetTradeInfoPropertiesFromIndex>, public trading::TradeProperties {
 public:
  FsmHolderArray<trading::TradeInfo> tradeInfos;
  FsmInt index;
  FsmHolder<trading::TradeInfo> storeTradeInfo;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
