#include "korvel/emulator/schema.hpp"

#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

const std::vector<sql::Migration>& schemaMigrations() {
  static const std::vector<sql::Migration> migrations = {
      // 1: accounts, credentials, sessions, key/value data, characters, shared groups, outbox.
      [](sql::Connection& c) {
        c.script(R"sql(
CREATE TABLE players (
  id               TEXT PRIMARY KEY,        -- the BackendId
  title_id         TEXT NOT NULL,
  entity_id        TEXT NOT NULL UNIQUE,    -- the title player account entity
  created          INTEGER NOT NULL,        -- ms since the epoch, as every time here
  origination      TEXT NOT NULL,
  username         TEXT,
  username_key     TEXT,                    -- lower case: names are unique regardless of case
  email            TEXT,
  email_key        TEXT,
  password_hash    TEXT,
  display_name     TEXT,
  display_name_key TEXT,
  avatar_url       TEXT,
  language         TEXT,
  profile_version  INTEGER NOT NULL DEFAULT 0,
  first_login      INTEGER,
  last_login       INTEGER,
  banned           INTEGER NOT NULL DEFAULT 0,
  attribution_idfa TEXT,
  attribution_adid TEXT,
  attributed       INTEGER,
  UNIQUE (title_id, username_key),
  UNIQUE (title_id, email_key),
  UNIQUE (title_id, display_name_key)
);

-- Outside credentials (devices, custom ids, social and platform accounts): one per kind and
-- account, each claimed by one account of the title.
CREATE TABLE credentials (
  title_id    TEXT NOT NULL,
  kind        TEXT NOT NULL,
  external_id TEXT NOT NULL,
  player_id   TEXT NOT NULL REFERENCES players(id),
  info        TEXT NOT NULL DEFAULT '{}',   -- what the login or link sent along (device model ...)
  created     INTEGER NOT NULL,
  PRIMARY KEY (title_id, kind, external_id),
  UNIQUE (player_id, kind)
);

-- Only digests of tickets and entity tokens are kept.
CREATE TABLE sessions (
  ticket_hash TEXT PRIMARY KEY,
  entity_hash TEXT NOT NULL UNIQUE,
  player_id   TEXT NOT NULL REFERENCES players(id),
  created     INTEGER NOT NULL,
  expires     INTEGER NOT NULL
);
CREATE INDEX sessions_expiry ON sessions (expires);

-- Every key/value store: a player's data, read-only data and publisher data, a character's
-- data, a shared group's data. The rowid keeps the order keys were first written in.
CREATE TABLE data (
  owner      TEXT NOT NULL,
  scope      TEXT NOT NULL,
  key        TEXT NOT NULL,
  value      TEXT NOT NULL,
  permission INTEGER NOT NULL,
  updated    INTEGER NOT NULL,
  updated_by TEXT,
  UNIQUE (owner, scope, key)
);
CREATE TABLE data_versions (
  owner   TEXT NOT NULL,
  scope   TEXT NOT NULL,
  version INTEGER NOT NULL,
  PRIMARY KEY (owner, scope)
);

CREATE TABLE characters (
  id        TEXT PRIMARY KEY,
  player_id TEXT NOT NULL REFERENCES players(id),
  name      TEXT NOT NULL,
  type      TEXT NOT NULL,
  created   INTEGER NOT NULL
);
CREATE INDEX characters_player ON characters (player_id);

CREATE TABLE shared_groups (
  id         INTEGER PRIMARY KEY,
  title_id   TEXT NOT NULL,
  group_id   TEXT NOT NULL,
  created    INTEGER NOT NULL,
  created_by TEXT NOT NULL,
  UNIQUE (title_id, group_id)
);
CREATE TABLE shared_group_members (
  group_ref INTEGER NOT NULL REFERENCES shared_groups(id) ON DELETE CASCADE,
  player_id TEXT NOT NULL REFERENCES players(id),
  joined    INTEGER NOT NULL,
  UNIQUE (group_ref, player_id)
);

-- Messages the service "sent": recovery e-mails, push confirmations.
CREATE TABLE outbox (
  id        INTEGER PRIMARY KEY,
  title_id  TEXT NOT NULL,
  channel   TEXT NOT NULL,
  recipient TEXT NOT NULL,
  player_id TEXT,
  subject   TEXT NOT NULL,
  body      TEXT NOT NULL,
  created   INTEGER NOT NULL
);

CREATE TABLE push_registrations (
  player_id    TEXT NOT NULL REFERENCES players(id),
  platform     TEXT NOT NULL,
  device_token TEXT NOT NULL,
  created      INTEGER NOT NULL,
  PRIMARY KEY (player_id, platform)
);

CREATE TABLE net_tokens (
  token_hash TEXT PRIMARY KEY,
  player_id  TEXT NOT NULL REFERENCES players(id),
  app_id     TEXT NOT NULL,
  created    INTEGER NOT NULL,
  expires    INTEGER NOT NULL
);
)sql");
      },
      // 2: the economy: currencies, inventory, purchases, statistics.
      economySchema,
      // 3: trading, matchmaking, telemetry, friends, characters' belongings.
      socialSchema,
      // 4: outside credentials are kept only as digests (credentialDigest), like tickets.
      [](sql::Connection& c) {
        std::vector<std::pair<std::string, std::string>> rows;  // (rowid, clear identifier)
        {
          auto q = c.query("SELECT rowid, external_id FROM credentials");
          while (q.next()) rows.emplace_back(q.text(0), q.text(1));
        }
        for (const auto& [row, clear] : rows)
          c.exec("UPDATE credentials SET external_id = ? WHERE rowid = ?", credentialDigest(clear),
                 static_cast<std::int64_t>(std::stoll(row)));
      },
  };
  return migrations;
}

}  // namespace korvel::emulator
