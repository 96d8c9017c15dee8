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

// The stores of one request, all on its transaction.
struct Stores {
  DataStore& data;
  GroupStore& groups;
  PlayerStore& players;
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

// All of them, made on the stack for each transaction (each holds only the connection).
struct SqlStores {
  explicit SqlStores(sql::Connection& db) : data(db), groups(db), players(db) {}
  SqlDataStore data;
  SqlGroupStore groups;
  SqlPlayerStore players;
  Stores stores{data, groups, players};
};

}  // namespace korvel::emulator
