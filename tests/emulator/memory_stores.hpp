#pragma once
// The stores in memory, for tests of the rules that are easy to get wrong (who may touch what,
// how a trade settles, how far a balance may fall, when a ticket stops counting) without a
// database. Only what those tests use is kept; the rest refuses loudly. A refusal does not undo
// earlier writes here, so a test checks that a rule refuses before it writes.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/emulator/stores.hpp"

namespace korvel::emulator::testing {

[[noreturn]] inline void notFaked(const char* what) {
  throw std::logic_error(std::string("the memory stores do not keep ") + what);
}

struct MemoryPlayers final : PlayerStore {
  std::map<std::string, Account> accounts;
  std::map<std::string, Character> chars;
  bool exists(const std::string& id, const std::string& title) override {
    auto it = accounts.find(id);
    return it != accounts.end() && it->second.titleId == title;
  }
  std::optional<Account> account(const std::string& id) override {
    auto it = accounts.find(id);
    return it == accounts.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> find(const std::string& title, Key key, const std::string& value) override {
    for (const auto& [id, a] : accounts)
      if (a.titleId == title && key == Key::Id && id == value) return id;
    return std::nullopt;
  }
  void create(const std::string& id, const std::string& title, const std::string& entity, const std::string& origin,
              Millis now) override {
    Account a;
    a.id = id, a.titleId = title, a.entityId = entity, a.origination = origin, a.created = now;
    accounts[id] = a;
  }
  void loggedIn(const std::string&, Millis) override { notFaked("logins"); }
  void setLogin(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                const std::optional<std::string>&, const std::optional<std::string>&, const std::string&) override {
    notFaked("passwords");
  }
  void setDisplayName(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&) override {
    notFaked("display names");
  }
  void setAvatarUrl(const std::string&, const std::string&) override { notFaked("avatars"); }
  void setLanguage(const std::string&, const std::string&, std::int32_t) override { notFaked("languages"); }
  void attribute(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                 Millis) override {
    notFaked("attribution");
  }
  bool ownsCharacter(const std::string& player, const std::string& id) override {
    auto it = chars.find(id);
    return it != chars.end() && it->second.player == player;
  }
  std::vector<Character> characters(const std::string& player) override {
    std::vector<Character> out;
    for (const auto& [id, ch] : chars)
      if (ch.player == player) out.push_back(ch);
    return out;
  }
  std::optional<Character> character(const std::string& id) override {
    auto it = chars.find(id);
    return it == chars.end() ? std::nullopt : std::optional(it->second);
  }
  void createCharacter(const Character& ch, Millis) override { chars[ch.id] = ch; }
};

struct MemoryData final : DataStore {
  std::map<std::pair<std::string, std::string>, std::vector<Row>> stores;
  std::map<std::pair<std::string, std::string>, std::uint32_t> versions;
  std::vector<Row>& rows(const std::string& owner, std::string_view scope) { return stores[{owner, std::string(scope)}]; }
  std::uint32_t version(const std::string& owner, std::string_view scope) override {
    return versions[{owner, std::string(scope)}];
  }
  std::vector<Row> all(const std::string& owner, std::string_view scope) override { return rows(owner, scope); }
  std::optional<Row> find(const std::string& owner, std::string_view scope, const std::string& key) override {
    for (const Row& r : rows(owner, scope))
      if (r.key == key) return r;
    return std::nullopt;
  }
  bool put(const std::string& owner, std::string_view scope, const std::string& key, const std::string& value,
           std::optional<int> permission, Millis now, const std::optional<std::string>& by) override {
    for (Row& r : rows(owner, scope))
      if (r.key == key) {
        r.value = value, r.updated = now, r.updatedBy = by.value_or("");
        if (permission) r.permission = *permission;
        return true;
      }
    rows(owner, scope).push_back({key, value, permission.value_or(0), now, by.value_or("")});
    return true;
  }
  bool remove(const std::string& owner, std::string_view scope, const std::string& key) override {
    return std::erase_if(rows(owner, scope), [&](const Row& r) { return r.key == key; }) > 0;
  }
  Written nextVersion(const std::string& owner, std::string_view scope) override {
    Written w;
    w.version = ++versions[{owner, std::string(scope)}];
    for (const Row& r : rows(owner, scope))
      ++w.usage.keys, w.usage.bytes += static_cast<std::int64_t>(r.key.size() + r.value.size());
    return w;
  }
  void drop(const std::string& owner, std::string_view scope) override {
    stores.erase({owner, std::string(scope)});
    versions.erase({owner, std::string(scope)});
  }
};

struct MemoryGroups final : GroupStore {
  struct Group {
    std::string title, id, creator;
    std::vector<std::string> members;
  };
  std::map<std::int64_t, Group> groups;
  std::optional<std::int64_t> find(const std::string& title, const std::string& id) override {
    for (const auto& [ref, g] : groups)
      if (g.title == title && g.id == id) return ref;
    return std::nullopt;
  }
  std::int64_t create(const std::string& title, const std::string& id, const std::string& creator, Millis) override {
    const std::int64_t ref = static_cast<std::int64_t>(groups.size()) + 1;
    groups[ref] = {title, id, creator, {creator}};
    return ref;
  }
  bool isMember(std::int64_t g, const std::string& p) override {
    const auto& m = groups[g].members;
    return std::find(m.begin(), m.end(), p) != m.end();
  }
  std::vector<std::string> members(std::int64_t g) override { return groups[g].members; }
  void add(std::int64_t g, const std::string& p, Millis) override {
    if (!isMember(g, p)) groups[g].members.push_back(p);
  }
  void remove(std::int64_t g, const std::string& p) override { std::erase(groups[g].members, p); }
  void drop(std::int64_t g) override { groups.erase(g); }
  std::int64_t createdBy(const std::string& title, const std::string& p) override {
    return std::count_if(groups.begin(), groups.end(),
                         [&](const auto& kv) { return kv.second.title == title && kv.second.creator == p; });
  }
};

struct MemoryInventory final : InventoryStore {
  std::map<std::pair<std::string, std::string>, Balance> balances;
  struct Held {
    Owner owner;
    backend::ItemInstance item;
  };
  std::vector<Held> items;  // oldest first

  std::optional<Balance> balance(const std::string& p, const std::string& code) override {
    auto it = balances.find({p, code});
    return it == balances.end() ? std::nullopt : std::optional(it->second);
  }
  void setBalance(const std::string& p, const std::string& code, const Balance& b) override { balances[{p, code}] = b; }
  static bool live(const Held& h, Millis now) { return !h.item.Expiration || h.item.Expiration->unixMillis() > now; }
  static bool same(const Owner& a, const Owner& b) { return a.player == b.player && a.character == b.character; }
  std::vector<Item> held(const Owner& o, Millis now, const std::optional<std::string>& version) override {
    std::vector<Item> out;
    for (const Held& h : items)
      if (same(h.owner, o) && live(h, now) && (!version || version->empty() || h.item.CatalogVersion == *version))
        out.push_back(std::make_shared<backend::ItemInstance>(h.item));
    return out;
  }
  Item heldInstance(const Owner& o, Millis now, const std::string& id) override {
    for (const Held& h : items)
      if (same(h.owner, o) && live(h, now) && h.item.ItemInstanceId == id)
        return std::make_shared<backend::ItemInstance>(h.item);
    return nullptr;
  }
  Item oldestHeld(const Owner& o, Millis now, const std::string& itemId, const std::string& version) override {
    for (const Held& h : items)
      if (same(h.owner, o) && live(h, now) && h.item.ItemId == itemId &&
          (version.empty() || h.item.CatalogVersion == version))
        return std::make_shared<backend::ItemInstance>(h.item);
    return nullptr;
  }
  Held* byId(const std::string& id) {
    for (Held& h : items)
      if (h.item.ItemInstanceId == id) return &h;
    return nullptr;
  }
  void add(const Owner& o, const backend::ItemInstance& item) override { items.push_back({o, item}); }
  void setUses(const std::string& id, std::int32_t uses, std::optional<Millis> expiration) override {
    Held* h = byId(id);
    h->item.RemainingUses = uses;
    if (expiration) h->item.Expiration = backend::DateTime::fromUnixMillis(*expiration);
  }
  void rewrite(const backend::ItemInstance& item) override { byId(item.ItemInstanceId)->item = item; }
  void remove(const std::string& id) override {
    std::erase_if(items, [&](const Held& h) { return h.item.ItemInstanceId == id; });
  }
  void move(const std::string& id, const Owner& to) override { byId(id)->owner = to; }
  bool isIn(const std::string& id, const std::string& place) override {
    const Held* h = byId(id);
    return h && h->owner.character == place;
  }
  void release(const std::string& place) override {
    for (Held& h : items)
      if (h.owner.character == place) h.owner.character.reset();
  }
};

struct MemoryTrades final : TradeStore {
  std::vector<Trade> trades;
  std::optional<Trade> find(const std::string&, const std::string& id) override {
    for (const Trade& t : trades)
      if (t.id == id) return t;
    return std::nullopt;
  }
  void open(const std::string&, const Trade& t) override { trades.push_back(t); }
  void close(const Trade& t) override {
    for (Trade& mine : trades)
      if (mine.id == t.id) mine = t;
  }
  std::vector<Trade> ofPlayer(const std::string&, const std::string& p, Side side,
                              std::optional<backend::TradeStatus> status) override {
    std::vector<Trade> out;
    for (const Trade& t : trades)
      if ((side == Side::Offered ? t.offering : t.accepted) == p && (!status || t.status == *status)) out.push_back(t);
    return out;
  }
};

struct MemorySessions final : SessionStore {
  std::map<std::string, Live> tickets, entities;
  std::optional<Live> byTicket(const std::string& hash) override {
    auto it = tickets.find(hash);
    return it == tickets.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<Live> byEntityToken(const std::string& hash) override {
    auto it = entities.find(hash);
    return it == entities.end() ? std::nullopt : std::optional(it->second);
  }
  void create(const std::string&, const std::string&, const std::string&, Millis, Millis) override {
    notFaked("new sessions");
  }
  void forgetExpired(Millis) override {}
  void addNetToken(const std::string&, const std::string&, const std::string&, Millis, Millis) override {
    notFaked("networking tokens");
  }
  void forgetExpiredNetTokens(Millis) override {}
  std::optional<std::string> netTokenPlayer(const std::string&, const std::string&, Millis) override {
    notFaked("networking tokens");
  }
};

// The stores nothing here needs: any use is a test's mistake.
struct UnfakedOrders final : OrderStore {
  std::optional<Order> find(const std::string&, const std::string&) override { notFaked("orders"); }
  void create(const Order&) override { notFaked("orders"); }
  void paid(const std::string&, const std::string&, const std::string&, std::int64_t, const std::string&,
            Millis) override {
    notFaked("orders");
  }
  void confirmed(const std::string&, Millis) override { notFaked("orders"); }
  bool redeemed(const std::string&, const std::string&, const std::string&) override { notFaked("coupons"); }
  std::int64_t redemptions(const std::string&, const std::string&) override { notFaked("coupons"); }
  void redeem(const std::string&, const std::string&, const std::string&, Millis) override { notFaked("coupons"); }
};

struct UnfakedCredentials final : CredentialStore {
  std::optional<std::string> player(const std::string&, std::string_view, const std::string&) override {
    notFaked("credentials");
  }
  std::optional<std::string> ofPlayer(const std::string&, std::string_view) override { notFaked("credentials"); }
  std::vector<std::string> kinds(const std::string&) override { return {}; }
  void add(const std::string&, std::string_view, const std::string&, const std::string&, const std::string&,
           Millis) override {
    notFaked("credentials");
  }
  void setInfo(const std::string&, std::string_view, const std::string&, const std::string&) override {
    notFaked("credentials");
  }
  void remove(const std::string&, std::string_view, const std::string&) override { notFaked("credentials"); }
  void removeOf(const std::string&, std::string_view) override { notFaked("credentials"); }
};

struct UnfakedMessages final : MessageStore {
  void send(const Message&) override { notFaked("messages"); }
  std::vector<Message> sent() override { notFaked("messages"); }
  void registerPush(const std::string&, std::string_view, const std::string&, Millis) override { notFaked("push"); }
  std::optional<std::string> pushToken(const std::string&) override { notFaked("push"); }
};

struct UnfakedSocial final : SocialStore {
  std::vector<Friend> friends(const std::string&) override { return {}; }
  bool isFriend(const std::string&, const std::string&) override { return false; }
  bool befriend(const std::string&, const std::string&, Millis) override { notFaked("friends"); }
  void unfriend(const std::string&, const std::string&) override { notFaked("friends"); }
  void setFriendTags(const std::string&, const std::string&, const std::vector<std::string>&) override {
    notFaked("friends");
  }
  std::vector<std::string> tags(const std::string&) override { return {}; }
  void tag(const std::string&, const std::string&, bool, Millis) override { notFaked("tags"); }
  std::int64_t reportsSince(const std::string&, Millis) override { notFaked("reports"); }
  void report(const std::string&, const std::string&, const std::string&, const std::string&, Millis) override {
    notFaked("reports");
  }
  void recordEvent(const Event&) override { notFaked("events"); }
};

struct UnfakedGames final : GameStore {
  std::int64_t count(const std::string&) override { notFaked("games"); }
  void start(const Game&) override { notFaked("games"); }
  std::optional<Game> find(const std::string&, const std::string&) override { notFaked("games"); }
  std::optional<Game> fullestWithRoom(const std::string&, const std::string&, std::int64_t,
                                      const std::string&) override {
    notFaked("games");
  }
  std::vector<Game> open(const std::string&, const Search&) override { notFaked("games"); }
  bool isIn(const std::string&, const std::string&) override { notFaked("games"); }
  std::vector<std::string> players(const std::string&) override { notFaked("games"); }
  void admit(const std::string&, const std::string&, const std::string&, Millis, Millis) override { notFaked("games"); }
};

struct UnfakedStatistics final : StatisticStore {
  std::optional<std::int64_t> value(std::string_view, const std::string&, const std::string&, std::uint32_t) override {
    notFaked("statistics");
  }
  void put(std::string_view, const std::string&, const std::string&, const std::string&, std::uint32_t, std::int64_t,
           Millis) override {
    notFaked("statistics");
  }
  std::vector<Value> ofOwner(std::string_view, const std::string&) override { notFaked("statistics"); }
  std::vector<std::string> names(std::string_view, const std::string&) override { return {}; }
  std::vector<Ranked> ranking(const std::string&, std::string_view, const std::string&, std::uint32_t) override {
    notFaked("statistics");
  }
};

struct MemoryStores {
  MemoryData data;
  MemoryGroups groups;
  MemoryPlayers players;
  MemoryInventory inventory;
  MemoryTrades trades;
  MemorySessions sessions;
  UnfakedOrders orders;
  UnfakedCredentials credentials;
  UnfakedMessages messages;
  UnfakedSocial social;
  UnfakedGames games;
  UnfakedStatistics statistics;
  Stores stores{data, groups, players, inventory, orders, trades, credentials, sessions, messages, social, games, statistics};
};

}  // namespace korvel::emulator::testing
