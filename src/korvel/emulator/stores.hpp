#pragma once
// The service's stores, one per aggregate, each a small interface of what the operations ask of
// it. Handlers hold the rules and call these; the SQL lives only in the implementations over
// sql::Connection (stores_sql.hpp), which run inside the request's one transaction, so both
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
  // Counts one more version of the store; returns it with how full the store now is.
  struct Written {
    std::uint32_t version = 0;
    Usage usage;
  };
  virtual Written nextVersion(const std::string& owner, std::string_view scope) = 0;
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

// Players of a title, their names, profile and characters.
class PlayerStore {
 public:
  struct Account {
    std::string id, titleId, entityId, origination;
    Millis created = 0;
    std::optional<std::string> username, email, passwordHash, displayName, avatarUrl, language;
    std::int32_t profileVersion = 0;
    std::optional<Millis> firstLogin, lastLogin, attributed;
    bool banned = false;
  };
  // The unique names a player is found by (compared in lower case, which the caller gives).
  enum class Key { Id, Username, Email, DisplayName };
  struct Character {
    std::string id, player, name, type;
  };
  virtual ~PlayerStore() = default;
  virtual bool exists(const std::string& playerId, const std::string& titleId) = 0;
  virtual std::optional<Account> account(const std::string& playerId) = 0;
  // The player of the title with that name, if any.
  virtual std::optional<std::string> find(const std::string& titleId, Key key, const std::string& value) = 0;
  virtual void create(const std::string& playerId, const std::string& titleId, const std::string& entityId,
                      const std::string& origination, Millis now) = 0;
  virtual void loggedIn(const std::string& playerId, Millis now) = 0;
  // A user name (and its key) with an e-mail address (and its key) and a password hash.
  virtual void setLogin(const std::string& playerId, const std::optional<std::string>& username,
                        const std::optional<std::string>& usernameKey, const std::optional<std::string>& email,
                        const std::optional<std::string>& emailKey, const std::string& passwordHash) = 0;
  virtual void setDisplayName(const std::string& playerId, const std::optional<std::string>& name,
                              const std::optional<std::string>& key) = 0;
  virtual void setAvatarUrl(const std::string& playerId, const std::string& url) = 0;
  virtual void setLanguage(const std::string& playerId, const std::string& language, std::int32_t version) = 0;
  // Keeps what is given (an absent identifier keeps the one before) and the time of attribution.
  virtual void attribute(const std::string& playerId, const std::optional<std::string>& idfa,
                         const std::optional<std::string>& adid, Millis now) = 0;

  virtual bool ownsCharacter(const std::string& playerId, const std::string& characterId) = 0;
  virtual std::vector<Character> characters(const std::string& playerId) = 0;  // in the order made
  virtual std::optional<Character> character(const std::string& characterId) = 0;
  virtual void createCharacter(const Character& character, Millis now) = 0;
};

// Outside credentials (stored as digests), each claimed by one account of the title.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> player(const std::string& titleId, std::string_view kind,
                                            const std::string& external) = 0;
  // The player's credential of that kind, if linked.
  virtual std::optional<std::string> ofPlayer(const std::string& playerId, std::string_view kind) = 0;
  virtual std::vector<std::string> kinds(const std::string& playerId) = 0;
  virtual void add(const std::string& titleId, std::string_view kind, const std::string& external,
                   const std::string& playerId, const std::string& info, Millis now) = 0;
  virtual void setInfo(const std::string& titleId, std::string_view kind, const std::string& external,
                       const std::string& info) = 0;
  virtual void remove(const std::string& titleId, std::string_view kind, const std::string& external) = 0;
  virtual void removeOf(const std::string& playerId, std::string_view kind) = 0;
};

// Sessions and networking tokens, found by the digests of their tickets.
class SessionStore {
 public:
  struct Live {
    std::string player, entityId, titleId;
    Millis expires = 0;
  };
  virtual ~SessionStore() = default;
  virtual std::optional<Live> byTicket(const std::string& ticketHash) = 0;
  virtual std::optional<Live> byEntityToken(const std::string& tokenHash) = 0;
  virtual void create(const std::string& ticketHash, const std::string& entityHash, const std::string& playerId,
                      Millis now, Millis expires) = 0;
  virtual void forgetExpired(Millis before) = 0;
  virtual void addNetToken(const std::string& tokenHash, const std::string& playerId, const std::string& appId,
                           Millis now, Millis expires) = 0;
  virtual void forgetExpiredNetTokens(Millis now) = 0;
  virtual std::optional<std::string> netTokenPlayer(const std::string& tokenHash, const std::string& appId,
                                                    Millis now) = 0;
};

// Messages the service sends (the outbox), and where push notifications go.
class MessageStore {
 public:
  struct Message {
    std::string channel, titleId, recipient, player, subject, body;
    Millis created = 0;
  };
  virtual ~MessageStore() = default;
  virtual void send(const Message& message) = 0;
  virtual std::vector<Message> sent() = 0;  // oldest first
  virtual void registerPush(const std::string& playerId, std::string_view platform, const std::string& deviceToken,
                            Millis now) = 0;
  virtual std::optional<std::string> pushToken(const std::string& playerId) = 0;  // the latest registration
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

// Friends lists, players' tags, reports about players and telemetry events.
class SocialStore {
 public:
  struct Friend {
    std::string id;
    std::vector<std::string> tags;  // the player's own tags for the friend
  };
  struct Event {
    std::string id, titleId, kind, player;
    std::optional<std::string> character;
    std::string name;
    Millis timestamp = 0;
    std::string body;  // JSON text
    Millis received = 0;
  };
  virtual ~SocialStore() = default;
  virtual std::vector<Friend> friends(const std::string& playerId) = 0;  // in the order befriended
  virtual bool isFriend(const std::string& playerId, const std::string& friendId) = 0;
  virtual bool befriend(const std::string& playerId, const std::string& friendId, Millis now) = 0;  // false: already
  virtual void unfriend(const std::string& playerId, const std::string& friendId) = 0;
  virtual void setFriendTags(const std::string& playerId, const std::string& friendId,
                             const std::vector<std::string>& tags) = 0;
  virtual std::vector<std::string> tags(const std::string& playerId) = 0;  // in the order set
  virtual void tag(const std::string& playerId, const std::string& tag, bool add, Millis now) = 0;
  virtual std::int64_t reportsSince(const std::string& reporter, Millis since) = 0;
  virtual void report(const std::string& titleId, const std::string& reporter, const std::string& reportee,
                      const std::string& comment, Millis now) = 0;
  virtual void recordEvent(const Event& event) = 0;
};

// Game lobbies the players started, their players and tickets (kept as digests).
class GameStore {
 public:
  struct Game {
    std::string lobby, titleId, build;
    std::int64_t region = 0;
    std::string mode, statistic, startedBy;
    std::optional<std::string> character;
    std::string commandLine, passwordHash, host;
    std::int32_t port = 0, maxPlayers = 0;
    bool open = true;
    Millis created = 0;
    std::int32_t players = 0;  // as read: how many joined
  };
  // What a search asks for: empty texts and no region mean any.
  struct Search {
    std::string build, mode, statistic;
    std::optional<std::int64_t> region;
  };
  virtual ~GameStore() = default;
  virtual std::int64_t count(const std::string& titleId) = 0;
  virtual void start(const Game& game) = 0;
  virtual std::optional<Game> find(const std::string& titleId, const std::string& lobby) = 0;
  // The fullest open game of that build, region and mode with room left, earliest first.
  virtual std::optional<Game> fullestWithRoom(const std::string& titleId, const std::string& build,
                                              std::int64_t region, const std::string& mode) = 0;
  virtual std::vector<Game> open(const std::string& titleId, const Search& search) = 0;  // oldest first
  virtual bool isIn(const std::string& lobby, const std::string& playerId) = 0;
  virtual std::vector<std::string> players(const std::string& lobby) = 0;  // in the order they joined
  // The player's ticket for the game; a later one replaces it.
  virtual void admit(const std::string& lobby, const std::string& playerId, const std::string& ticketHash,
                     Millis expires, Millis now) = 0;
};

// Statistic values of players and characters, per version. `kind` says whose ("p", "c").
class StatisticStore {
 public:
  struct Value {
    std::string name;
    std::uint32_t version = 0;
    std::int64_t value = 0;
  };
  struct Ranked {
    std::string owner;
    std::int64_t value = 0;
  };
  virtual ~StatisticStore() = default;
  virtual std::optional<std::int64_t> value(std::string_view kind, const std::string& owner, const std::string& name,
                                            std::uint32_t version) = 0;
  virtual void put(std::string_view kind, const std::string& owner, const std::string& titleId,
                   const std::string& name, std::uint32_t version, std::int64_t value, Millis now) = 0;
  virtual std::vector<Value> ofOwner(std::string_view kind, const std::string& owner) = 0;     // by name
  virtual std::vector<std::string> names(std::string_view kind, const std::string& owner) = 0;  // by name
  // Every holder of that version, best first; ties go to who got there first.
  virtual std::vector<Ranked> ranking(const std::string& titleId, std::string_view kind, const std::string& name,
                                      std::uint32_t version) = 0;
};

// The stores of one request, all on its transaction.
struct Stores {
  DataStore& data;
  GroupStore& groups;
  PlayerStore& players;
  InventoryStore& inventory;
  OrderStore& orders;
  TradeStore& trades;
  CredentialStore& credentials;
  SessionStore& sessions;
  MessageStore& messages;
  SocialStore& social;
  GameStore& games;
  StatisticStore& statistics;
};

}  // namespace korvel::emulator
