/*
 * Lists server regions and running games, finds a game to join or starts a server, and reads
 * region records. Where a region is an input, `request` first has `regionNumber` check it and
 * returns nullopt if it was refused, so no request record is built. `write` then spreads an answer
 * over the outputs, with the connection details shared by matchmaking and starting a server. The
 * two readers call no operation: they take a holder, such as those the region listing fills, and
 * copy its record out.
 */
#include "korvel/actions/backend/economy/matchmaking_actions.hpp"

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

namespace {
// An answer that lacks an optional number leaves its output as it was.
void setIfPresent(FsmInt& out, const std::optional<std::int32_t>& v) {
  // Presence decides, not the number: with 7777 in the output, an answer of 0 writes 0, while a
  // missing one keeps 7777.
  if (v) out = *v;
}
}  // namespace

namespace matchmaking {

template <class Owner>
void ServerConnection::outputs(ParamBuilder<Owner>& p) {
  p.out("serverHostName", &ServerConnection::serverHostName).tooltip("The server's host name");
  p.out("serverPort", &ServerConnection::serverPort).tooltip("The server's port");
  p.out("ticket", &ServerConnection::ticket).tooltip("The ticket the server checks when the player connects");
  p.out("expires", &ServerConnection::expires).tooltip("When the ticket expires, as the service wrote it");
}

// Takes either answer type by member name alone, so both results must keep `ServerHostname`,
// `ServerPort`, `Ticket` and `Expires`. The three texts are replaced each time but the port may be
// kept, so after an answer without a port it can be older than the host name beside it.
template <class R>
void ServerConnection::writeConnection(const R& r) {
  serverHostName = r.ServerHostname;
  setIfPresent(serverPort, r.ServerPort);
  ticket = r.Ticket;
  expires = r.Expires;
}

template <class Owner>
void RegionProperties::outputs(ParamBuilder<Owner>& p) {
  p.out("region", &RegionProperties::region).tooltip("The region, as a value of the region enumeration");
  p.out("name", &RegionProperties::name).tooltip("The region's name");
  p.out("available", &RegionProperties::available).tooltip("Whether servers run there");
  p.out("pingURL", &RegionProperties::pingURL).tooltip("The address to measure latency against");
}

// A record without a region number leaves `region` as it was, while the name, availability and
// address are replaced regardless.
void RegionProperties::read(const backend::RegionInfo& r) {
  // Only the number is written: a bound variable keeps the enumeration it was declared with.
  if (r.Region) region.setValue(engine::EnumValue{static_cast<int>(*r.Region)});
  name = r.Name;
  available = r.Available;
  pingURL = r.PingUrl;
}

}  // namespace matchmaking

// ---- regions ----

void TARQActionsClientGetGameServerRegions::fields(ParamBuilder<Self>& p) {
  // Declared with a name and tooltip of its own rather than through `kBuildVersion`, as the other
  // actions here do it.
  p.in("buildVersion", &Self::buildVersion).tooltip("The server build whose regions are listed");
  p.in("titleID", &Self::titleID).tooltip("The back-end title identifier");
  p.out("regions", &Self::regions).tooltip("One RegionInfo holder per region");
}

// ---- current games ----

void TARQActionsClientGetCurrentGames::fields(ParamBuilder<Self>& p) {
  p.in(kRegion, &Self::region);
  p.in(kBuildVersion, &Self::buildVersion);
  p.in(kGameMode, &Self::gameMode);
  p.in(kMatchStatistic, &Self::statisticName);
  p.out("games", &Self::games).tooltip("One GameInfo holder per game");
  p.out("playerCount", &Self::playerCount).tooltip("The players in the games listed");
  p.out("gameCount", &Self::gameCount).tooltip("The games listed");
}

// Cannot be const, since `regionNumber` may refuse the action. Numbers from 0 up to that of
// `Region::Australia` pass; -1, for example, is refused with `InvalidRegion` and gives nullopt.
std::optional<TARQActionsClientGetCurrentGames::Request> TARQActionsClientGetCurrentGames::request() {
  auto where = regionNumber();
  if (!where) return std::nullopt;
  // Designated initializers must follow the order in which the record declares its members, so a
  // reordered record stops this from compiling instead of mixing up the texts.
  return Request{.Region = *where,
                 .BuildVersion = buildVersion.value(),
                 .GameMode = gameMode.value(),
                 .StatisticName = statisticName.value()};
}

void TARQActionsClientGetCurrentGames::write(const Result& r) {
  wrapAll(games, r.Games);
  // Both counts are the service's own figures; they are not worked out from the holders in
  // `games`.
  playerCount = r.PlayerCount;
  gameCount = r.GameCount;
}

// ---- matchmaking ----

void TARQActionsClientMatchmake::fields(ParamBuilder<Self>& p) {
  p.in(kBuildVersion, &Self::buildVersion);
  p.in(kRegion, &Self::region);
  p.in(kGameMode, &Self::gameMode);
  p.in("lobbyID", &Self::lobbyID).tooltip("A specific lobby to join");
  p.in(kMatchStatistic, &Self::statisticName);
  p.in(kCharacterId, &Self::characterID);
  // Kept apart from the `lobbyID` input, so that asking again sends the lobby first requested and
  // not the one last found.
  p.out("lobbyIDMatched", &Self::lobbyIDMatched).tooltip("The lobby found");
  ServerConnection::outputs(p);
  p.out("pollWaitTime", &Self::pollWaitTime).tooltip("Milliseconds to wait before asking again");
  p.out("status", &Self::status).tooltip("The matchmaking status by name (empty when none)");
}

// The region is checked before anything is copied, so a refused number leaves no half-filled
// request.
std::optional<TARQActionsClientMatchmake::Request> TARQActionsClientMatchmake::request() {
  auto where = regionNumber();
  if (!where) return std::nullopt;
  Request r;
  r.BuildVersion = buildVersion.value();
  r.Region = *where;
  r.GameMode = gameMode.value();
  r.LobbyId = lobbyID.value();
  r.StatisticName = statisticName.value();
  r.CharacterId = characterID.value();
  return r;
}

void TARQActionsClientMatchmake::write(const Result& r) {
  lobbyIDMatched = r.LobbyID;
  writeConnection(r);
  // If one answer asks for 5000 milliseconds and the next gives no wait, the output still says
  // 5000. `status` is replaced by each answer, so it is the one that reflects the latest.
  setIfPresent(pollWaitTime, r.PollWaitTimeMS);
  status = enumText(r.Status);
}

// ---- starting a server ----

void TARQActionsClientStartGame::fields(ParamBuilder<Self>& p) {
  p.in(kBuildVersion, &Self::buildVersion);
  p.in(kRegion, &Self::region);
  p.in(kGameMode, &Self::gameMode);
  p.in(kMatchStatistic, &Self::statisticName);
  p.in(kCharacterId, &Self::characterID);
  p.in("customCommandLine", &Self::customCommandLine).tooltip("Extra command-line text for the server process");
  // An output here, though the matchmaking action uses the same name for an input; `request` does
  // not send it.
  p.out("lobbyID", &Self::lobbyID).tooltip("The new server's lobby");
  ServerConnection::outputs(p);
  p.out("password", &Self::password).tooltip("The password needed to join the new server");
}

std::optional<TARQActionsClientStartGame::Request> TARQActionsClientStartGame::request() {
  auto where = regionNumber();
  if (!where) return std::nullopt;
  Request r;
  r.BuildVersion = buildVersion.value();
  r.Region = *where;
  r.GameMode = gameMode.value();
  r.StatisticName = statisticName.value();
  r.CharacterId = characterID.value();
  r.CustomCommandLineData = customCommandLine.value();
  return r;
}

// The password is written here and not in `writeConnection`, because that function is shared with
// matchmaking, which has no password output.
void TARQActionsClientStartGame::write(const Result& r) {
  lobbyID = r.LobbyID;
  writeConnection(r);
  password = r.Password;
}

// ---- readers ----

void TARQActionsClientGetRegionInfoProperties::fields(ParamBuilder<Self>& p) {
  p.in("regionFound", &Self::regionFound).tooltip("The region to read");
  outputs(p);
}

// Without a holder the outputs stay unchanged, and no event is fired from here.
void TARQActionsClientGetRegionInfoProperties::run() {
  if (auto h = reading::holderFrom<cm::RegionInfo>(*this, regionFound, "regionFound")) read(*h->record());
}

void TARQActionsClientGetRegionInfoPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("regions", &Self::regions).tooltip("The regions to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeRegionInfo", &Self::storeRegionInfo).tooltip(kFoundAtIndex);
}

// The lookup comes before any write, so the properties and `storeRegionInfo` change together or
// not at all. The stored reference is to the holder found in the array.
void TARQActionsClientGetRegionInfoPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::RegionInfo>(*this, regions, index.value(), "regions");
  if (!h) return;
  read(*h->record());
  storeRegionInfo = engine::ObjectRef(h);
}

void registerMatchmakingActions(fsm::Catalogue& c) {
  // Registered along with the actions because their region inputs and outputs are variables of
  // this enumeration.
  c.enumeration<backend::Region>();
  c.actions.add<TARQActionsClientGetGameServerRegions>("backend");
  c.actions.add<TARQActionsClientGetCurrentGames>("backend");
  c.actions.add<TARQActionsClientMatchmake>("backend");
  c.actions.add<TARQActionsClientStartGame>("backend");
  c.actions.add<TARQActionsClientGetRegionInfoProperties>("backend");
  c.actions.add<TARQActionsClientGetRegionInfoPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
