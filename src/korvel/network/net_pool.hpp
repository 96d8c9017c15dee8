#pragma once
// Pooled networked creation: NetPoolBridge hands every networked creation and destruction of
// its device to the object-pool package (the template identifier names the pool); NetPoolDemo
// and PoolPlayer are the small scene pair that exercises it.

#include <string>

#include "korvel/engine/reflection.hpp"
#include "korvel/net/network_view.hpp"

namespace korvel::network {

class NetPoolBridge final : public engine::Component, public net::TemplatePool {
 public:
  engine::GameObject* create(const std::string& prefabId, const engine::Vector3& position,
                             const engine::Quaternion& rotation) override;
  void destroy(engine::GameObject& object) override;

  void start() override;
  void onDestroy() override;
  static void describe(engine::ComponentBuilder<NetPoolBridge>& b);
};

class NetPoolDemo final : public net::Behaviour {
 public:
  void onJoinedRoom() override;
  static void describe(engine::ComponentBuilder<NetPoolDemo>& b);
};

class PoolPlayer final : public net::Behaviour {
 public:
  PoolPlayer() { useHooks(engine::kHookUpdate); }

  float Speed = 3;
  float range = 4;
  engine::Vector3 _pos;

  void start() override;
  void update() override;
  void onNetInstantiate(const net::MessageInfo& info) override;
  static void describe(engine::ComponentBuilder<PoolPlayer>& b);

 protected:
  void whenEnabled() override;
  void whenDisabled() override;

 private:
  void report(const std::string& prefix);
};

}  // namespace korvel::network
