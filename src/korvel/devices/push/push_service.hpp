#pragma once
// The device's push-messaging service: it hands subscribers the registration token and the
// messages that arrive. Both are outside happenings, scheduled by the scene's PushMessaging
// component by frame or time; a subscriber that joins after the token was issued gets it on
// the next frame, as a real service repeats it to new listeners.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

struct PushNotification {
  std::string title, body;
};

struct PushMessage {
  std::string from;
  // Entries in the order the service enumerates them; absent for a notification-only message.
  std::optional<std::vector<std::pair<std::string, std::string>>> data;
  std::optional<PushNotification> notification;
};

struct PushScript {
  struct Happening {
    std::optional<std::string> token;
    std::optional<PushMessage> message;
  };
  std::vector<std::pair<Moment, Happening>> happenings;
};

class PushService final : public engine::System {
 public:
  using TokenHandler = std::function<void(const std::string& token)>;
  using MessageHandler = std::function<void(const PushMessage& message)>;

  explicit PushService(engine::World& world) : world_(world) {}
  static PushService& of(engine::World& world) { return world.state<PushService>(); }

  void configure(PushScript script);

  // Subscriptions last until cancelled with the returned number.
  int onTokenReceived(TokenHandler handler);
  int onMessageReceived(MessageHandler handler);
  void unsubscribe(int subscription);

  const std::string& token() const { return token_; }
  const std::vector<PushMessage>& delivered() const { return delivered_; }

  void beginFrame() override;

 private:
  void deliverToken(const std::string& token);
  void deliverMessage(const PushMessage& message);

  engine::World& world_;
  Schedule<PushScript::Happening> happenings_;
  Deliveries deliveries_;
  struct Subscriber {
    int id;
    TokenHandler token;
    MessageHandler message;
  };
  std::vector<Subscriber> subscribers_;
  int nextId_ = 1;
  std::string token_;
  std::vector<PushMessage> delivered_;
};

// {"type": "PushMessaging", "happenings": [
//   {"frame": 5, "token": "tok-1"},
//   {"time": 2.5, "message": {"from": "sender", "data": [["type", "gift"]],
//                              "notification": {"title": "…", "body": "…"}}}]}
// A message's data is a list of [key, value] pairs (kept in that order) or an object.
class PushMessaging final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<PushMessaging>& b);
  PushScript script;
};

}  // namespace korvel::devices
