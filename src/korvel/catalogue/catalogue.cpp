#include "korvel/catalogue/catalogue.hpp"

// Each topic declares its registration beside its types; the list is gathered here, in the
// order of the layers.
namespace korvel {
namespace net {
void registerNetworkView(fsm::Catalogue& c);
void registerNetActions(fsm::Catalogue& c);
}  // namespace net
namespace objectpool {
void registerObjectPool(fsm::Catalogue& c);
}
namespace devices {
void registerPurchaseService(fsm::Catalogue& c);
void registerDeviceServices(fsm::Catalogue& c);
}
// Physics, meshes, cameras and the utilities on them.
namespace mesh {
void registerMeshTypes(engine::TypeRegistry& types);
}
namespace physics {
void registerPhysicsTypes(engine::TypeRegistry& types);
}
namespace render {
void registerRenderTypes(engine::TypeRegistry& types);
}
namespace devices {
void registerNetworkTime(engine::TypeRegistry& types);
}
namespace utilities {
void registerWheelSettings(fsm::Catalogue& c);
void registerScreenshots(engine::TypeRegistry& types);
void registerNetworkTimeExample(engine::TypeRegistry& types);
void registerDecals(engine::TypeRegistry& types);
}
namespace zones {
void registerZones(fsm::Catalogue& c);
}
// Scene and state-machine utilities: their device stand-ins, pools, and the small actions.
namespace devices {
void registerSpawnPools(engine::TypeRegistry& types);
void registerNotificationService(engine::TypeRegistry& types);
void registerKeyboard(engine::TypeRegistry& types);
}  // namespace devices
namespace pooling {
void registerPooling(engine::TypeRegistry& types);
}
namespace utilities {
void registerArrayOperator(fsm::Catalogue& c);
void registerHierarchyActions(fsm::Catalogue& c);
void registerVehicleActions(fsm::Catalogue& c);
void registerTeamActions(fsm::Catalogue& c);
void registerTextActions(fsm::Catalogue& c);
void registerNotificationActions(fsm::Catalogue& c);
void registerDeviceValueActions(fsm::Catalogue& c);
}  // namespace utilities
namespace actions {
void registerLoginActions(fsm::Catalogue& c);
void registerAccountInfoActions(fsm::Catalogue& c);
void registerDataActions(fsm::Catalogue& c);
void registerDataShortcuts(fsm::Catalogue& c);
void registerLinkingActions(fsm::Catalogue& c);
void registerDataReaders(fsm::Catalogue& c);
void registerStatisticsActions(fsm::Catalogue& c);
void registerStoreActions(fsm::Catalogue& c);
void registerPurchaseActions(fsm::Catalogue& c);
void registerInventoryActions(fsm::Catalogue& c);
void registerRecordReaders(fsm::Catalogue& c);
void registerTradingActions(fsm::Catalogue& c);
void registerMatchmakingActions(fsm::Catalogue& c);
void registerEventActions(fsm::Catalogue& c);
void registerFriendActions(fsm::Catalogue& c);
void registerCharacterActions(fsm::Catalogue& c);
}  // namespace actions
namespace services {
void registerAdverts(fsm::Catalogue& c);
void registerPush(fsm::Catalogue& c);
void registerSignIn(fsm::Catalogue& c);
void registerOsIntegration(fsm::Catalogue& c);
void registerDeviceActions(fsm::Catalogue& c);
}  // namespace services
namespace network {
void registerNetProxy(fsm::Catalogue& c);
void registerNetObjectProxy(fsm::Catalogue& c);
void registerNetworkActions(fsm::Catalogue& c);
void registerNetPool(fsm::Catalogue& c);
}  // namespace network
namespace host {
void registerContentPlugin(Catalogue& c);
}
namespace devices {
void registerContentService(fsm::Catalogue& c);
}
namespace content {
void registerContentLoaders(fsm::Catalogue& c);
}
namespace utilities {
void registerCsvReader(fsm::Catalogue& c);
}

void registerAll(host::Catalogue& c) {
  // The engine's and the runtime's own types come with every fsm::Catalogue.
  host::registerBackendPlugin(c);
  host::registerNetPlugin(c);
  net::registerNetworkView(c);
  net::registerNetActions(c);
  objectpool::registerObjectPool(c);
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
  content::registerContentLoaders(c);
  utilities::registerCsvReader(c);
}

}  // namespace korvel
