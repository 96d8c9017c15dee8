#pragma once
// The stores over sql::Connection, inside the request's transaction: the only SQL of the
// operations (stores_sql.cpp), in the words SQLite and PostgreSQL share.

#include "korvel/emulator/stores.hpp"

namespace korvel::emulator {

class SqlDataStore final : public DataStore {
 public:
  explicit SqlDataStore(sql::Connection& db) : db_(db) {}
  std::uint32_t version(const std::string& owner, std::string_view scope) override;
  std::vector<Row> all(const std::string& owner, std::string_view scope) override;
  std::optional<Row> find(const std::string& owner, std::string_view scope, const std::string& key) override;
  bool put(const std::string& owner, std::string_view scope, const std::string& key, const std::string& value,
           std::optional<int> permission, Millis now, const std::optional<std::string>& updatedBy) override;
  bool remove(const std::string& owner, std::string_view scope, const std::string& key) override;
  Written nextVersion(const std::string& owner, std::string_view scope) override;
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
  std::optional<Account> account(const std::string& playerId) override;
  std::optional<std::string> find(const std::string& titleId, Key key, const std::string& value) override;
  void create(const std::string& playerId, const std::string& titleId, const std::string& entityId,
              const std::string& origination, Millis now) override;
  void loggedIn(const std::string& playerId, Millis now) override;
  void setLogin(const std::string& playerId, const std::optional<std::string>& username,
                const std::optional<std::string>& usernameKey, const std::optional<std::string>& email,
                const std::optional<std::string>& emailKey, const std::string& passwordHash) override;
  void setDisplayName(const std::string& playerId, const std::optional<std::string>& name,
                      const std::optional<std::string>& key) override;
  void setAvatarUrl(const std::string& playerId, const std::string& url) override;
  void setLanguage(const std::string& playerId, const std::string& language, std::int32_t version) override;
  void attribute(const std::string& playerId, const std::optional<std::string>& idfa,
                 const std::optional<std::string>& adid, Millis now) override;
  bool ownsCharacter(const std::string& playerId, const std::string& characterId) override;
  std::vector<Character> characters(const std::string& playerId) override;
  std::optional<Character> character(const std::string& characterId) override;
  void createCharacter(const Character& character, Millis now) override;

 private:
  sql::Connection& db_;
};

class SqlCredentialStore final : public CredentialStore {
 public:
  explicit SqlCredentialStore(sql::Connection& db) : db_(db) {}
  std::optional<std::string> player(const std::string& titleId, std::string_view kind,
                                    const std::string& external) override;
  std::optional<std::string> ofPlayer(const std::string& playerId, std::string_view kind) override;
  std::vector<std::string> kinds(const std::string& playerId) override;
  void add(const std::string& titleId, std::string_view kind, const std::string& external, const std::string& playerId,
           const std::string& info, Millis now) override;
  void setInfo(const std::string& titleId, std::string_view kind, const std::string& external,
               const std::string& info) override;
  void remove(const std::string& titleId, std::string_view kind, const std::string& external) override;
  void removeOf(const std::string& playerId, std::string_view kind) override;

 private:
  sql::Connection& db_;
};

class SqlSessionStore final : public SessionStore {
 public:
  explicit SqlSessionStore(sql::Connection& db) : db_(db) {}
  std::optional<Live> byTicket(const std::string& ticketHash) override;
  std::optional<Live> byEntityToken(const std::string& tokenHash) override;
  void create(const std::string& ticketHash, const std::string& entityHash, const std::string& playerId, Millis now,
              Millis expires) override;
  void forgetExpired(Millis before) override;
  void addNetToken(const std::string& tokenHash, const std::string& playerId, const std::string& appId, Millis now,
                   Millis expires) override;
  void forgetExpiredNetTokens(Millis now) override;
  std::optional<std::string> netTokenPlayer(const std::string& tokenHash, const std::string& appId,
                                            Millis now) override;

 private:
  sql::Connection& db_;
};

class SqlMessageStore final : public MessageStore {
 public:
  explicit SqlMessageStore(sql::Connection& db) : db_(db) {}
  void send(const Message& message) override;
  std::vector<Message> sent() override;
  void registerPush(const std::string& playerId, std::string_view platform, const std::string& deviceToken,
                    Millis now) override;
  std::optional<std::string> pushToken(const std::string& playerId) override;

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

class SqlSocialStore final : public SocialStore {
 public:
  explicit SqlSocialStore(sql::Connection& db) : db_(db) {}
  std::vector<Friend> friends(const std::string& playerId) override;
  bool isFriend(const std::string& playerId, const std::string& friendId) override;
  bool befriend(const std::string& playerId, const std::string& friendId, Millis now) override;
  void unfriend(const std::string& playerId, const std::string& friendId) override;
  void setFriendTags(const std::string& playerId, const std::string& friendId,
                     const std::vector<std::string>& tags) override;
  std::vector<std::string> tags(const std::string& playerId) override;
  void tag(const std::string& playerId, const std::string& tag, bool add, Millis now) override;
  std::int64_t reportsSince(const std::string& reporter, Millis since) override;
  void report(const std::string& titleId, const std::string& reporter, const std::string& reportee,
              const std::string& comment, Millis now) override;
  void recordEvent(const Event& event) override;

 private:
  sql::Connection& db_;
};

class SqlGameStore final : public GameStore {
 public:
  explicit SqlGameStore(sql::Connection& db) : db_(db) {}
  std::int64_t count(const std::string& titleId) override;
  void start(const Game& game) override;
  std::optional<Game> find(const std::string& titleId, const std::string& lobby) override;
  std::optional<Game> fullestWithRoom(const std::string& titleId, const std::string& build, std::int64_t region,
                                      const std::string& mode) override;
  std::vector<Game> open(const std::string& titleId, const Search& search) override;
  bool isIn(const std::string& lobby, const std::string& playerId) override;
  std::vector<std::string> players(const std::string& lobby) override;
  void admit(const std::string& lobby, const std::string& playerId, const std::string& ticketHash, Millis expires,
             Millis now) override;

 private:
  sql::Connection& db_;
};

class SqlStatisticStore final : public StatisticStore {
 public:
  explicit SqlStatisticStore(sql::Connection& db) : db_(db) {}
  std::optional<std::int64_t> value(std::string_view kind, const std::string& owner, const std::string& name,
                                    std::uint32_t version) override;
  void put(std::string_view kind, const std::string& owner, const std::string& titleId, const std::string& name,
           std::uint32_t version, std::int64_t value, Millis now) override;
  std::vector<Value> ofOwner(std::string_view kind, const std::string& owner) override;
  std::vector<std::string> names(std::string_view kind, const std::string& owner) override;
  std::vector<Ranked> ranking(const std::string& titleId, std::string_view kind, const std::string& name,
                              std::uint32_t version) override;

 private:
  sql::Connection& db_;
};

// All of them, made on the stack for each transaction (each holds only the connection).
struct SqlStores {
  explicit SqlStores(sql::Connection& db)
      : data(db),
        groups(db),
        players(db),
        inventory(db),
        orders(db),
        trades(db),
        credentials(db),
        sessions(db),
        messages(db),
        social(db),
        games(db),
        statistics(db) {}
  SqlDataStore data;
  SqlGroupStore groups;
  SqlPlayerStore players;
  SqlInventoryStore inventory;
  SqlOrderStore orders;
  SqlTradeStore trades;
  SqlCredentialStore credentials;
  SqlSessionStore sessions;
  SqlMessageStore messages;
  SqlSocialStore social;
  SqlGameStore games;
  SqlStatisticStore statistics;
  Stores stores{data,        groups,   players,  inventory, orders, trades,
                credentials, sessions, messages, social,    games,  statistics};
};

}  // namespace korvel::emulator
