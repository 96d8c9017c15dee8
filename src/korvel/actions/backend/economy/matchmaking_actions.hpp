#pragma once
// Game servers and matchmaking: the regions of a build, the games running now, finding a game
// to join, starting a server; and two readers of a region record. Connecting to the server is
// the caller's: the actions hand over host, port, ticket and password as plain variables.

#include <optional>

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_competition.hpp"

namespace korvel::actions {

namespace matchmaking {
using economy::cm::GameInfo;
using economy::cm::RegionInfo;

// A `region` enum variable's number as the service's region; nullopt (after a refusal) for a
// number the service has no region for. Only the number counts, not the variable's enumeration.
template <class Derived, const auto& Op>
class RegionAction : public BackendAction<Derived, Op> {
 public:
  FsmEnumOf<backend::Region> region;

 protected:
  std::optional<backend::Region> regionNumber() {
    const int n = region.intValue();
    if (n < 0 || n > static_cast<int>(backend::Region::Australia)) {
      this->refuse(backend::ErrorCode::InvalidRegion, "region " + std::to_string(n) + " is no region");
      return std::nullopt;
    }
    return static_cast<backend::Region>(n);
  }
};

// Where the player connects, as both matchmaking and starting a server answer it; an answer
// that lacks the port leaves `serverPort` as it was.
struct ServerConnection {
  FsmString serverHostName;
  FsmInt serverPort;
  FsmString ticket;
  FsmString expires;
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  template <class R>
  void writeConnection(const R& r);
};

// The outputs both region readers write, in order.
struct RegionProperties {
  FsmEnumOf<backend::Region> region;
  FsmString name;
  FsmBool available;
  FsmString pingURL;
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::RegionInfo& r);
};

}  // namespace matchmaking

class TARQActionsClientGetGameServerRegions final
    : public BackendAction<TARQActionsClientGetGameServerRegions, backend::ops::GetGameServerRegions> {
 public:
  FsmString buildVersion;
  FsmString titleID;
  FsmHolderArray<matchmaking::RegionInfo> regions;
  static constexpr BackendOptions options{.phrase = "Getting Game Server Regions"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.BuildVersion = buildVersion.value(), .TitleId = titleID.value()}; }
  void write(const Result& r) { wrapAll(regions, r.Regions); }
};

class TARQActionsClientGetCurrentGames final
    : public matchmaking::RegionAction<TARQActionsClientGetCurrentGames, backend::ops::GetCurrentGames> {
 public:
  FsmString buildVersion;
  FsmString gameMode;
  FsmString statisticName;
  FsmHolderArray<matchmaking::GameInfo> games;
  FsmInt playerCount;
  FsmInt gameCount;
  static constexpr BackendOptions options{.phrase = "Getting Current Games"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
  void write(const Result& r);
};

// A waiting answer may lack the server port or the poll wait: those outputs keep their values.
class TARQActionsClientMatchmake final
    : public matchmaking::RegionAction<TARQActionsClientMatchmake, backend::ops::Matchmake>,
      public matchmaking::ServerConnection {
 public:
  FsmString buildVersion;
  FsmString gameMode;
  FsmString lobbyID;
  FsmString statisticName;
  FsmString characterID;
  FsmString lobbyIDMatched;
  FsmInt pollWaitTime;
  FsmString status;
  static constexpr BackendOptions options{.phrase = "Matchmaking"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
  void write(const Result& r);
};

class TARQActionsClientStartGame final
    : public matchmaking::RegionAction<TARQActionsClientStartGame, backend::ops::StartGame>,
      public matchmaking::ServerConnection {
 public:
  FsmString buildVersion;
  FsmString gameMode;
  FsmString statisticName;
  FsmString characterID;
  FsmString customCommandLine;
  FsmString lobbyID;
  FsmString password;
  static constexpr BackendOptions options{.phrase = "Starting Game"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
  void write(const Result& r);
};

class TARQActionsClientGetRegionInfoProperties final
    : public BackendAction<TARQActionsClientGetRegionInfoProperties>, public matchmaking::RegionProperties {
 public:
  FsmHolder<matchmaking::RegionInfo> regionFound;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetRegionInfoPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetRegionInfoPropertiesFromIndex>, public matchmaking::RegionProperties {
 public:
  FsmHolderArray<matchmaking::RegionInfo> regions;
  FsmInt index;
  FsmHolder<matchmaking::RegionInfo> storeRegionInfo;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
