/*
 * Notes the details a chat client connects with and shares ownership of each client made, so the
 * record outlasts the caller's handle.
 */
#include "korvel/devices/chat/chat_service.hpp"

namespace korvel::devices {

bool ChatClient::connect(std::string app, std::string version, std::string user) {
  if (app.empty()) return false;
  appId = std::move(app);
  appVersion = std::move(version);
  userId = std::move(user);
  connecting = true;
  return true;
}

std::shared_ptr<ChatClient> ChatService::createClient() {
  clients_.push_back(std::make_shared<ChatClient>());
  return clients_.back();
}

}  // namespace korvel::devices
