#pragma once
// The service's stores, one per aggregate, each a small interface of what the operations ask of
// it. Handlers hold the rules and call these; the SQL lives only in the implementations over
// sql::Connection (stores_sql.cpp), which run inside the request's one transaction, so both
// SQLite and PostgreSQL serve every store. Tests of a rule may put a fake in their place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/backend/records_economy.hpp"
#include "korvel/backend/records_models.hpp"
#include "korvel/emulator/clock.hpp"

namespace korvel::emulator {

namespace sql {
class Connection;
}

// Key/value stores: `owner` is a player, a character or a shared group's key, `scope` which
// store of that owner ("user", "readonly", "character", "group", ...).
class DataStore {
 public:
  struct Row {
    std::string key, value;
    int permission = 0;  // 0 private, 1 public
    Millis updated = 0;
    std::string updatedBy;
  };
  struct Usage {
    std::int64_t keys = 0, bytes = 0;  // bytes of keys and values
  };
  virtual ~DataStore() = default;
  virtual std::uint32_t version(const std::string& owner, std::string_view scope) = 0;
  // Every key, in the order keys were first written.
  virtual std::vector<Row> all(const std::string& owner, std::string_view scope) = 0;
  virtual std::optional<Row> find(const std::string& owner, std::string_view scope, const std::string& key) = 0;
  // Writes a key; without a permission an existing key keeps its own (new keys are private).
  // Returns whether a row changed.
  virtual bool put(const std::string& owner, std::string_view scope, const std::string& key, const std::string& value,
                   std::optional<int> permission, Millis now, const std::optional<std::string>& updatedBy) = 0;
  virtual bool remove(const std::string& owner, std::string_view scope, const std::string& key) = 0;
  // Counts one more version of the store and returns it.
  virtual std::uint32_t nextVersion(const std::string& owner, std::string_view scope) = 0;
  virtual Usage usage(const std::string& owner, std::string_view scope) = 0;
  // The store goes, with its version.
  virtual void drop(const std::string& owner, std::string_view scope) = 0;
};

// Shared groups and their members.
class GroupStore {
 public:
  virtual ~GroupStore() = default;
  // The group's reference, if the title has it.
  virtual std::optional<std::int64_t> find(const std::string& titleId, const std::string& groupId) = 0;
  virtual std::int64_t create(const std::string& titleId, const std::string& groupId, const std::string& creator,
                              Millis now) = 0;
  virtual bool isMember(std::int64_t group, const std::string& player) = 0;
  virtual std::vector<std::string> members(std::int64_t group) = 0;  // in the order they joined
  virtual void add(std::int64_t group, const std::string& player, Millis now) = 0;
  virtual void remove(std::int64_t group, const std::string& player) = 0;
  virtual void drop(std::int64_t group) = 0;
  virtual std::int64_t createdBy(const std::string& titleId, const std::string& player) = 0;  // groups made
};

// Who exists: players of a title and their characters.
class PlayerStore {
 public:
  virtual ~PlayerStore() = default;
  virtual bool exists(const std::string& playerId, const std::string& titleId) = 0;
  virtual bool ownsCharacter(const std::string& playerId, const std::string& characterId) = 0;
};

// Who holds an item: the player, or one of the player's characters (or a trade's escrow slot).
struct Owner {
  std::string player;
  std::optional<std::string> character;
};

// Currency balances and item instances.
class InventoryStore {
 public:
  using Item = std::shared_ptr<backend::ItemInstance>;
  struct Balance {
    std::int64_t amount = 0;
    Millis rechargeFrom = 0;
  };
  virtual ~InventoryStore() = default;
  virtual std::optional<Balance> balance(const std::string& player, const std::string& code) = 0;
  virtual void setBalance(const std::string& player, const std::string& code, const Balance& b) = 0;

  // Instances `owner` holds that have not expired at `now`, oldest first; `catalogVersion`
  // empty or absent: of every catalog.
  virtual std::vector<Item> held(const Owner& owner, Millis now, const std::optional<std::string>& catalogVersion) = 0;
  virtual Item heldInstance(const Owner& owner, Millis now, const std::string& instanceId) = 0;  // null: none
  // The oldest instance of a catalog item (`catalogVersion` empty: any catalog); null: none.
  virtual Item oldestHeld(const Owner& owner, Millis now, const std::string& itemId,
                          const std::string& catalogVersion) = 0;
  virtual void add(const Owner& owner, const backend::ItemInstance& item) = 0;
  // New uses (and expiry, when given; otherwise kept) of an instance.
  virtual void setUses(const std::string& instanceId, std::int32_t uses, std::optional<Millis> expiration) = 0;
  // The instance's record as it now stands (its bundle contents).
  virtual void rewrite(const backend::ItemInstance& item) = 0;
  virtual void remove(const std::string& instanceId) = 0;
  // Hands the instance to another holder, unchanged otherwise.
  virtual void move(const std::string& instanceId, const Owner& to) = 0;
  virtual bool isIn(const std::string& instanceId, const std::string& place) = 0;  // held in that slot
  // Every instance in the slot goes back to its player's own inventory.
  virtual void release(const std::string& place) = 0;
};

// Purchase orders and coupon redemptions.
class OrderStore {
 public:
  struct Order {
    std::string id, player, catalogVersion;
    std::optional<std::string> storeId;
    std::string lines;  // the order's lines, as the handler wrote them
    std::string status;
    std::optional<std::string> provider, currency, transactionId;
    std::optional<std::int64_t> price;
    Millis created = 0;
    std::optional<Millis> paid, confirmed;
  };
  virtual ~OrderStore() = default;
  virtual std::optional<Order> find(const std::string& orderId, const std::string& player) = 0;
  virtual void create(const Order& order) = 0;
  virtual void paid(const std::string& orderId, const std::string& provider, const std::string& currency,
                    std::int64_t price, const std::string& transactionId, Millis when) = 0;
  virtual void confirmed(const std::string& orderId, Millis when) = 0;
  virtual bool redeemed(const std::string& titleId, const std::string& code, const std::string& player) = 0;
  virtual std::int64_t redemptions(const std::string& titleId, const std::string& code) = 0;
  virtual void redeem(const std::string& titleId, const std::string& code, const std::string& player, Millis when) = 0;
};

// Trades between players.
class TradeStore {
 public:
  struct Trade {
    std::string id, offering;
    backend::TradeStatus status = backend::TradeStatus::Invalid;
    std::optional<std::vector<std::string>> allowed;  // absent: open to anyone
    std::vector<std::string> offeredInstances, offeredItems, requested, acceptedInstances;
    std::string accepted;
    Millis opened = 0;
    std::optional<Millis> filled, cancelled;
  };
  enum class Side { Offered, Accepted };
  virtual ~TradeStore() = default;
  virtual std::optional<Trade> find(const std::string& titleId, const std::string& tradeId) = 0;
  // A new open trade, holding its offered instances.
  virtual void open(const std::string& titleId, const Trade& trade) = 0;
  // The trade as it ends (filled or cancelled); its holds go.
  virtual void close(const Trade& trade) = 0;
  // The player's trades on one side, oldest first; only of `status` when given.
  virtual std::vector<Trade> ofPlayer(const std::string& titleId, const std::string& player, Side side,
                                      std::optional<backend::TradeStatus> status) = 0;
};

// The stores of one request, all on its transaction.
struct Stores {
  DataStore& data;
  GroupStore& groups;
  PlayerStore& players;
  InventoryStore& inventory;
  OrderStore& orders;
  TradeStore& trades;
};

// --- The stores over the request's connection (stores_sql.cpp) -------------------------------

class SqlDataStore final : public DataStore {
 public:
  explicit SqlDataStore(sql::Connection& db) : db_(db) {}
  std::uint32_t version(const std::string& owner, std::string_view scope) override;
  std::vector<Row> all(const std::string& owner, std::string_view scope) override;
  std::optional<Row> find(const std::string& owner, std::string_view scope, const std::string& key) override;
  bool put(const std::string& owner, std::string_view scope, const std::string& key, const std::string& value,
           std::optional<int> permission, Millis now, const std::optional<std::string>& updatedBy) override;
  bool remove(const std::string& owner, std::string_view scope, const std::string& key) override;
  std::uint32_t nextVersion(const std::string& owner, std::string_view scope) override;
  Usage usage(const std::string& owner, std::string_view scope) override;
  void drop(const std::string& owner, std::string_view scope) override;

 private:
  sql::Connection& db_;
};

class SqlGroupStore final : public GroupStore {
 public:
  explicit SqlGroupStore(sql::Connection& db) : db_(db) {}
  std::optional<std::int64_t> find(const std::string& titleId, const std::string& groupId) override;
  std::int64_t create(const std::string& titleId, const std::string& groupId, const std::string& creator,
                      Millis now) override;
  bool isMember(std::int64_t group, const std::string& player) override;
  std::vector<std::string> members(std::int64_t group) override;
  void add(std::int64_t group, const std::string& player, Millis now) override;
  void remove(std::int64_t group, const std::string& player) override;
  void drop(std::int64_t group) override;
  std::int64_t createdBy(const std::string& titleId, const std::string& player) override;

 private:
  sql::Connection& db_;
};

class SqlPlayerStore final : public PlayerStore {
 public:
  explicit SqlPlayerStore(sql::Connection& db) : db_(db) {}
  bool exists(const std::string& playerId, const std::string& titleId) override;
  bool ownsCharacter(const std::string& playerId, const std::string& characterId) override;

 private:
  sql::Connection& db_;
};

class SqlInventoryStore final : public InventoryStore {
 public:
  explicit SqlInventoryStore(sql::Connection& db) : db_(db) {}
  std::optional<Balance> balance(const std::string& player, const std::string& code) override;
  void setBalance(const std::string& player, const std::string& code, const Balance& b) override;
  std::vector<Item> held(const Owner& owner, Millis now, const std::optional<std::string>& catalogVersion) override;
  Item heldInstance(const Owner& owner, Millis now, const std::string& instanceId) override;
  Item oldestHeld(const Owner& owner, Millis now, const std::string& itemId,
                  const std::string& catalogVersion) override;
  void add(const Owner& owner, const backend::ItemInstance& item) override;
  void setUses(const std::string& instanceId, std::int32_t uses, std::optional<Millis> expiration) override;
  void rewrite(const backend::ItemInstance& item) override;
  void remove(const std::string& instanceId) override;
  void move(const std::string& instanceId, const Owner& to) override;
  bool isIn(const std::string& instanceId, const std::string& place) override;
  void release(const std::string& place) override;

 private:
  sql::Connection& db_;
};

class SqlOrderStore final : public OrderStore {
 public:
  explicit SqlOrderStore(sql::Connection& db) : db_(db) {}
  std::optional<Order> find(const std::string& orderId, const std::string& player) override;
  void create(const Order& order) override;
  void paid(const std::string& orderId, const std::string& provider, const std::string& currency, std::int64_t price,
            const std::string& transactionId, Millis when) override;
  void confirmed(const std::string& orderId, Millis when) override;
  bool redeemed(const std::string& titleId, const std::string& code, const std::string& player) override;
  std::int64_t redemptions(const std::string& titleId, const std::string& code) override;
  void redeem(const std::string& titleId, const std::string& code, const std::string& player, Millis when) override;

 private:
  sql::Connection& db_;
};

class SqlTradeStore final : public TradeStore {
 public:
  explicit SqlTradeStore(sql::Connection& db) : db_(db) {}
  std::optional<Trade> find(const std::string& titleId, const std::string& tradeId) override;
  void open(const std::string& titleId, const Trade& trade) override;
  void close(const Trade& trade) override;
  std::vector<Trade> ofPlayer(const std::string& titleId, const std::string& player, Side side,
                              std::optional<backend::TradeStatus> status) override;

 private:
  sql::Connection& db_;
};

// All of them, made on the stack for each transaction (each holds only the connection).
struct SqlStores {
  explicit SqlStores(sql::Connection& db)
      : data(db), groups(db), players(db), inventory(db), orders(db), trades(db) {}
  SqlDataStore data;
  SqlGroupStore groups;
  SqlPlayerStore players;
  SqlInventoryStore inventory;
  SqlOrderStore orders;
  SqlTradeStore trades;
  Stores stores{data, groups, players, inventory, orders, trades};
};

}  // namespace korvel::emulator
