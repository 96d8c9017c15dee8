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

// The economy's tables: balances, item instances, orders, coupons, statistics.
void economySchema(sql::Connection& c) {
  c.script(R"sql(
-- A row appears on a player's first change of a currency; until then the balance is the
-- currency's initial one. recharge_from: when the current recharge period began.
CREATE TABLE balances (
  player_id     TEXT NOT NULL REFERENCES players(id),
  code          TEXT NOT NULL,
  balance       INTEGER NOT NULL CHECK (balance >= 0),
  recharge_from INTEGER NOT NULL,
  PRIMARY KEY (player_id, code)
);

-- Item instances. `record` is the instance's wire form; its uses and expiry live in columns
-- because they change. The rowid keeps the order of granting.
CREATE TABLE items (
  instance_id     TEXT PRIMARY KEY,
  player_id       TEXT NOT NULL REFERENCES players(id),
  character_id    TEXT,
  item_id         TEXT NOT NULL,
  catalog_version TEXT NOT NULL,
  remaining_uses  INTEGER CHECK (remaining_uses IS NULL OR remaining_uses > 0),
  expiration      INTEGER,
  record          TEXT NOT NULL
);
CREATE INDEX items_owner ON items (player_id, character_id, item_id);

-- Orders of the start / pay / confirm flow. `lines` holds the cart as JSON.
CREATE TABLE orders (
  order_id        TEXT PRIMARY KEY,
  player_id       TEXT NOT NULL REFERENCES players(id),
  catalog_version TEXT NOT NULL,
  store_id        TEXT,
  lines           TEXT NOT NULL,
  status          TEXT NOT NULL,
  provider        TEXT,
  currency        TEXT,
  price           INTEGER,
  transaction_id  TEXT,
  created         INTEGER NOT NULL,
  paid            INTEGER,
  confirmed       INTEGER
);
CREATE INDEX orders_player ON orders (player_id);

CREATE TABLE coupon_redemptions (
  title_id  TEXT NOT NULL,
  code      TEXT NOT NULL,
  player_id TEXT NOT NULL REFERENCES players(id),
  redeemed  INTEGER NOT NULL,
  PRIMARY KEY (title_id, code, player_id)
);

-- Statistic values of players (kind 'p') and characters (kind 'c'), one row per version.
CREATE TABLE statistics (
  kind     TEXT NOT NULL,
  owner    TEXT NOT NULL,
  title_id TEXT NOT NULL,
  name     TEXT NOT NULL,
  version  INTEGER NOT NULL,
  value    INTEGER NOT NULL,
  updated  INTEGER NOT NULL,
  PRIMARY KEY (kind, owner, name, version)
);
CREATE INDEX statistics_board ON statistics (title_id, kind, name, version, value);
)sql");
}

// The social tables: telemetry, trades, friends, tags, reports, games.
void socialSchema(sql::Connection& c) {
  c.script(R"sql(
-- Telemetry: what players, their characters and the title reported. Bodies are JSON text.
CREATE TABLE telemetry_events (
  id           TEXT PRIMARY KEY,
  title_id     TEXT NOT NULL,
  kind         TEXT NOT NULL,              -- player, character or title
  player_id    TEXT,
  character_id TEXT,
  name         TEXT NOT NULL,
  timestamp    INTEGER NOT NULL,           -- when it happened, as the sender says
  body         TEXT NOT NULL,
  received     INTEGER NOT NULL
);
CREATE INDEX telemetry_events_player ON telemetry_events (player_id);

-- Trades. Identifier lists are JSON arrays of texts.
CREATE TABLE trades (
  id                 TEXT PRIMARY KEY,
  title_id           TEXT NOT NULL,
  offering_player    TEXT NOT NULL REFERENCES players(id),
  status             INTEGER NOT NULL,     -- the TradeStatus number
  allowed_players    TEXT,                 -- null: anyone may accept
  offered_instances  TEXT NOT NULL,
  offered_items      TEXT NOT NULL,        -- the catalog items of the offered instances
  requested_items    TEXT NOT NULL,
  accepted_player    TEXT,
  accepted_instances TEXT NOT NULL DEFAULT '[]',
  opened             INTEGER NOT NULL,
  filled             INTEGER,
  cancelled          INTEGER
);
CREATE INDEX trades_offering ON trades (offering_player);
CREATE INDEX trades_accepted ON trades (accepted_player);
-- An offered item is held by its open trade: it can be in no other trade until that closes.
CREATE TABLE trade_holds (
  instance_id TEXT PRIMARY KEY,
  trade_id    TEXT NOT NULL REFERENCES trades(id)
);

-- Friends lists are one-way: each player keeps their own, with their own tags per friend.
CREATE TABLE friends (
  player_id TEXT NOT NULL REFERENCES players(id),
  friend_id TEXT NOT NULL REFERENCES players(id),
  tags      TEXT NOT NULL DEFAULT '[]',
  created   INTEGER NOT NULL,
  PRIMARY KEY (player_id, friend_id)
);
-- Tags the title sets on players, as full names ("title.KRV1.vip").
CREATE TABLE player_tags (
  player_id TEXT NOT NULL REFERENCES players(id),
  tag       TEXT NOT NULL,
  created   INTEGER NOT NULL,
  PRIMARY KEY (player_id, tag)
);
CREATE TABLE reports (
  id        INTEGER PRIMARY KEY,
  title_id  TEXT NOT NULL,
  reporter  TEXT NOT NULL REFERENCES players(id),
  reportee  TEXT NOT NULL REFERENCES players(id),
  comment   TEXT NOT NULL,
  created   INTEGER NOT NULL
);
CREATE INDEX reports_reporter ON reports (reporter, created);

-- Game servers that players started. Nothing runs: a game is a lobby that others can join.
CREATE TABLE games (
  lobby_id      TEXT PRIMARY KEY,
  title_id      TEXT NOT NULL,
  build         TEXT NOT NULL,
  region        INTEGER NOT NULL,
  mode          TEXT NOT NULL,
  statistic     TEXT NOT NULL,
  started_by    TEXT NOT NULL REFERENCES players(id),
  character_id  TEXT,
  command_line  TEXT NOT NULL,             -- kept as data, never run
  password_hash TEXT NOT NULL,
  host          TEXT NOT NULL,
  port          INTEGER NOT NULL,
  max_players   INTEGER NOT NULL,
  state         INTEGER NOT NULL,          -- GameInstanceState
  created       INTEGER NOT NULL
);
CREATE INDEX games_lookup ON games (title_id, build, region, mode);
CREATE TABLE game_players (
  lobby_id    TEXT NOT NULL REFERENCES games(lobby_id),
  player_id   TEXT NOT NULL REFERENCES players(id),
  ticket_hash TEXT NOT NULL,               -- only digests of tickets are kept
  expires     INTEGER NOT NULL,
  joined      INTEGER NOT NULL,
  PRIMARY KEY (lobby_id, player_id)
);
)sql");
}

}  // namespace korvel::emulator
