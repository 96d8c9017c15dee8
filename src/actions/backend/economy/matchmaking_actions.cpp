/*
 * Asks the backend for regions, running games, a match or a new server, and takes region holders
 * apart into plain variables. For the game requests, request() builds the message from the inputs,
 * or gives nothing when no region can be determined, and write() copies the answer to the outputs.
 * The region readers send nothing: they find a holder, directly or by index, and pass its record
 * to RegionProperties::read. Parameters that several actions share are declared by small
 * templates, so their names and tooltips stay the same everywhere.
 */
#include "actions/backend/economy/matchmaking_actions.hpp"

#include "actions/foundation/holder_reading.hpp"

namespace korvel::actions {

namespace cm = KorvelAssets::ClientModels;

namespace {
// Documents name the region enumeration of enum variables before any action runs.
[[maybe_unused]] const auto& kRegions = engine::enumInfo<backend::Region>();

// A must have a region member. This is the input given as a number; the region output of the
// readers is a separate enum variable, declared in RegionProperties::outputs.
template <class A>
void regionParameter(ParamBuilder<A>& p) {
  p.in("region", &A::region).tooltip("The region, by number: 0 USCentral, 1 USEast, 2 EUWest, 3 Singapore, 4 Japan, "
                                     "5 Brazil, 6 Australia");
}
template <class A>
void buildVersionParameter(ParamBuilder<A>& p) {
  p.in("buildVersion", &A::buildVersion).tooltip("The server build");
}
template <class A>
void gameModeParameter(ParamBuilder<A>& p) {
  p.in("gameMode", &A::gameMode).tooltip("The game mode");
}
template <class A>
void statisticParameter(ParamBuilder<A>& p) {
  p.in("statisticName", &A::statisticName).tooltip("The statistic used for skill-based matching");
}
// Used by the two actions that bring a character into a game, matchmaking and starting a server;
// the game listing has no such input.
template <class A>
void characterParameter(ParamBuilder<A>& p) {
  p.in("characterID", &A::characterID).tooltip("The character that plays");
}
// An answer that lacks an optional number leaves its output as it was.
void setIfPresent(FsmInt& out, const std::optional<std::int32_t>& v) {
  // With 7777 left from an earlier answer, an answer without a number keeps 7777, while one with
  // 7778 replaces it. An output still holding a number therefore does not prove that the latest
  // answer had one.
  if (v) out = *v;
}
}  // namespace

namespace matchmaking {

// Owner is the action that declares the outputs, and the pointers name RegionProperties, where the
// variables live, so both region readers share one list. The body is in this file, so the actions
// that use it must be here as well.
template <class Owner>
void RegionProperties::outputs(ParamBuilder<Owner>& p) {
  p.out("region", &RegionProperties::region).tooltip("The region, as a value of the region enumeration");
  p.out("name", &RegionProperties::name).tooltip("The region's name");
  p.out("available", &RegionProperties::available).tooltip("Whether servers run there");
  p.out("pingURL", &RegionProperties::pingURL).tooltip("The address to measure latency against");
}

void RegionProperties::read(const backend::RegionInfo& r) {
  // The variable now holds a region value, whatever enumeration it had before.
  if (r.Region) {
    // Stores the backend enum's own number by a cast, with no lookup by name. The type name below
    // has to match, since the number means something only within its enumeration.
    region.setValue(engine::EnumValue{static_cast<int>(*r.Region)});
    if (auto* v = region.variable()) v->enumType = "Region";
  }
  // These three are written even when the record has no region. The region variable then still
  // shows the previous record's region beside the new name, so name is the output that surely
  // belongs to this record.
  name = r.Name;
  available = r.Available;
  pingURL = r.PingUrl;
}

}  // namespace matchmaking

// ---- regions ----

void TARQActionsClientGetGameServerRegions::fields(ParamBuilder<Self>& p) {
  // Declares its own buildVersion instead of using the shared helper, because here the build
  // selects which regions are listed and the tooltip says so.
  p.in("buildVersion", &Self::buildVersion).tooltip("The server build whose regions are listed");
  p.in("titleID", &Self::titleID).tooltip("The back-end title identifier");
  p.out("regions", &Self::regions)
      .holder(models::holderClass<cm::RegionInfo>())
      .tooltip("One RegionInfo holder per region");
}

// ---- current games ----

void TARQActionsClientGetCurrentGames::fields(ParamBuilder<Self>& p) {
  regionParameter(p);
  buildVersionParameter(p);
  gameModeParameter(p);
  statisticParameter(p);
  p.out("games", &Self::games).holder(models::holderClass<cm::GameInfo>()).tooltip("One GameInfo holder per game");
  p.out("playerCount", &Self::playerCount).tooltip("The players in the games listed");
  p.out("gameCount", &Self::gameCount).tooltip("The games listed");
}

std::optional<TARQActionsClientGetCurrentGames::Request> TARQActionsClientGetCurrentGames::request() {
  auto where = regionNumber();
  // Without a region no request is built, so the other inputs are not even read.
  if (!where) return std::nullopt;
  // Designated initialisers must follow the order in which Request declares its members, so a new
  // field has to be placed to match.
  return Request{.Region = *where,
                 .BuildVersion = buildVersion.value(),
                 .GameMode = gameMode.value(),
                 .StatisticName = statisticName.value()};
}

void TARQActionsClientGetCurrentGames::write(const Result& r) {
  // The answer's list becomes holders that later actions can read one by one, while the two counts
  // are copied as the service gave them and not computed from the list.
  wrapAll(games, r.Games);
  playerCount = r.PlayerCount;
  gameCount = r.GameCount;
}

// ---- matchmaking ----

void TARQActionsClientMatchmake::fields(ParamBuilder<Self>& p) {
  buildVersionParameter(p);
  regionParameter(p);
  gameModeParameter(p);
  // The lobby to ask for is an input here, so the lobby found goes to a separate output,
  // lobbyIDMatched; the two may differ.
  p.in("lobbyID", &Self::lobbyID).tooltip("A specific lobby to join");
  statisticParameter(p);
  characterParameter(p);
  p.out("lobbyIDMatched", &Self::lobbyIDMatched).tooltip("The lobby found");
  p.out("serverHostName", &Self::serverHostName).tooltip("The server's host name");
  p.out("serverPort", &Self::serverPort).tooltip("The server's port");
  p.out("ticket", &Self::ticket).tooltip("The ticket the server checks when the player connects");
  p.out("expires", &Self::expires).tooltip("When the ticket expires, as the service wrote it");
  p.out("pollWaitTime", &Self::pollWaitTime).tooltip("Milliseconds to wait before asking again");
  p.out("status", &Self::status).tooltip("The matchmaking status by name (empty when none)");
}

std::optional<TARQActionsClientMatchmake::Request> TARQActionsClientMatchmake::request() {
  auto where = regionNumber();
  // The region is settled first, so a request is either complete or absent and never goes out with
  // a default region.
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
  serverHostName = r.ServerHostname;
  // The port is optional in the answer, but the host name above is always replaced. After an
  // answer without a port, serverPort can still hold the number that belonged to an earlier host.
  setIfPresent(serverPort, r.ServerPort);
  ticket = r.Ticket;
  expires = r.Expires;
  setIfPresent(pollWaitTime, r.PollWaitTimeMS);
  // Unlike the optional numbers, the status is always rewritten, so a missing one clears the text
  // instead of keeping the last status.
  status = enumText(r.Status);
}

// ---- starting a server ----

void TARQActionsClientStartGame::fields(ParamBuilder<Self>& p) {
  buildVersionParameter(p);
  regionParameter(p);
  gameModeParameter(p);
  statisticParameter(p);
  characterParameter(p);
  p.in("customCommandLine", &Self::customCommandLine).tooltip("Extra command-line text for the server process");
  // In this action lobbyID is an output, filled from the answer, whereas the matchmaking action
  // uses the same name for an input.
  p.out("lobbyID", &Self::lobbyID).tooltip("The new server's lobby");
  p.out("serverHostName", &Self::serverHostName).tooltip("The server's host name");
  p.out("serverPort", &Self::serverPort).tooltip("The server's port");
  p.out("ticket", &Self::ticket).tooltip("The ticket the server checks when the player connects");
  p.out("expires", &Self::expires).tooltip("When the ticket expires, as the service wrote it");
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
  // Passed on as typed; nothing here parses or checks the text.
  r.CustomCommandLineData = customCommandLine.value();
  return r;
}

void TARQActionsClientStartGame::write(const Result& r) {
  lobbyID = r.LobbyID;
  serverHostName = r.ServerHostname;
  // Kept from before when the answer has no port, by the same rule as in matchmaking.
  setIfPresent(serverPort, r.ServerPort);
  ticket = r.Ticket;
  expires = r.Expires;
  password = r.Password;
}

// ---- readers ----

void TARQActionsClientGetRegionInfoProperties::fields(ParamBuilder<Self>& p) {
  p.in("regionFound", &Self::regionFound).holder(models::holderClass<cm::RegionInfo>()).tooltip("The region to read");
  outputs(p);
}

void TARQActionsClientGetRegionInfoProperties::run() {
  // The record is read only when the holder was found; otherwise all four outputs keep their
  // contents. The read() called is the one inherited from RegionProperties.
  if (auto h = reading::holderFrom<cm::RegionInfo>(*this, regionFound, "regionFound")) read(*h->record());
}

void TARQActionsClientGetRegionInfoPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("regions", &Self::regions).holder(models::holderClass<cm::RegionInfo>()).tooltip("The regions to read from");
  p.in("index", &Self::index).tooltip("The position of the region to read, from 0");
  outputs(p);
  p.out("storeRegionInfo", &Self::storeRegionInfo)
      .holder(models::holderClass<cm::RegionInfo>())
      .tooltip("The holder found at the index");
}

void TARQActionsClientGetRegionInfoPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::RegionInfo>(*this, regions, index.value(), "regions");
  // Returns before anything is written, so storeRegionInfo and the four plain outputs keep
  // describing the same earlier region. With two regions in the array the valid positions are 0
  // and 1, and 2 ends here.
  if (!h) return;
  read(*h->record());
  storeRegionInfo = engine::ObjectRef(h);
}

// Adds both the requests and the readers under one category; an action without a line here stays
// out of the catalogue.
void registerMatchmakingActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetGameServerRegions>("backend");
  c.actions.add<TARQActionsClientGetCurrentGames>("backend");
  c.actions.add<TARQActionsClientMatchmake>("backend");
  c.actions.add<TARQActionsClientStartGame>("backend");
  c.actions.add<TARQActionsClientGetRegionInfoProperties>("backend");
  c.actions.add<TARQActionsClientGetRegionInfoPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
