// The toolkit's types, registered in one place.

#include "korvel/fsm/action.hpp"
#include "korvel/zones/boundaries.hpp"
#include "korvel/zones/referees.hpp"
#include "korvel/zones/zones.hpp"
#include "korvel/zones/registration.hpp"

namespace korvel::zones {

// Adds each component class named below, then two enumerations, to the catalogue passed in by the
// caller, with one templated call per type. Types are chosen at compile time, so a new one needs
// its header included above.
void registerZones(fsm::Catalogue& c) {
  c.component<Group>();
  c.component<BexController>();
  c.component<BoundaryController>();
  c.component<Zone>();
  c.component<BoxZone>();
  c.component<ZoneMessageReceiver>();
  c.component<DebugTrigger>();
  c.component<ZoneController>();
  c.component<RefereeManagerBase>();
  c.component<RefereeController>();
  c.component<SuperCube>();
  c.component<SuperCubeReferee>();
  c.enumeration<DepthAnchorTypes>();
  c.enumeration<ZoneTriggerTypes>();
}

}  // namespace korvel::zones
