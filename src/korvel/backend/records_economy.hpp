/*
 * Declares the data records for buying, owning and trading items, each with a KORVEL_RECORD line
 * that gives the codec its members. An order passes through StartPurchase, PayForPurchase and
 * ConfirmPurchase, tied together by the OrderId of the first answer, while PurchaseItem needs a
 * single request. Item ids name catalog entries and item instance ids name owned copies, so the
 * two are not interchangeable. A trade is followed by its TradeId, and the four trade calls share
 * one answer type. The codec's definitions come from the source file that defines
 * KORVEL_INSTANTIATE_ECONOMY_RECORDS.
 */
#pragma once
// Requests and answers of the economy: catalog, stores and purchases, inventory, virtual
// currencies, consumables and containers, and trades between players.
//
// Prices and balances are maps from currency code to amount, in the order the service sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/backend/records_account.hpp"

// This header's records compile their codec once, in records_economy.cpp.
#undef KORVEL_RECORD_INSTANCES
#ifdef KORVEL_INSTANTIATE_ECONOMY_RECORDS
// This switch has a name of its own, apart from the one in the competition header, so a file that
// includes both headers can emit one codec without emitting the other.
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(template, Type)
#else
// Spares the including files from compiling the codec again. The #undef above is needed because a
// header included earlier may have left the macro defined, and redefining a macro with a different
// body is an error.
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(extern template, Type)
#endif

namespace korvel::backend {

// PayForPurchaseResult reports its status with this enum. GetPurchaseResult has a member of the
// same name that is a string.
KORVEL_ENUM(TransactionStatus, CreateCart, Init, Approved, Succeeded, FailedByProvider,
            DisputePending, RefundPending, Refunded, RefundFailed, ChargedBack, FailedByGateway,
            FailedByBackend, Revoked, TradePending, Traded, Upgraded, StackPending, Stacked,
            Other, Failed)

KORVEL_ENUM(TradeStatus, Invalid, Opening, Open, Accepting, Accepted, Filled, Cancelled)

// ---- catalog ---------------------------------------------------------------------------------

struct CatalogItemBundleInfo {
  std::vector<std::string> BundledItems;
  std::vector<std::string> BundledResultTables;
  OrderedMap<std::uint32_t> BundledVirtualCurrencies;
};
KORVEL_RECORD(CatalogItemBundleInfo, BundledItems, BundledResultTables, BundledVirtualCurrencies)

struct CatalogItemConsumableInfo {
  // Count and period are independent: either, both or neither may be set. A UsagePeriod of 86400
  // is one day.
  std::optional<std::uint32_t> UsageCount;
  std::optional<std::uint32_t> UsagePeriod;  // seconds
  std::string UsagePeriodGroup;
};
KORVEL_RECORD(CatalogItemConsumableInfo, UsageCount, UsagePeriod, UsagePeriodGroup)

struct CatalogItemContainerInfo {
  std::vector<std::string> ItemContents;
  std::string KeyItemId;  // the catalog item that opens the container; empty when none is needed
  std::vector<std::string> ResultTableContents;
  // Unlike the plain map in CatalogItemBundleInfo, this one can be missing altogether. Test it
  // before iterating, since dereferencing an unset optional is undefined behavior.
  std::optional<OrderedMap<std::uint32_t>> VirtualCurrencyContents;
};
KORVEL_RECORD(CatalogItemContainerInfo, ItemContents, KeyItemId, ResultTableContents,
              VirtualCurrencyContents)

// Bundle, Consumable and Container are absent when the item is none of these.
struct CatalogItem {
  // Absence shows as a null pointer, so test each of the three before use. Nothing in the struct
  // makes them exclusive: an item may have more than one.
  std::shared_ptr<CatalogItemBundleInfo> Bundle;
  bool CanBecomeCharacter = false;
  std::string CatalogVersion;
  std::shared_ptr<CatalogItemConsumableInfo> Consumable;
  std::shared_ptr<CatalogItemContainerInfo> Container;
  // Stays a string here, so a reader who wants JSON has to parse it and cope with text that is not
  // JSON. StoreItem holds its CustomData as a JsonValue instead.
  std::optional<std::string> CustomData;  // free text, usually JSON
  std::string Description;
  std::string DisplayName;
  // 0 is also the default, so consult IsLimitedEdition to learn whether the count matters.
  std::int32_t InitialLimitedEditionCount = 0;
  bool IsLimitedEdition = false;
  bool IsStackable = false;
  bool IsTradable = false;
  std::string ItemClass;
  std::string ItemId;
  std::string ItemImageUrl;
  // Real currency prices can be absent as a whole; VirtualCurrencyPrices is always there and at
  // most empty.
  std::optional<OrderedMap<std::uint32_t>> RealCurrencyPrices;
  std::vector<std::string> Tags;
  // Unsigned, while balances are std::int32_t. Convert both to a wider signed type before
  // subtracting: a balance of 50 minus a price of 80 in mixed 32-bit arithmetic gives 4294967266,
  // not -30.
  OrderedMap<std::uint32_t> VirtualCurrencyPrices;
};
KORVEL_RECORD(CatalogItem, Bundle, CanBecomeCharacter, CatalogVersion, Consumable, Container,
              CustomData, Description, DisplayName, InitialLimitedEditionCount, IsLimitedEdition,
              IsStackable, IsTradable, ItemClass, ItemId, ItemImageUrl, RealCurrencyPrices, Tags,
              VirtualCurrencyPrices)

struct GetCatalogItemsRequest {
  std::optional<std::string> CatalogVersion;  // absent: the title's default catalog
};
KORVEL_RECORD(GetCatalogItemsRequest, CatalogVersion)

struct GetCatalogItemsResult {
  std::vector<std::shared_ptr<CatalogItem>> Catalog;
};
KORVEL_RECORD(GetCatalogItemsResult, Catalog)

// ---- stores ----------------------------------------------------------------------------------

// A store item's prices override the catalog item's.
struct StoreItem {
  // A null pointer and a pointer to a JSON null are two different cases, so test the pointer
  // before looking at the value.
  std::shared_ptr<JsonValue> CustomData;  // any JSON value
  // Unset is not position 0. When optionals are compared directly, an unset one sorts before every
  // set one, so items without a position would come first.
  std::optional<std::uint32_t> DisplayPosition;
  std::string ItemId;
  std::optional<OrderedMap<std::uint32_t>> RealCurrencyPrices;
  OrderedMap<std::uint32_t> VirtualCurrencyPrices;
};
KORVEL_RECORD(StoreItem, CustomData, DisplayPosition, ItemId, RealCurrencyPrices,
              VirtualCurrencyPrices)

struct StoreMarketingModel {
  std::string Description;
  std::string DisplayName;
  std::shared_ptr<JsonValue> Metadata;
};
KORVEL_RECORD(StoreMarketingModel, Description, DisplayName, Metadata)

struct GetStoreItemsRequest {
  std::string StoreId;
  std::optional<std::string> CatalogVersion;
};
KORVEL_RECORD(GetStoreItemsRequest, StoreId, CatalogVersion)

struct GetStoreItemsResult {
  // The version and the StoreId below can both be unset in the answer, so a caller who needs them
  // should keep those of the request.
  std::optional<std::string> CatalogVersion;
  std::optional<StoreMarketingModel> MarketingData;
  std::vector<std::shared_ptr<StoreItem>> Store;
  std::optional<std::string> StoreId;
};
KORVEL_RECORD(GetStoreItemsResult, CatalogVersion, MarketingData, Store, StoreId)

// ---- orders: start, pay, confirm, look up ----------------------------------------------------

struct ItemPurchaseRequest {
  std::string Annotation;
  std::string ItemId;
  // Defaults to 0, not 1, so it has to be set even when buying a single item.
  std::uint32_t Quantity = 0;
  std::vector<std::string> UpgradeFromItems;  // item instances this purchase upgrades
};
KORVEL_RECORD(ItemPurchaseRequest, Annotation, ItemId, Quantity, UpgradeFromItems)

struct CartItem {
  std::string Description;
  std::string DisplayName;
  std::string ItemClass;
  std::string ItemId;
  std::string ItemInstanceId;
  OrderedMap<std::uint32_t> RealCurrencyPrices;
  // Unsigned here but signed in the member of the same name in PayForPurchaseResult, so the two
  // maps are of different types.
  OrderedMap<std::uint32_t> VCAmount;
  OrderedMap<std::uint32_t> VirtualCurrencyPrices;
};
KORVEL_RECORD(CartItem, Description, DisplayName, ItemClass, ItemId, ItemInstanceId,
              RealCurrencyPrices, VCAmount, VirtualCurrencyPrices)

struct PaymentOption {
  // Currency and ProviderName of the option the player picks are what PayForPurchaseRequest asks
  // for; copy both from the same option so that they stay a matching pair.
  std::string Currency;
  std::uint32_t Price = 0;
  std::string ProviderName;
  std::uint32_t StoreCredit = 0;
};
KORVEL_RECORD(PaymentOption, Currency, Price, ProviderName, StoreCredit)

struct StartPurchaseRequest {
  std::optional<std::string> CatalogVersion;
  // The catalog version and the store apply to the whole order, as the single lines have no such
  // fields. Items from two stores therefore need two orders.
  std::vector<std::shared_ptr<ItemPurchaseRequest>> Items;
  std::optional<std::string> StoreId;
};
KORVEL_RECORD(StartPurchaseRequest, CatalogVersion, Items, StoreId)

struct StartPurchaseResult {
  std::vector<std::shared_ptr<CartItem>> Contents;
  // Keep this: the requests to pay, to confirm and to look up the order each identify it by this
  // id alone or together with payment details.
  std::string OrderId;
  std::vector<std::shared_ptr<PaymentOption>> PaymentOptions;
  OrderedMap<std::int32_t> VirtualCurrencyBalances;
};
KORVEL_RECORD(StartPurchaseResult, Contents, OrderId, PaymentOptions, VirtualCurrencyBalances)

struct PayForPurchaseRequest {
  std::string OrderId;
  std::string ProviderName;
  std::string Currency;
  std::optional<std::string> ProviderTransactionId;
};
KORVEL_RECORD(PayForPurchaseRequest, OrderId, ProviderName, Currency, ProviderTransactionId)

struct PayForPurchaseResult {
  std::uint32_t CreditApplied = 0;
  std::string OrderId;
  std::string ProviderData;
  std::optional<std::string> ProviderToken;
  std::string PurchaseConfirmationPageURL;
  std::string PurchaseCurrency;
  std::uint32_t PurchasePrice = 0;
  // May be unset, which is a case apart from Other and Failed; a switch over the status has to
  // deal with it first.
  std::optional<TransactionStatus> Status;
  OrderedMap<std::int32_t> VCAmount;         // the order's cost in virtual currency
  OrderedMap<std::int32_t> VirtualCurrency;  // the player's balances after paying
};
KORVEL_RECORD(PayForPurchaseResult, CreditApplied, OrderId, ProviderData, ProviderToken,
              PurchaseConfirmationPageURL, PurchaseCurrency, PurchasePrice, Status, VCAmount,
              VirtualCurrency)

struct ConfirmPurchaseRequest {
  std::string OrderId;
};
KORVEL_RECORD(ConfirmPurchaseRequest, OrderId)

struct ConfirmPurchaseResult {
  std::vector<std::shared_ptr<ItemInstance>> Items;
  std::string OrderId;
  DateTime PurchaseDate;
};
KORVEL_RECORD(ConfirmPurchaseResult, Items, OrderId, PurchaseDate)

struct GetPurchaseRequest {
  std::string OrderId;
};
KORVEL_RECORD(GetPurchaseRequest, OrderId)

struct GetPurchaseResult {
  std::string OrderId;
  std::string PaymentProvider;
  DateTime PurchaseDate;
  std::string TransactionId;
  // Inside this struct the member hides the enum TransactionStatus, so a field of the enum type
  // would have to be declared as backend::TransactionStatus. Being text, it cannot be compared
  // with the enumerators.
  std::string TransactionStatus;  // free text, as the payment provider reports it
};
KORVEL_RECORD(GetPurchaseResult, OrderId, PaymentProvider, PurchaseDate, TransactionId,
              TransactionStatus)

// One item for virtual currency, at the price the caller expects.
struct PurchaseItemRequest {
  std::string ItemId;
  std::string VirtualCurrency;
  // Signed, while the price maps of catalog and store hold std::uint32_t. Check the range when
  // copying a price over: 3000000000 would turn into -1294967296. If StoreId is set, take the
  // price from the store item, as it overrides the catalog's.
  std::int32_t Price = 0;
  std::optional<std::string> CatalogVersion;
  std::optional<std::string> StoreId;
  std::optional<std::string> CharacterId;
};
KORVEL_RECORD(PurchaseItemRequest, ItemId, VirtualCurrency, Price, CatalogVersion, StoreId,
              CharacterId)

struct PurchaseItemResult {
  std::vector<std::shared_ptr<ItemInstance>> Items;
};
KORVEL_RECORD(PurchaseItemResult, Items)

struct RedeemCouponRequest {
  std::string CouponCode;
  std::optional<std::string> CatalogVersion;
  std::optional<std::string> CharacterId;
};
KORVEL_RECORD(RedeemCouponRequest, CouponCode, CatalogVersion, CharacterId)

struct RedeemCouponResult {
  std::vector<std::shared_ptr<ItemInstance>> GrantedItems;
};
KORVEL_RECORD(RedeemCouponResult, GrantedItems)

// ---- inventory and currencies ----------------------------------------------------------------

using GetUserInventoryRequest = EmptyRecord;

struct GetUserInventoryResult {
  std::vector<std::shared_ptr<ItemInstance>> Inventory;
  OrderedMap<std::int32_t> VirtualCurrency;
  // Nothing ties this map to VirtualCurrency: a currency with a balance need not have an entry
  // here, so look it up separately and test the pointer for null.
  OrderedMap<std::shared_ptr<VirtualCurrencyRechargeTime>> VirtualCurrencyRechargeTimes;
};
KORVEL_RECORD(GetUserInventoryResult, Inventory, VirtualCurrency, VirtualCurrencyRechargeTimes)

struct GetCharacterInventoryRequest {
  std::string CharacterId;
  std::optional<std::string> CatalogVersion;
};
KORVEL_RECORD(GetCharacterInventoryRequest, CharacterId, CatalogVersion)

struct GetCharacterInventoryResult {
  std::string CharacterId;
  std::vector<std::shared_ptr<ItemInstance>> Inventory;
  OrderedMap<std::int32_t> VirtualCurrency;
  OrderedMap<std::shared_ptr<VirtualCurrencyRechargeTime>> VirtualCurrencyRechargeTimes;
};
KORVEL_RECORD(GetCharacterInventoryResult, CharacterId, Inventory, VirtualCurrency,
              VirtualCurrencyRechargeTimes)

struct AddUserVirtualCurrencyRequest {
  std::string VirtualCurrency;
  // The record does not say which way the amount goes. The subtract request below is the same
  // type, so the call it is passed to decides, and the compiler cannot catch a mix-up.
  std::int32_t Amount = 0;
};
KORVEL_RECORD(AddUserVirtualCurrencyRequest, VirtualCurrency, Amount)

using SubtractUserVirtualCurrencyRequest = AddUserVirtualCurrencyRequest;

// One type answers both adding and subtracting. Take Balance as the new total instead of applying
// BalanceChange to a total kept locally, which may have gone stale.
struct ModifyUserVirtualCurrencyResult {
  std::string BackendId;
  std::string VirtualCurrency;
  std::int32_t BalanceChange = 0;
  std::int32_t Balance = 0;  // after the change
};
KORVEL_RECORD(ModifyUserVirtualCurrencyResult, BackendId, VirtualCurrency, BalanceChange, Balance)

using AddUserVirtualCurrencyResult = ModifyUserVirtualCurrencyResult;
using SubtractUserVirtualCurrencyResult = ModifyUserVirtualCurrencyResult;

struct ConsumeItemRequest {
  std::string ItemInstanceId;
  // Starts at 0, so the number of uses to spend has to be set, even for one.
  std::int32_t ConsumeCount = 0;
  std::optional<std::string> CharacterId;
};
KORVEL_RECORD(ConsumeItemRequest, ItemInstanceId, ConsumeCount, CharacterId)

struct ConsumeItemResult {
  std::string ItemInstanceId;
  // What is left, not what was spent: consuming 2 of 5 uses leaves 3.
  std::int32_t RemainingUses = 0;
};
KORVEL_RECORD(ConsumeItemResult, ItemInstanceId, RemainingUses)

// ---- containers ------------------------------------------------------------------------------

struct UnlockContainerInstanceRequest {
  std::string ContainerItemInstanceId;
  std::optional<std::string> CharacterId;
  // The caller may pick the key as well as the container here. UnlockContainerItemRequest below
  // names only a catalog item and has no field for a key.
  std::optional<std::string> KeyItemInstanceId;
  std::optional<std::string> CatalogVersion;
};
KORVEL_RECORD(UnlockContainerInstanceRequest, ContainerItemInstanceId, CharacterId,
              KeyItemInstanceId, CatalogVersion)

struct UnlockContainerItemRequest {
  std::string ContainerItemId;
  std::optional<std::string> CatalogVersion;
  std::optional<std::string> CharacterId;
};
KORVEL_RECORD(UnlockContainerItemRequest, ContainerItemId, CatalogVersion, CharacterId)

struct UnlockContainerItemResult {
  std::vector<std::shared_ptr<ItemInstance>> GrantedItems;
  // Tells which owned container was opened. A caller who sent UnlockContainerItemRequest cannot
  // know this from the request, since that holds only a catalog id. The key used follows in the
  // next field.
  std::string UnlockedItemInstanceId;
  std::string UnlockedWithItemInstanceId;
  OrderedMap<std::uint32_t> VirtualCurrency;  // currency the container granted
};
KORVEL_RECORD(UnlockContainerItemResult, GrantedItems, UnlockedItemInstanceId,
              UnlockedWithItemInstanceId, VirtualCurrency)

using UnlockContainerInstanceResult = UnlockContainerItemResult;

// ---- trades ----------------------------------------------------------------------------------

// The identifier lists are absent while empty (a trade not yet accepted has no accepted items).
struct TradeInfo {
  std::optional<std::vector<std::string>> AcceptedInventoryInstanceIds;
  std::string AcceptedPlayerId;
  std::optional<std::vector<std::string>> AllowedPlayerIds;
  // The four times of this record are independent optionals and nothing here ties them to Status,
  // so test each one before reading it.
  std::optional<DateTime> CancelledAt;
  std::optional<DateTime> FilledAt;
  std::optional<DateTime> InvalidatedAt;
  std::optional<std::vector<std::string>> OfferedCatalogItemIds;
  std::optional<std::vector<std::string>> OfferedInventoryInstanceIds;
  std::string OfferingPlayerId;
  std::optional<DateTime> OpenedAt;
  std::optional<std::vector<std::string>> RequestedCatalogItemIds;
  std::optional<TradeStatus> Status;
  std::string TradeId;
};
KORVEL_RECORD(TradeInfo, AcceptedInventoryInstanceIds, AcceptedPlayerId, AllowedPlayerIds,
              CancelledAt, FilledAt, InvalidatedAt, OfferedCatalogItemIds,
              OfferedInventoryInstanceIds, OfferingPlayerId, OpenedAt, RequestedCatalogItemIds,
              Status, TradeId)

struct OpenTradeRequest {
  // A list that is present but empty is not absent; leave the member unset for a trade open to
  // anyone.
  std::optional<std::vector<std::string>> AllowedPlayerIds;  // absent: anyone may accept
  std::optional<std::vector<std::string>> OfferedInventoryInstanceIds;
  std::optional<std::vector<std::string>> RequestedCatalogItemIds;
};
KORVEL_RECORD(OpenTradeRequest, AllowedPlayerIds, OfferedInventoryInstanceIds,
              RequestedCatalogItemIds)

struct AcceptTradeRequest {
  // These are instance ids, while a trade states its wishes as catalog item ids in
  // RequestedCatalogItemIds. The accepting side has to find owned instances of those items first.
  std::optional<std::vector<std::string>> AcceptedInventoryInstanceIds;
  // Accepting a trade and asking for its status take the offering player's id beside the TradeId,
  // whereas cancelling takes the TradeId alone. TradeInfo carries both.
  std::string OfferingPlayerId;
  std::string TradeId;
};
KORVEL_RECORD(AcceptTradeRequest, AcceptedInventoryInstanceIds, OfferingPlayerId, TradeId)

struct CancelTradeRequest {
  std::string TradeId;
};
KORVEL_RECORD(CancelTradeRequest, TradeId)

struct GetTradeStatusRequest {
  std::string OfferingPlayerId;
  std::string TradeId;
};
KORVEL_RECORD(GetTradeStatusRequest, OfferingPlayerId, TradeId)

// OpenTrade, AcceptTrade, CancelTrade and GetTradeStatus answer with the trade as it now is.
struct TradeResult {
  // Null until something fills it, so test before use. Copies of the result share the same
  // TradeInfo.
  std::shared_ptr<TradeInfo> Trade;
};
KORVEL_RECORD(TradeResult, Trade)

using OpenTradeResult = TradeResult;
using AcceptTradeResult = TradeResult;
using CancelTradeResult = TradeResult;
using GetTradeStatusResult = TradeResult;

// An unset StatusFilter names no status at all, which is not the same as filtering for
// TradeStatus::Invalid.
struct GetPlayerTradesRequest {
  std::optional<TradeStatus> StatusFilter;
};
KORVEL_RECORD(GetPlayerTradesRequest, StatusFilter)

struct GetPlayerTradesResult {
  // Accepted and opened trades come in separate lists; merging them loses that distinction unless
  // the player ids in TradeInfo are compared.
  std::vector<std::shared_ptr<TradeInfo>> AcceptedTrades;
  std::vector<std::shared_ptr<TradeInfo>> OpenedTrades;
};
KORVEL_RECORD(GetPlayerTradesResult, AcceptedTrades, OpenedTrades)

}  // namespace korvel::backend

#undef KORVEL_RECORD_INSTANCES
// Has to stay below the last KORVEL_RECORD of this header, or the records after it would lose
// their instantiation lines. Both record headers set the macro anew at their top and clear it at
// their end, so they can be included in either order.
#define KORVEL_RECORD_INSTANCES(Type)
