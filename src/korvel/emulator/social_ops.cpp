// Trading and gifts, game servers and matchmaking, telemetry events, server functions, content
// addresses, friends and player tags, and characters. Each topic lives in its own social_*.cpp;
// this file holds their tables and joins their operations.

#include "korvel/emulator/schema.hpp"
#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator {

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

namespace social {

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string packList(const std::vector<std::string>& items) { return dumpJson(Json(items)); }

std::vector<std::string> unpackList(const std::string& text) {
  std::vector<std::string> out;
  const Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

const Json* titleSection(const Call& c, const char* name) {
  if (!c.title || !c.title->raw.is_object()) return nullptr;
  auto it = c.title->raw.find(name);
  return it == c.title->raw.end() ? nullptr : &*it;
}

}  // namespace social

std::vector<Operation> socialOperations() {
  std::vector<Operation> all;
  for (auto group : {social::eventOperations, social::tradingOperations, social::friendOperations,
                     social::characterOperations, social::gameOperations, social::contentOperations})
    for (Operation& op : group()) all.push_back(std::move(op));
  return all;
}

}  // namespace korvel::emulator
