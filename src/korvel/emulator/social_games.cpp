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
  c.stores.games.admit(lobby, c.player(), sha256Hex(ticket), c.now + kTicketLife, c.now);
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
  const auto port = static_cast<std::int32_t>(kFirstPort + c.stores.games.count(c.titleId));
  rec::StartGameResult out;
  out.LobbyID = newId();
  out.Password = randomHex(8);
  out.ServerHostname = kHost;
  out.ServerIPV4Address = kHost;
  out.ServerPort = port;
  GameStore::Game game;
  game.lobby = out.LobbyID;
  game.titleId = c.titleId;
  game.build = build;
  game.region = static_cast<std::int64_t>(where);
  game.mode = mode;
  game.statistic = r.StatisticName.value_or("");
  game.startedBy = c.player();
  game.character = r.CharacterId;
  game.commandLine = r.CustomCommandLineData.value_or("");
  game.passwordHash = sha256Hex(out.Password);
  game.host = kHost;
  game.port = port;
  game.maxPlayers = kMaxPlayers;
  game.created = c.now;
  c.stores.games.start(game);
  out.Ticket = admit(c, out.LobbyID);
  out.Expires = expiresText(c);
  return out;
}

rec::MatchmakeResult matchmake(Call& c, const rec::MatchmakeRequest& r) {
  rec::MatchmakeResult out;
  std::optional<GameStore::Game> game;
  if (r.LobbyId && !r.LobbyId->empty()) {
    game = c.stores.games.find(c.titleId, *r.LobbyId);
    if (!game) out.Status = rec::MatchmakeStatus::GameNotFound;
    else if (!game->open) out.Status = rec::MatchmakeStatus::SessionClosed;
    else if (game->players >= game->maxPlayers && !c.stores.games.isIn(game->lobby, c.player()))
      out.Status = rec::MatchmakeStatus::NoAvailableSlots;
  } else {
    const std::string& build = required(r.BuildVersion, "BuildVersion");
    const std::string& mode = required(r.GameMode, "GameMode");
    const rec::Region where = region(c, r.Region);
    // The fullest open game with room, so players gather rather than spread.
    game = c.stores.games.fullestWithRoom(c.titleId, build, static_cast<std::int64_t>(where), mode);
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
  GameStore::Search search{r.BuildVersion, r.GameMode, r.StatisticName, std::nullopt};
  if (r.Region) search.region = static_cast<std::int64_t>(*r.Region);
  for (const GameStore::Game& game : c.stores.games.open(c.titleId, search)) {
    auto g = std::make_shared<rec::GameInfo>();
    g->LobbyID = game.lobby;
    g->BuildVersion = game.build;
    g->Region = rec::enumFromNumber<rec::Region>(game.region);
    g->GameMode = game.mode;
    g->StatisticName = game.statistic;
    g->ServerHostname = game.host;
    g->ServerIPV4Address = game.host;
    g->ServerPort = game.port;
    g->MaxPlayers = game.maxPlayers;
    g->GameServerStateEnum = rec::GameInstanceState::Open;
    g->LastHeartbeat = toDate(c.now);
    g->RunTime = static_cast<std::uint32_t>((c.now - game.created) / 1000);
    g->PlayerUserIds = c.stores.games.players(game.lobby);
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
