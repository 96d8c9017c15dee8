#pragma once
// The device's local notifications: channels, notifications scheduled for a time, the status of
// a scheduled notification, cancelling. Deliveries follow the device clock (DeviceClock), which
// advances with the World's time: at the start of each frame every notification whose fire time
// has come is delivered, once, in fire-time order. The service reads the device clock once and
// counts on with the World's time from there, so deliveries follow the game's clock even when
// the device clock is the machine's own. Tapping a delivered notification opens the
// game with the notification's data. One service per World; a scene may configure it with
//   {"type": "LocalNotifications", "tapOnDelivery": false}
// (true: every delivered notification is tapped as it arrives).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/enums.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

KORVEL_ENUM(NotificationImportance, None, Low, Default, High)
KORVEL_ENUM(NotificationStatus, Unavailable, Unknown, Scheduled, Delivered)
KORVEL_ENUM(LockScreenVisibility, Secret, Private, Public)

struct NotificationChannel {
  std::string id;
  std::string name;
  std::string description;
  // Android's numbers: High is 4, Public visibility 1.
  int importance = 3;
  bool enableVibration = false;
  bool canBypassDnd = false;
  bool canShowBadge = true;
  bool enableLights = false;
  std::vector<long long> vibrationPattern;
  int lockScreenVisibility = 1;
};

struct LocalNotification {
  std::string title;
  std::string text;
  std::string smallIcon;
  std::chrono::sys_time<std::chrono::milliseconds> fireTime{};  // UTC
  std::string intentData;  // what the game receives when the notification opens it
};

struct ScheduledNotification {
  int id = 0;
  std::string channel;
  LocalNotification notification;
  NotificationStatus status = NotificationStatus::Scheduled;
};

class NotificationService final : public engine::System {
 public:
  explicit NotificationService(engine::World& world);
  static NotificationService& of(engine::World& world) { return world.state<NotificationService>(); }

  // The device's UTC time as the service counts it.
  std::chrono::sys_time<std::chrono::milliseconds> now() const;

  // Registers or replaces a channel.
  void registerChannel(NotificationChannel channel);
  const NotificationChannel* channel(std::string_view id) const;
  const std::vector<NotificationChannel>& channels() const { return channels_; }

  // Schedules the notification on the channel; returns its identifier (from 1, per device). A
  // channel that was never registered gets the notification all the same, with a warning, as
  // the device would show it in its default channel.
  int sendNotification(const LocalNotification& notification, std::string_view channel);
  // Unknown for an identifier the device never gave out or one cancelled before delivery.
  NotificationStatus status(int id) const;
  // Drops a scheduled notification; false (no change) when it is not scheduled.
  bool cancel(int id);
  // Opens the game from a delivered notification; false when it was not delivered.
  bool tap(int id);
  // The data of the notification that last opened the game, if any.
  const std::optional<std::string>& lastIntent() const { return lastIntent_; }

  const std::vector<ScheduledNotification>& notifications() const { return notifications_; }
  bool tapOnDelivery = false;

  void beginFrame() override;

 private:
  ScheduledNotification* find(int id);
  engine::World& world_;
  std::chrono::sys_time<std::chrono::milliseconds> base_;
  double baseGameTime_;
  std::vector<NotificationChannel> channels_;
  std::vector<ScheduledNotification> notifications_;
  std::optional<std::string> lastIntent_;
  int nextId_ = 1;
};

class LocalNotifications final : public engine::Component {
 public:
  bool tapOnDelivery = false;
  void awake() override;
  static void describe(engine::ComponentBuilder<LocalNotifications>& b);
};

void registerNotificationService(engine::TypeRegistry& types);

}  // namespace korvel::devices
