/*
 * Sends networked creation and destruction on this device through the object pools, with a small
 * player scene to try it. On start the bridge registers itself with the network client, which from
 * then on calls its create() and destroy() instead of its own handling. The demo asks the client
 * for one player object on joining a room. The player logs its owner and view identifiers at each
 * stage of its life, and moves by input only on the device that owns it.
 */
#include "korvel/network/net_pool.hpp"

#include <algorithm>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/net/object_pool.hpp"
#include "korvel/network/registration.hpp"

namespace korvel::network {

// ---- NetPoolBridge ----

void NetPoolBridge::start() {
  // From now on every networked creation and destruction on this device goes through here.
  if (auto* c = world().service<net::Client>()) c->setTemplatePool(this);
}

// Unregisters only while this bridge is still the client's pool, so a bridge that has since taken
// over keeps its registration.
void NetPoolBridge::onDestroy() {
  if (auto* c = world().service<net::Client>(); c && c->templatePool() == this) c->setTemplatePool(nullptr);
}

engine::GameObject* NetPoolBridge::create(const std::string& prefabId, const engine::Vector3& position,
                                          const engine::Quaternion& rotation) {
  world().log.warning("Instantiate Prefab: " + prefabId);
  auto* go = objectpool::Pools::of(world()).spawn(prefabId);
  // With nothing spawned the caller gets null, and no transform is touched.
  if (!go) return nullptr;
  go->transform().setPosition(position);
  go->transform().setRotation(rotation);
  return go;
}

void NetPoolBridge::destroy(engine::GameObject& object) { objectpool::Pools::of(world()).despawn(object); }

void NetPoolBridge::describe(engine::ComponentBuilder<NetPoolBridge>&) {}

// ---- NetPoolDemo ----

void NetPoolDemo::onJoinedRoom() {
  if (auto* c = client()) c->instantiate("PoolPlayer", {0, 0, 0}, engine::Quaternion{}, 0);
}

void NetPoolDemo::describe(engine::ComponentBuilder<NetPoolDemo>&) {}

// ---- PoolPlayer ----

void PoolPlayer::report(const std::string& prefix) {
  // An object without a network view is reported as owner 0, not mine, view 0.
  auto* v = networkView();
  world().log.info(prefix + std::to_string(v ? v->ownerActorNr : 0) + " isMine:" +
                   (v && v->isMine() ? "True" : "False") + " viewID:" + std::to_string(v ? v->viewID : 0));
}

void PoolPlayer::whenEnabled() { report("PoolPlayer Instance OnEnable: ownerID:"); }
void PoolPlayer::start() { report("PoolPlayer Instance Start: ownerID:"); }
void PoolPlayer::onNetInstantiate(const net::MessageInfo&) { report("PoolPlayer Instance OnNetInstantiate: ownerID:"); }
void PoolPlayer::whenDisabled() { report("PoolPlayer Instance OnDisable\t: ownerID:"); }

void PoolPlayer::update() {
  auto* v = networkView();
  if (!v || !v->isMine()) return;  // the others see it move through the view's synchronisation
  const float dt = world().time.deltaTime;
  // The position is read back from the transform on each step, so a move made elsewhere is kept
  // and not overwritten by an old `_pos`.
  _pos = transform().position();
  // With Speed 3, a full axis and a step of 0.02 s the move is 0.06, so 3.98 would become 4.04 and
  // is held at 4. `range` must not be negative, because std::clamp needs its lower bound not to
  // exceed the upper.
  _pos.x = std::clamp(_pos.x + world().input.getAxis("Horizontal") * Speed * dt, -range, range);
  _pos.y = std::clamp(_pos.y + world().input.getAxis("Vertical") * Speed * dt, -range, range);
  transform().setPosition(_pos);
}

void PoolPlayer::describe(engine::ComponentBuilder<PoolPlayer>& b) {
  b.field("Speed", &PoolPlayer::Speed);
  b.field("range", &PoolPlayer::range);
  b.property("_pos", [](const PoolPlayer& p) { return p._pos; });
}

void registerNetPool(fsm::Catalogue& c) {
  c.component<NetPoolBridge>();
  c.component<NetPoolDemo>();
  c.component<PoolPlayer>();
}

}  // namespace korvel::network
