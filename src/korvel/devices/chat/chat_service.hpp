#pragma once
// The realtime service's chat: only connecting is modelled. A chat client remembers the region,
// application, version and user it connected with; the device's chat service keeps every
// client made, in order, so a run can show what connected.

#include <memory>
#include <string>
#include <vector>

#include "korvel/engine/world.hpp"

namespace korvel::devices {

struct ChatClient {
  std::string chatRegion;
  std::string appId;
  std::string appVersion;
  std::string userId;
  bool connecting = false;
  // False (nothing changes) without an application identifier, as the service refuses it.
  bool connect(std::string appId, std::string appVersion, std::string userId);
};

class ChatService {
 public:
  explicit ChatService(engine::World&) {}
  static ChatService& of(engine::World& world) { return world.state<ChatService>(); }
  std::shared_ptr<ChatClient> createClient();
  const std::vector<std::shared_ptr<ChatClient>>& clients() const { return clients_; }

 private:
  std::vector<std::shared_ptr<ChatClient>> clients_;
};

}  // namespace korvel::devices
