// Game-server regions (from the title file), games that players started, and matchmaking into
// them. Starting a game registers a lobby; no process is ever run, and the custom command line
// is kept as data only. Passwords and tickets are handed out once and kept only as digests.

#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {

constexpr std::int32_t kMaxPlayers = 8;
constexpr std::int32_t kFirstPort = 7000;
constexpr std::int32_t kPollWaitMs = 5000;
constexpr Millis kTicketLife = 3600LL * 1000;
constexpr const char* kHost = "127.0.0.1";

std::vector<std::shared_ptr<rec::RegionInfo>> regions(const Call& c) {
  std::vector<std::shared_ptr<rec::RegionInfo>> out;
  const Json* list = titleSection(c, "regions");
  if (!list) return out;
  if (!list->is_array()) throw TitleFileError("title " + c.titleId + ": /regions: expected an array");
  for (std::size_t i = 0; i < list->size(); ++i)
    out.push_back(std::make_shared<rec::RegionInfo>(
        titleRecord<rec::RegionInfo>((*list)[i], "title " + c.titleId, "/regions/" + std::to_string(i))));
  return out;
}

// Games run only where the title has an available region.
rec::Region region(const Call& c, const std::optional<rec::Region>& asked) {
  if (!asked) refuse(ErrorCode::InvalidRegion, "Region is required");
  for (const auto& r : regions(c))
    if (r->Region == asked && r->Available) return *asked;
  refuse(ErrorCode::InvalidRegion, "this title has no available region " + std::string(rec::enumName(*asked)));
}

std::string expiresText(Call& c) { return toDate(c.now + kTicketLife).toIso(); }

// A new ticket of the player for the game; the earlier one, if any, stops counting.
std::string admit(Call& c, const std::string& lobby) {
  std::string ticket = randomHex(16);
  c.db.exec(
      "INSERT INTO game_players (lobby_id, player_id, ticket_hash, expires, joined) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (lobby_id, player_id) DO UPDATE SET ticket_hash = excluded.ticket_hash, expires = excluded.expires",
      lobby, c.player(), sha256Hex(ticket), c.now + kTicketLife, c.now);
  return ticket;
}

rec::GetGameServerRegionsResult getRegions(Call& c, const rec::GetGameServerRegionsRequest& r) {
  required(r.BuildVersion, "BuildVersion");
  return {regions(c)};
}

rec::StartGameResult startGame(Call& c, const rec::StartGameRequest& r) {
  const std::string& build = required(r.BuildVersion, "BuildVersion");
  const std::string& mode = required(r.GameMode, "GameMode");
  const rec::Region where = region(c, r.Region);
  auto count = c.db.query("SELECT COUNT(*) FROM games WHERE title_id = ?", c.titleId);
  count.next();
  const auto port = static_cast<std::int32_t>(kFirstPort + count.i64(0));
  rec::StartGameResult out;
  out.LobbyID = newId();
  out.Password = randomHex(8);
  out.ServerHostname = kHost;
  out.ServerIPV4Address = kHost;
  out.ServerPort = port;
  c.db.exec(
      "INSERT INTO games (lobby_id, title_id, build, region, mode, statistic, started_by, character_id, command_line, "
      "password_hash, host, port, max_players, state, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
      out.LobbyID, c.titleId, build, static_cast<std::int64_t>(where), mode, r.StatisticName.value_or(""), c.player(),
      r.CharacterId, r.CustomCommandLineData.value_or(""), sha256Hex(out.Password), kHost, port, kMaxPlayers, c.now);
  out.Ticket = admit(c, out.LobbyID);
  out.Expires = expiresText(c);
  return out;
}

struct Game {
  std::string lobby, host;
  std::int32_t port = 0, maxPlayers = 0, players = 0;
  bool open = true;
};

constexpr const char* kGameColumns =
    "g.lobby_id, g.host, g.port, g.max_players, g.state, "
    "(SELECT COUNT(*) FROM game_players p WHERE p.lobby_id = g.lobby_id), "
    "EXISTS (SELECT 1 FROM game_players p WHERE p.lobby_id = g.lobby_id AND p.player_id = ?)";

rec::MatchmakeResult matchmake(Call& c, const rec::MatchmakeRequest& r) {
  rec::MatchmakeResult out;
  std::optional<Game> game;
  bool member = false;
  auto take = [&](sql::Query& q) {
    game = Game{q.text(0), q.text(1), static_cast<std::int32_t>(q.i64(2)), static_cast<std::int32_t>(q.i64(3)),
                static_cast<std::int32_t>(q.i64(5)), q.i64(4) == 0};
    member = q.i64(6) != 0;
  };
  if (r.LobbyId && !r.LobbyId->empty()) {
    auto q = c.db.query(std::string("SELECT ") + kGameColumns + " FROM games g WHERE g.lobby_id = ? AND g.title_id = ?",
                        c.player(), *r.LobbyId, c.titleId);
    if (q.next()) take(q);
    if (!game) out.Status = rec::MatchmakeStatus::GameNotFound;
    else if (!game->open) out.Status = rec::MatchmakeStatus::SessionClosed;
    else if (!member && game->players >= game->maxPlayers) out.Status = rec::MatchmakeStatus::NoAvailableSlots;
  } else {
    const std::string& build = required(r.BuildVersion, "BuildVersion");
    const std::string& mode = required(r.GameMode, "GameMode");
    const rec::Region where = region(c, r.Region);
    // The fullest open game with room, so players gather rather than spread.
    auto q = c.db.query(std::string("SELECT ") + kGameColumns +
                            " FROM games g WHERE g.title_id = ? AND g.build = ? AND g.region = ? AND g.mode = ? "
                            "AND g.state = 0 AND (SELECT COUNT(*) FROM game_players p WHERE p.lobby_id = g.lobby_id) "
                            "< g.max_players ORDER BY 6 DESC, g.created LIMIT 1",
                        c.player(), c.titleId, build, static_cast<std::int64_t>(where), mode);
    if (q.next()) take(q);
    if (!game) out.Status = rec::MatchmakeStatus::GameNotFound;
  }
  if (out.Status) {
    out.PollWaitTimeMS = kPollWaitMs;
    return out;
  }
  out.Status = rec::MatchmakeStatus::Complete;
  out.LobbyID = game->lobby;
  out.ServerHostname = game->host;
  out.ServerIPV4Address = game->host;
  out.ServerPort = game->port;
  out.Ticket = admit(c, game->lobby);
  out.Expires = expiresText(c);
  out.PollWaitTimeMS = 0;
  return out;
}

rec::GetCurrentGamesResult currentGames(Call& c, const rec::GetCurrentGamesRequest& r) {
  rec::GetCurrentGamesResult out;
  // Empty texts and no region mean "any".
  auto q = c.db.query(
      "SELECT lobby_id, build, region, mode, statistic, host, port, max_players, created FROM games "
      "WHERE title_id = ? AND state = 0 AND (? = '' OR build = ?) AND (? = '' OR mode = ?) AND (? = '' OR statistic = ?) "
      "AND (? < 0 OR region = ?) ORDER BY created, rowid",
      c.titleId, r.BuildVersion, r.BuildVersion, r.GameMode, r.GameMode, r.StatisticName, r.StatisticName,
      r.Region ? static_cast<std::int64_t>(*r.Region) : -1, r.Region ? static_cast<std::int64_t>(*r.Region) : -1);
  while (q.next()) {
    auto g = std::make_shared<rec::GameInfo>();
    g->LobbyID = q.text(0);
    g->BuildVersion = q.text(1);
    g->Region = rec::enumFromNumber<rec::Region>(q.i64(2));
    g->GameMode = q.text(3);
    g->StatisticName = q.text(4);
    g->ServerHostname = q.text(5);
    g->ServerIPV4Address = q.text(5);
    g->ServerPort = static_cast<std::int32_t>(q.i64(6));
    g->MaxPlayers = static_cast<std::int32_t>(q.i64(7));
    g->GameServerStateEnum = rec::GameInstanceState::Open;
    g->LastHeartbeat = toDate(c.now);
    g->RunTime = static_cast<std::uint32_t>((c.now - q.i64(8)) / 1000);
    auto players = c.db.query("SELECT player_id FROM game_players WHERE lobby_id = ? ORDER BY joined, rowid", g->LobbyID);
    while (players.next()) g->PlayerUserIds.push_back(players.text(0));
    out.PlayerCount += static_cast<std::int32_t>(g->PlayerUserIds.size());
    out.Games.push_back(std::move(g));
  }
  out.GameCount = static_cast<std::int32_t>(out.Games.size());
  return out;
}

}  // namespace

std::vector<Operation> gameOperations() {
  using namespace rec;
  return {
      reading(ops::GetGameServerRegions, getRegions),
      reading(ops::GetCurrentGames, currentGames),
      writing(ops::Matchmake, matchmake),
      writing(ops::StartGame, startGame),
  };
}

}  // namespace korvel::emulator::social
