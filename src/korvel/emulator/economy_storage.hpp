#pragma once
// Inside the economy: balances, item instances and grants, shared by the store and the
// inventory operations. Every function runs inside the request's transaction, so a refusal
// after a partial change undoes it.

#include "korvel/emulator/economy_config.hpp"

namespace korvel::emulator {

// The caller, or the caller's character when `characterId` is given (CharacterNotFound when the
// player has no such character).
Owner ownerFor(Call& c, const std::optional<std::string>& characterId);

// The currency of the title; InvalidVirtualCurrency when there is none.
const CurrencyConfig& currencyNamed(Call& c, const std::string& code);
// Adds `delta` (negative: takes) to the player's balance and returns the new one.
// InsufficientFunds when it would go below zero.
std::int32_t changeBalance(Call& c, const std::string& player, const CurrencyConfig& currency, std::int64_t delta);

struct GrantInfo {
  std::string unitCurrency;
  std::uint32_t unitPrice = 0;
  std::string annotation;
  std::string bundleParent;  // the bundle instance this one came in
};
// Grants one catalog item (with its bundle contents) to `owner`, appending the instances made
// or added to in `out` and any currency a bundle brings in `currency`.
void grantItem(Call& c, const Owner& owner, const CatalogConfig& catalog, const rec::CatalogItem& item,
               const GrantInfo& info, std::vector<std::shared_ptr<rec::ItemInstance>>& out,
               OrderedMap<std::uint32_t>& currency);
// Rolls a drop table and grants what it lands on.
void grantFromTable(Call& c, const Owner& owner, const std::string& tableId,
                    std::vector<std::shared_ptr<rec::ItemInstance>>& out, OrderedMap<std::uint32_t>& currency,
                    const GrantInfo& info = {});

// An instance held by `owner` (not expired); ItemNotFound otherwise.
std::shared_ptr<rec::ItemInstance> heldInstance(Call& c, const Owner& owner, const std::string& instanceId);
// The oldest instance of a catalog item held by `owner`, or null.
std::shared_ptr<rec::ItemInstance> heldItem(Call& c, const Owner& owner, const std::string& itemId,
                                            const std::string& catalogVersion);
// Uses up `count` uses of the instance (one use of an item without uses removes it); returns the
// uses left. NoRemainingUses when it has fewer.
std::int32_t spendInstance(Call& c, const rec::ItemInstance& instance, std::int32_t count);

}  // namespace korvel::emulator
