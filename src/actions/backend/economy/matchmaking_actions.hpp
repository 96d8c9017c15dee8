#pragma once
// Game servers and matchmaking: the regions of a build, the games running now, finding a game
// to join, starting a server; and two readers of a region record. Connecting to the server is
// the caller's: the actions hand over host, port, ticket and password as plain variables.

#include <optional>

#include "actions/foundation/backend_action.hpp"

namespace korvel::actions {

namespace matchmaking {

// A `region` enum variable's number as the service's region; nullopt (after a refusal) for a
// number the service has no region for. Only the number counts, not the variable's enumeration.
template <class Derived, const auto& Op>
class RegionAction : public BackendAction<Derived, Op> {
 public:
  FsmEnum region{"Region"};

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

// The outputs both region readers write, in order.
struct RegionProperties {
  FsmEnum region{"Region"};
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
  FsmArray regions{VarType::Object, models::holderClass<KorvelAssets::ClientModels::RegionInfo>()};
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
  FsmArray games{VarType::Object, models::holderClass<KorvelAssets::ClientModels::GameInfo>()};
  FsmInt playerCount;
  FsmInt gameCount;
  static constexpr BackendOptions options{.phrase = "Getting Current Games"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
  void write(const Result& r);
};

// A waiting answer may lack the server port or the poll wait: those outputs keep their values.
class TARQActionsClientMatchmake final
    : public matchmaking::RegionAction<TARQActionsClientMatchmake, backend::ops::Matchmake> {
 public:
  FsmString buildVersion;
  FsmString gameMode;
  FsmString lobbyID;
  FsmString statisticName;
  FsmString characterID;
  FsmString lobbyIDMatched;
  FsmString serverHostName;
  FsmInt serverPort;
  FsmString ticket;
  FsmString expires;
  FsmInt pollWaitTime;
  FsmString status;
  static constexpr BackendOptions options{.phrase = "Matchmaking"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
  void write(const Result& r);
};

class TARQActionsClientStartGame final
    : public matchmaking::RegionAction<TARQActionsClientStartGame, backend::ops::StartGame> {
 public:
  FsmString buildVersion;
  FsmString gameMode;
  FsmString statisticName;
  FsmString characterID;
  FsmString customCommandLine;
  FsmString lobbyID;
  FsmString serverHostName;
  FsmInt serverPort;
  FsmString ticket;
  FsmString expires;
  FsmString password;
  static constexpr BackendOptions options{.phrase = "Starting Game"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
  void write(const Result& r);
};

class TARQActionsClientGetRegionInfoProperties final
    : public BackendAction<TARQActionsClientGetRegionInfoProperties>, public matchmaking::RegionProperties {
 public:
  FsmObject regionFound;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetRegionInfoPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetRegionInfoPropertiesFromIndex>, public matchmaking::RegionProperties {
 public:
  FsmArray regions{VarType::Object, models::holderClass<KorvelAssets::ClientModels::RegionInfo>()};
  FsmInt index;
  FsmObject storeRegionInfo;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
