#pragma once
// What the economy actions share when they declare parameters: the name and tooltip of every
// parameter that several actions declare (one ParamText each), and the output groups that
// several actions write in the same order (one declaration function each).

#include "korvel/actions/foundation/parameters.hpp"

namespace korvel::actions::economy {

namespace cm = KorvelAssets::ClientModels;

// ---- inputs ----

inline constexpr ParamText kCatalogVersion{"catalogVersion", "The catalog version"};
inline constexpr ParamText kStoreId{"storeID", "The store"};
inline constexpr ParamText kOrderId{"orderID", "The order identifier StartPurchase gave"};
inline constexpr ParamText kCharacterId{"characterID", "The character (sent as CharacterId)"};
// The readers that take one element of a holder array.
inline constexpr ParamText kIndex{"index", "The position of the element to read, from 0"};

// Leaderboards.
inline constexpr ParamText kRankStatistic{"statisticName", "The statistic to rank by"};
inline constexpr ParamText kMaxResultsCount{"maxResultsCount", "How many entries to return"};
inline constexpr ParamText kStartPosition{"startPosition", "The first rank to return, from 0"};
inline constexpr ParamText kCentrePlayer{"backendID", "The player to centre on"};
inline constexpr ParamText kRankedCharacterType{"characterType", "The character type to rank"};
inline constexpr ParamText kIncludeSteamFriends{"includeSteamFriends", "Include the player's Steam friends"};
inline constexpr ParamText kIncludeFacebookFriends{"includeFacebookFriends", "Include the player's Facebook friends"};

// Friends and trades.
inline constexpr ParamText kFriendBackendId{"friendBackendID", "The friend's back-end player identifier"};
inline constexpr ParamText kOfferingPlayerId{"offeringPlayerID", "The player who opened the trade"};
inline constexpr ParamText kTradeId{"tradeID", "The trade's identifier"};
inline constexpr ParamText kSecondPlayerId{"secondPlayerId", "The one player allowed to accept"};

// Game servers.
inline constexpr ParamText kRegion{"region",
                                   "The region, by number: 0 USCentral, 1 USEast, 2 EUWest, 3 Singapore, 4 Japan, "
                                   "5 Brazil, 6 Australia (a variable of any enumeration: only its number counts)"};
inline constexpr ParamText kBuildVersion{"buildVersion", "The server build"};
inline constexpr ParamText kGameMode{"gameMode", "The game mode"};
inline constexpr ParamText kMatchStatistic{"statisticName", "The statistic used for skill-based matching"};

// ---- outputs ----

inline constexpr ParamText kOrderIdResponse{"orderIDResponse", "The order the answer is about"};
inline constexpr ParamText kOrderDate{"purchaseDate", "When the order was bought, as text"};
inline constexpr ParamText kItemId{"itemID", "The item's catalog identifier"};
inline constexpr ParamText kItemClass{"itemClass", "The item's class"};
inline constexpr ParamText kItemDisplayName{"displayName", "The item's display name"};
inline constexpr ParamText kItemDescription{"description", "The item's description"};
inline constexpr ParamText kStatisticNameRead{"statisticName", "The statistic's name"};
inline constexpr ParamText kCharacterTypeRead{"characterType", "The character's type"};

// The tooltip of every reader's store output (its name differs from reader to reader).
inline constexpr const char* kFoundAtIndex = "The holder found at the index";

// ---- output groups ----

// The items, balances and recharge times of an inventory: both inventory reads and the
// combined-information reader.
struct InventoryOutputs {
  FsmHolderArray<cm::ItemInstance> inventory;
  FsmArray VirtualCurrency_Keys{VarType::String};
  FsmArray VirtualCurrency_Values{VarType::Int};
  FsmArray VirtualCurrencyRecharge_Keys{VarType::String};
  FsmHolderArray<cm::VirtualCurrencyRechargeTime> VirtualCurrencyRecharge_Values;

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p) {
    using P = InventoryOutputs;
    p.out("inventory", &P::inventory).tooltip("One new ItemInstance holder per item, in the service's order");
    p.out("VirtualCurrency_Keys", &P::VirtualCurrency_Keys).tooltip("The currency codes");
    p.out("VirtualCurrency_Values", &P::VirtualCurrency_Values)
        .tooltip("The balance of each code, in the order of the codes");
    p.out("VirtualCurrencyRecharge_Keys", &P::VirtualCurrencyRecharge_Keys)
        .tooltip("The codes of the currencies that recharge");
    p.out("VirtualCurrencyRecharge_Values", &P::VirtualCurrencyRecharge_Values)
        .tooltip("The recharge time of each code, in the order of the codes");
  }
  template <class R>
  void writeInventory(const R& r) {
    wrapAll(inventory, r.Inventory);
    splitMap(r.VirtualCurrency, VirtualCurrency_Keys, VirtualCurrency_Values);
    splitMap(r.VirtualCurrencyRechargeTimes, VirtualCurrencyRecharge_Keys, VirtualCurrencyRecharge_Values);
  }
};

// The prices of a store item or a cart line, per virtual and per real currency.
struct CurrencyPrices {
  FsmArray VirtualCurrencyPrices_Keys{VarType::String};
  FsmArray VirtualCurrencyPrices_Values{VarType::Int};
  FsmArray RealCurrencyPrices_Keys{VarType::String};
  FsmArray RealCurrencyPrices_Values{VarType::Int};

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p) {
    using P = CurrencyPrices;
    p.out("VirtualCurrencyPrices_Keys", &P::VirtualCurrencyPrices_Keys).tooltip("The virtual currencies of the prices");
    p.out("VirtualCurrencyPrices_Values", &P::VirtualCurrencyPrices_Values)
        .tooltip("The price in each virtual currency, in the order of the codes");
    p.out("RealCurrencyPrices_Keys", &P::RealCurrencyPrices_Keys).tooltip("The real currencies of the prices");
    p.out("RealCurrencyPrices_Values", &P::RealCurrencyPrices_Values)
        .tooltip("The price in each real currency, in the order of the codes");
  }
};

}  // namespace korvel::actions::economy
