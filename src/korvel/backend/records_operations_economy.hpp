/*
 * Lists the store, purchase, inventory, currency and trade calls as an X-macro and expands the
 * list once, inside namespace ops, to declare a handle for each. The list macro stays defined
 * afterwards, so code that includes this header can expand the same rows with another X.
 */
#pragma once
// The economy operations, each listed once as X(Family, Name, Auth), with their typed handles
// ops::Name; records_operations.hpp has every operation together.

#include "korvel/backend/operation.hpp"
#include "korvel/backend/records_economy.hpp"

// Stores, purchases, catalogs, inventories, currencies and trades.
#define KORVEL_BACKEND_ECONOMY_OPERATIONS(X)                \
  X(Client, GetStoreItems, Session)                         \
  X(Client, StartPurchase, Session)                         \
  X(Client, PayForPurchase, Session)                        \
  X(Client, ConfirmPurchase, Session)                       \
  X(Client, PurchaseItem, Session)                          \
  X(Client, RedeemCoupon, Session)                          \
  X(Client, GetCatalogItems, Session)                       \
  X(Client, GetPurchase, Session)                           \
  X(Client, GetUserInventory, Session)                      \
  X(Client, GetCharacterInventory, Session)                 \
  X(Client, UnlockContainerInstance, Session)               \
  X(Client, UnlockContainerItem, Session)                   \
  X(Client, AddUserVirtualCurrency, Session)                \
  X(Client, SubtractUserVirtualCurrency, Session)           \
  X(Client, ConsumeItem, Session)                           \
  X(Client, OpenTrade, Session)                             \
  X(Client, AcceptTrade, Session)                           \
  X(Client, CancelTrade, Session)                           \
  X(Client, GetTradeStatus, Session)                        \
  X(Client, GetPlayerTrades, Session)

namespace korvel::backend::ops {
// Handing over the macro's bare name makes the first row become
// KORVEL_BACKEND_DECLARE_OPERATION(Client, GetStoreItems, Session), and so on down the list. A row
// added at the end needs a backslash on the row before it, or the macro stops short there.
KORVEL_BACKEND_ECONOMY_OPERATIONS(KORVEL_BACKEND_DECLARE_OPERATION)
}  // namespace korvel::backend::ops
