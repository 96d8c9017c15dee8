/*
 * Ties scene objects to the network client: a NetworkView carries an identifier, an owner and a
 * list of observed components, and a Behaviour registers itself with the client and finds the view
 * on its object. Both look the client up as a service until awake and use the cached pointer from
 * then on. Observed entries come from scene data as a type and name, and are resolved to a
 * component on first use. Ownership changes are only passed to the client here; no method sets the
 * owner itself.
 */
#include "korvel/net/network_view.hpp"

#include <nlohmann/json.hpp>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/net/registration.hpp"

namespace korvel::net {

using engine::Component;

// ---- NetworkView ----

Client* NetworkView::client() const { return awake_ ? client_ : world().service<Client>(); }

// Owner 0 means no player owns the view, and the master client then counts as its holder. With
// owner 3 the result is true only on the device of actor 3, and outside a room it is false for
// every view.
bool NetworkView::isMine() const {
  auto* c = client();
  if (!c || !c->inRoom()) return false;
  return ownerActorNr == 0 ? c->isMasterClient() : ownerActorNr == c->localPlayer()->actorNumber;
}

// Null for owner 0 even on the master client, where isMine is true, so the two must not be used
// interchangeably.
PlayerRef NetworkView::owner() const {
  auto* c = client();
  return c && ownerActorNr != 0 ? c->player(ownerActorNr) : nullptr;
}

void NetworkView::requestOwnership() {
  if (auto* c = client()) c->requestOwnership(*this);
}

void NetworkView::transferOwnership(int actorNumber) {
  if (auto* c = client()) c->transferOwnership(*this, actorNumber);
}

namespace {
// Whether `c` is what an observed entry names: its class, and its "name" field when given.
bool matches(const Component& c, const std::string& type, const std::string& name) {
  // The class name must be equal; a component of a derived class with another name does not match.
  if (!c.alive() || c.className() != type) return false;
  if (name.empty()) return true;
  auto* t = c.world().types().find(c);
  auto* f = t ? t->field("name") : nullptr;
  // When a name is asked for, a component without a "name" field, or with one that is not text,
  // does not match.
  if (!f) return false;
  auto v = f->get(c);
  auto* s = v.as<std::string>();
  return s && *s == name;
}
}  // namespace

Component* NetworkView::observed(std::size_t index) {
  if (index >= observed_.size()) return nullptr;
  auto& e = observed_[index];
  if (!e.looked) {
    // Set before the search so that a failed lookup is not repeated: the error is logged once and
    // later calls return null.
    e.looked = true;
    for (auto& c : gameObject().components())
      if (matches(*c, e.type, e.name)) {
        // The first match in component order wins, so two components of one type need names to be
        // told apart.
        e.component = c;
        break;
      }
    if (e.component.expired())
      world().log.error("NetworkView on '" + gameObject().path() + "': observed " + e.type +
                        (e.name.empty() ? "" : " '" + e.name + "'") + " is not on the object");
  }
  // Only a weak reference is held, so the view does not keep the component alive. Once it is
  // destroyed the entry stays null, because looked prevents a new search.
  auto c = e.component.lock();
  return c && c->alive() ? c.get() : nullptr;
}

void NetworkView::setObserved(std::size_t index, Component& component) {
  if (index >= observed_.size()) return;
  auto& e = observed_[index];
  e.type = component.className();
  // The pointer set below makes the name unnecessary here. A clone receives only the type and the
  // empty name, so it resolves to the first component of that class on its own object.
  e.name.clear();
  e.component = std::static_pointer_cast<Component>(component.shared_from_this());
  e.looked = true;
  // What was kept from earlier sends belongs to the former component, so it must not be compared
  // with the new one.
  lastSent_.clear();
  sentOnce_ = false;
}

void NetworkView::observe(Component& component) {
  observed_.push_back({});
  setObserved(observed_.size() - 1, component);
}

std::string NetworkView::toString() const {
  return "View " + std::to_string(viewID) + " on '" + gameObject().name + "'";
}

void NetworkView::awake() {
  client_ = world().service<Client>();
  // From here client() returns the cached pointer even when it is null, so a client provided after
  // awake is not picked up.
  awake_ = true;
  auto* c = client_;
  if (!c || viewID <= 0 || c->instantiating()) return;  // networked creations get identifiers from the client
  // The identifier is only reported; the view is still registered below.
  if (viewID >= kViewsPerActor)
    world().log.error("NetworkView on '" + gameObject().path() + "': scene views take identifiers 1 to " +
                      std::to_string(kViewsPerActor - 1) + ", not " + std::to_string(viewID));
  c->registerView(*this);
}

void NetworkView::onDestroy() {
  // Called for views that awake did not register as well, such as one with viewID 0.
  if (auto* c = client()) c->unregisterView(*this);
}

void NetworkView::cloneInto(Component& copy) const {
  auto& other = static_cast<NetworkView&>(copy);
  other.observed_.clear();
  // The component pointers are left out because they refer to the original's object; with looked
  // false, the copy searches its own object on first use.
  for (auto& e : observed_) other.observed_.push_back({e.type, e.name, {}, false});
}

void NetworkView::describe(engine::ComponentBuilder<NetworkView>& b) {
  b.field("viewID", &NetworkView::viewID);
  b.field("synchronization", &NetworkView::synchronization);
  b.field("ownershipTransfer", &NetworkView::ownershipTransfer);
  b.property("ownerActorNr", [](const NetworkView& v) { return v.ownerActorNr; });
  b.property("creatorActorNr", [](const NetworkView& v) { return v.creatorActorNr; });
  b.property("isMine", [](const NetworkView& v) { return v.isMine(); });
  b.load(
      [](NetworkView& v, const nlohmann::json& j, engine::LoadContext& ctx) {
        // Without the key the list stays as it is, and an empty list is equally valid.
        if (!j.contains("observed")) return;
        auto _ = ctx.at("observed");
        const auto& list = j["observed"];
        if (!list.is_array()) ctx.fail("expected a list of {\"type\": component type, \"name\": name}");
        for (std::size_t i = 0; i < list.size(); ++i) {
          auto __ = ctx.at(i);
          const auto& e = list[i];
          if (!e.is_object() || !e.contains("type") || !e["type"].is_string())
            ctx.fail("an observed entry is {\"type\": component type, \"name\": name}");
          for (auto& [k, val] : e.items())
            if (k != "type" && k != "name") ctx.fail("unknown observed key '" + k + "'");
          if (e.contains("name") && !e["name"].is_string()) ctx.fail("\"name\" is text");
          // The deferred check captures its own copy because this one is moved into observed_
          // below. It captures v and ctx by reference, so both must still exist when it runs. It
          // only verifies that a match exists; the lookup itself is left to observed().
          Entry entry{e["type"].get<std::string>(), e.value("name", std::string()), {}, false};
          // The object's other components exist once the scene has loaded.
          ctx.later([&v, &ctx, entry] {
            for (auto& c : v.gameObject().components())
              if (matches(*c, entry.type, entry.name)) return;
            ctx.fail("observed " + entry.type + (entry.name.empty() ? "" : " '" + entry.name + "'") +
                     " is not a component of '" + v.gameObject().path() + "'");
          });
          v.observed_.push_back(std::move(entry));
        }
      },
      {"observed"});
}

// ---- Behaviour ----

Client* Behaviour::client() const { return awake_ ? client_ : world().service<Client>(); }

NetworkView* Behaviour::networkView() const {
  // The cached view is used while it lives; otherwise the object is searched again. An object
  // without a view is therefore searched on every call, and a view added later is found.
  if (auto v = view_.lock(); v && v->alive()) return v.get();
  auto* v = gameObject().getComponent<NetworkView>();
  if (v) view_ = std::static_pointer_cast<NetworkView>(v->shared_from_this());
  return v;
}

void Behaviour::awake() {
  client_ = world().service<Client>();
  awake_ = true;
  // Registered before whenAwake, so that hook can already count on being a receiver.
  if (client_) client_->addReceiver(*this);
  whenAwake();
}

void Behaviour::onDestroy() {
  // The hook runs first, while the behaviour is still registered, mirroring the order in awake.
  whenDestroyed();
  if (client_) client_->removeReceiver(*this);
}

void Behaviour::onEnable() {
  // Remembers which client the listener was added to, so that onDisable removes it from that same
  // one even if client() would by then give another result.
  listeningTo_ = client();
  if (listeningTo_) listeningTo_->addListener(*this);
  whenEnabled();
}

void Behaviour::onDisable() {
  whenDisabled();
  if (listeningTo_) listeningTo_->removeListener(*this);
  listeningTo_ = nullptr;
}

void registerNetworkView(fsm::Catalogue& c) {
  c.component<NetworkView>();
  c.enumeration<ViewSynchronization>();
  c.enumeration<OwnershipOption>();
  c.enumeration<ConnectionState>();
  c.enumeration<NetworkTarget>();
  c.enumeration<DisconnectCause>();
}

}  // namespace korvel::net
