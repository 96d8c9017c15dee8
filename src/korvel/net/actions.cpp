// The networking client's own actions, so that documents can connect and play. Each does its
// work in the enter step and finishes there; outcomes arrive later as the network proxy's
// global events.

#include <algorithm>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/net/client.hpp"
#include "korvel/net/registration.hpp"

namespace korvel::net {

using fsm::Action;
using fsm::FsmArray;
using fsm::FsmBool;
using fsm::FsmEvent;
using fsm::FsmGameObject;
using fsm::FsmInt;
using fsm::FsmString;
using fsm::FsmVector3;
using fsm::none;
using fsm::ParamBuilder;

namespace {

// The device's client, or an action error naming what is missing.
Client* clientFor(Action& a) {
  // Looked up afresh on each call, so no action holds a client pointer between runs. Callers must
  // still handle null, since reporting the error does not stop them.
  auto* c = a.world().service<Client>();
  if (!c) a.actionError("this device has no network client");
  return c;
}

}  // namespace

// Runs `work` with the client (when there is one), then finishes. Outside the anonymous
// namespace, as the actions below that derive from it are.
class NetAction : public Action {
 protected:
  // The work runs before this returns, so callers can capture locals and members by reference.
  // finish() follows even without a client: the error is reported, and the action still ends
  // instead of holding its state open.
  template <class F>
  void withClient(F&& work) {
    if (auto* c = clientFor(*this)) work(*c);
    finish();
  }
};

class NetConnect final : public NetAction {
 public:
  FsmString gameVersion{"1.0"}, userId, nickName, sessionTicket;
  static void parameters(ParamBuilder<NetConnect>& p) {
    p.param("gameVersion", &NetConnect::gameVersion);
    p.param("userId", &NetConnect::userId);
    p.param("nickName", &NetConnect::nickName);
    p.param("sessionTicket", &NetConnect::sessionTicket);
  }
  // Finishing means only that the request was handed to the client, not that the connection is up.
  // A state that needs the connection has to wait for the proxy's event.
  void onEnter() override {
    withClient([&](Client& c) {
      c.connect(gameVersion.value(), userId.value(), nickName.value(), sessionTicket.value());
    });
  }
};

class NetDisconnect final : public NetAction {
 public:
  static void parameters(ParamBuilder<NetDisconnect>&) {}
  void onEnter() override { withClient([](Client& c) { c.disconnect(); }); }
};

class NetJoinLobby final : public NetAction {
 public:
  static void parameters(ParamBuilder<NetJoinLobby>&) {}
  void onEnter() override { withClient([](Client& c) { c.joinLobby(); }); }
};

class NetJoinRoom final : public NetAction {
 public:
  FsmString roomName;
  static void parameters(ParamBuilder<NetJoinRoom>& p) { p.param("roomName", &NetJoinRoom::roomName).required(); }
  void onEnter() override {
    withClient([&](Client& c) { c.joinRoom(roomName.value()); });
  }
};

class NetJoinOrCreateRoom final : public NetAction {
 public:
  FsmString roomName;
  FsmInt maxPlayers;
  FsmBool isVisible{true}, isOpen{true};
  static void parameters(ParamBuilder<NetJoinOrCreateRoom>& p) {
    p.param("roomName", &NetJoinOrCreateRoom::roomName).required();
    p.param("maxPlayers", &NetJoinOrCreateRoom::maxPlayers);
    p.param("isVisible", &NetJoinOrCreateRoom::isVisible);
    p.param("isOpen", &NetJoinOrCreateRoom::isOpen);
  }
  void onEnter() override {
    withClient([&](Client& c) {
      RoomOptions o;
      // The clamp must come before the narrowing cast, which would otherwise wrap: 300 would
      // become 44 and -1 would become 255. With it they become 255 and 0.
      o.maxPlayers = static_cast<std::uint8_t>(std::clamp(maxPlayers.value(), 0, 255));
      o.isVisible = isVisible.value();
      o.isOpen = isOpen.value();
      c.joinOrCreateRoom(roomName.value(), o);
    });
  }
};

class NetJoinRandomRoom final : public NetAction {
 public:
  static void parameters(ParamBuilder<NetJoinRandomRoom>&) {}
  void onEnter() override { withClient([](Client& c) { c.joinRandomRoom(); }); }
};

class NetLeaveRoom final : public NetAction {
 public:
  static void parameters(ParamBuilder<NetLeaveRoom>&) {}
  void onEnter() override { withClient([](Client& c) { c.leaveRoom(); }); }
};

class NetFindFriends final : public NetAction {
 public:
  FsmArray userIds{engine::VarType::String};
  static void parameters(ParamBuilder<NetFindFriends>& p) { p.param("userIds", &NetFindFriends::userIds); }
  void onEnter() override {
    withClient([&](Client& c) {
      std::vector<std::string> ids;
      // Elements that hold no string are skipped, so the list sent can be shorter than the array
      // and its positions need not match. An empty array still makes the call, with an empty list.
      for (auto& v : userIds.value().items)
        if (auto* s = v.as<std::string>()) ids.push_back(*s);
      c.findFriends(ids);
    });
  }
};

class NetGetLocalPlayer final : public NetAction {
 public:
  // The outputs start as none and are declared variableOnly below, so a document binds each one to
  // a variable or leaves it out; a literal would have nowhere to put the result.
  FsmInt actorNumber{none};
  FsmString nickName{none}, userId{none};
  FsmBool isMasterClient{none};
  static void parameters(ParamBuilder<NetGetLocalPlayer>& p) {
    p.param("actorNumber", &NetGetLocalPlayer::actorNumber).variableOnly();
    p.param("nickName", &NetGetLocalPlayer::nickName).variableOnly();
    p.param("userId", &NetGetLocalPlayer::userId).variableOnly();
    p.param("isMasterClient", &NetGetLocalPlayer::isMasterClient).variableOnly();
  }
  void onEnter() override {
    withClient([&](Client& c) {
      const auto& p = *c.localPlayer();
      actorNumber = p.actorNumber;
      nickName = p.nickName;
      userId = p.userId;
      // Asked of the client, not read from the player record like the three values above.
      isMasterClient = c.isMasterClient();
    });
  }
};

class NetGetRoomInfo final : public NetAction {
 public:
  FsmString name{none};
  FsmInt playerCount{none}, maxPlayers{none};
  FsmEvent notInRoom;
  static void parameters(ParamBuilder<NetGetRoomInfo>& p) {
    p.param("name", &NetGetRoomInfo::name).variableOnly();
    p.param("playerCount", &NetGetRoomInfo::playerCount).variableOnly();
    p.param("maxPlayers", &NetGetRoomInfo::maxPlayers).variableOnly();
    p.param("notInRoom", &NetGetRoomInfo::notInRoom);
  }
  // Does not use withClient, because that finishes after the work, and here finish() has to come
  // before the event is fired.
  void onEnter() override {
    auto* c = clientFor(*this);
    finish();
    if (!c) return;
    // Outside a room the output variables keep their earlier values, so a document should read
    // them only when this event did not fire.
    if (!c->inRoom()) return fire(notInRoom);
    const auto& r = *c->room();
    name = r.name;
    playerCount = static_cast<int>(r.players.size());
    maxPlayers = static_cast<int>(r.options.maxPlayers);
  }
};

// Derives from Action directly because it reads the proxy component in the scene and needs no
// client.
class NetGetMessagePlayer final : public Action {
 public:
  FsmInt actorNumber{none};
  FsmString nickName{none};
  static void parameters(ParamBuilder<NetGetMessagePlayer>& p) {
    p.param("actorNumber", &NetGetMessagePlayer::actorNumber).variableOnly();
    p.param("nickName", &NetGetMessagePlayer::nickName).variableOnly();
  }
  void onEnter() override {
    // Finishing first covers each way out below, including the early return when the proxy is
    // missing.
    finish();
    // The proxy is found the way every network component finds it: by its object's name.
    auto* go = world().find("Fsm Net Proxy");
    auto* proxy = go ? go->getComponent("FsmNetProxy") : nullptr;
    if (!proxy) return actionError("no 'Fsm Net Proxy' object with a FsmNetProxy in the scene");
    // The field is read by name through the type registry, so this code needs no definition of the
    // proxy's class. Renaming the field there would not break the build: the lookup would find
    // nothing and the outputs would report no player.
    const auto* type = world().types().find(*proxy);
    const auto* field = type ? type->field("lastMessageNetPlayer") : nullptr;
    PlayerRef player;
    if (field) {
      // The value is kept in a local because the pointer taken from it on the next line points
      // into it. A reference to something other than a Player casts to null and counts as no
      // player.
      const auto held = field->get(*proxy);
      if (auto* o = held.as<engine::ObjectRef>()) player = std::dynamic_pointer_cast<Player>(*o);
    }
    // Both outputs are written even without a player, as 0 and an empty string, so details from an
    // earlier message do not linger in the variables.
    actorNumber = player ? player->actorNumber : 0;
    nickName = player ? player->nickName : std::string();
  }
};

class NetInstantiate final : public NetAction {
 public:
  FsmString prefabName;
  FsmVector3 position, rotation;
  FsmInt group;
  FsmGameObject storeObject{none};
  static void parameters(ParamBuilder<NetInstantiate>& p) {
    p.param("prefabName", &NetInstantiate::prefabName).required();
    p.param("position", &NetInstantiate::position);
    p.param("rotation", &NetInstantiate::rotation);
    p.param("group", &NetInstantiate::group);
    p.param("storeObject", &NetInstantiate::storeObject).variableOnly();
  }
  void onEnter() override {
    withClient([&](Client& c) {
      // The rotation parameter holds Euler angles and is converted to a quaternion here. The
      // call's result goes straight into storeObject without a check.
      storeObject.set(c.instantiate(prefabName.value(), position.value(), engine::Quaternion::euler(rotation.value()),
                                    group.value()));
    });
  }
};

class NetDestroy final : public NetAction {
 public:
  FsmGameObject gameObject{none};
  static void parameters(ParamBuilder<NetDestroy>& p) { p.param("gameObject", &NetDestroy::gameObject).required(); }
  void onEnter() override {
    withClient([&](Client& c) {
      // An unset object is reported as an action error, and withClient still finishes the action.
      // Without a client this is not reached, so only the missing client is reported.
      if (auto* go = gameObject.get()) c.destroy(*go);
      else actionError("no game object to destroy");
    });
  }
};

// Adds each concrete action in this file to the catalogue under "network". NetAction is left out,
// being only their shared base; a new action needs its own line here.
void registerNetActions(fsm::Catalogue& c) {
  c.actions.add<NetConnect>("network");
  c.actions.add<NetDisconnect>("network");
  c.actions.add<NetJoinLobby>("network");
  c.actions.add<NetJoinRoom>("network");
  c.actions.add<NetJoinOrCreateRoom>("network");
  c.actions.add<NetJoinRandomRoom>("network");
  c.actions.add<NetLeaveRoom>("network");
  c.actions.add<NetFindFriends>("network");
  c.actions.add<NetGetLocalPlayer>("network");
  c.actions.add<NetGetRoomInfo>("network");
  c.actions.add<NetGetMessagePlayer>("network");
  c.actions.add<NetInstantiate>("network");
  c.actions.add<NetDestroy>("network");
}

}  // namespace korvel::net
