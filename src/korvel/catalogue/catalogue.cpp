/*
 * Fills one catalogue by passing it to a registration function for each topic, one after another
 * on the same object. It keeps no state of its own and returns nothing; the result is what the
 * calls add to the caller's catalogue. A topic whose function is not called here is not added by
 * this function, so a new one needs both its header above and a call below.
 */
#include "korvel/catalogue/catalogue.hpp"

#include "korvel/actions/backend/account/registration.hpp"
#include "korvel/actions/backend/economy/registration.hpp"
#include "korvel/content/registration.hpp"
#include "korvel/devices/registration.hpp"
#include "korvel/mesh/registration.hpp"
#include "korvel/net/registration.hpp"
#include "korvel/network/registration.hpp"
#include "korvel/physics/registration.hpp"
#include "korvel/pooling/registration.hpp"
#include "korvel/render/registration.hpp"
#include "korvel/services/registration.hpp"
#include "korvel/utilities/registration.hpp"
#include "korvel/zones/registration.hpp"

// Each area declares its registration functions in its registration header, which its
// definitions include too; they are called here in the order of the layers.
namespace korvel {

void registerAll(host::Catalogue& c) {
  // The engine's and the runtime's own types come with every fsm::Catalogue.
  host::registerBackendPlugin(c);
  host::registerNetPlugin(c);
  net::registerNetworkView(c);
  net::registerNetActions(c);
  objectpool::registerObjectPool(c);
  // The devices and utilities calls are spread through the list instead of standing in one block
  // each, so place a new one by what it builds on, not by its namespace.
  devices::registerPurchaseService(c);
  devices::registerDeviceServices(c);
  mesh::registerMeshTypes(c);
  physics::registerPhysicsTypes(c);
  render::registerRenderTypes(c);
  devices::registerNetworkTime(c);
  utilities::registerWheelSettings(c);
  utilities::registerScreenshots(c);
  utilities::registerNetworkTimeExample(c);
  utilities::registerDecals(c);
  zones::registerZones(c);
  devices::registerSpawnPools(c);
  devices::registerNotificationService(c);
  devices::registerKeyboard(c);
  pooling::registerPooling(c);
  utilities::registerArrayOperator(c);
  utilities::registerHierarchyActions(c);
  utilities::registerVehicleActions(c);
  utilities::registerTeamActions(c);
  utilities::registerTextActions(c);
  utilities::registerNotificationActions(c);
  utilities::registerDeviceValueActions(c);

  actions::registerLoginActions(c);
  actions::registerAccountInfoActions(c);
  actions::registerDataActions(c);
  actions::registerDataShortcuts(c);
  actions::registerLinkingActions(c);
  actions::registerDataReaders(c);
  actions::registerStatisticsActions(c);
  actions::registerStoreActions(c);
  actions::registerPurchaseActions(c);
  actions::registerInventoryActions(c);
  actions::registerRecordReaders(c);
  actions::registerTradingActions(c);
  actions::registerMatchmakingActions(c);
  actions::registerEventActions(c);
  actions::registerFriendActions(c);
  actions::registerCharacterActions(c);

  network::registerNetProxy(c);
  network::registerNetObjectProxy(c);
  network::registerNetworkActions(c);
  network::registerNetPool(c);

  services::registerAdverts(c);
  services::registerPush(c);
  services::registerSignIn(c);
  services::registerOsIntegration(c);
  services::registerDeviceActions(c);

  host::registerContentPlugin(c);
  devices::registerContentService(c);
  // Adds the actions and components of content_loaders.cpp. They ask the world for the content
  // service when they run, so this call needs the catalogue only.
  content::registerContentLoaders(c);
  // The language component registered just above hands its loaded text to the CSV reader at run
  // time.
  utilities::registerCsvReader(c);
}

}  // namespace korvel
