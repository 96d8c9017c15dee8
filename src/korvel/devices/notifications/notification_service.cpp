/*
 * Holds notification channels and scheduled notifications, and delivers the due ones as World time
 * advances. sendNotification stores an entry as Scheduled; beginFrame compares its fire time with
 * now() and marks it Delivered, after which tap can record its intent data. Entries stay in the
 * list after delivery so that status can still find them, while cancel removes an entry and its
 * identifier then reads as Unknown.
 */
#include "korvel/devices/notifications/notification_service.hpp"

#include <algorithm>

#include "korvel/devices/network_time/network_time.hpp"
#include "korvel/devices/registration.hpp"

namespace korvel::devices {

// The two base values belong together: now() adds to base_ just the game time passed since
// baseGameTime_. With a base game time of 10 and a current one of 12.5, that is 2500 ms.
NotificationService::NotificationService(engine::World& world)
    : world_(world), base_(world.state<DeviceClock>().utcNow()), baseGameTime_(world.time.time) {}

std::chrono::sys_time<std::chrono::milliseconds> NotificationService::now() const {
  return base_ + std::chrono::milliseconds(static_cast<long long>((world_.time.time - baseGameTime_) * 1000.0));
}

void NotificationService::registerChannel(NotificationChannel channel) {
  // A known id is overwritten in place, so ids stay unique and the channel keeps its position.
  for (auto& c : channels_)
    if (c.id == channel.id) {
      c = std::move(channel);
      return;
    }
  channels_.push_back(std::move(channel));
}

// The pointer leads into channels_, so registering another channel may invalidate it.
const NotificationChannel* NotificationService::channel(std::string_view id) const {
  for (auto& c : channels_)
    if (c.id == id) return &c;
  return nullptr;
}

int NotificationService::sendNotification(const LocalNotification& notification, std::string_view channelId) {
  if (!channel(channelId))
    world_.log.warning("Notification channel '" + std::string(channelId) + "' is not registered");
  const int id = nextId_++;
  notifications_.push_back({id, std::string(channelId), notification, NotificationStatus::Scheduled});
  return id;
}

ScheduledNotification* NotificationService::find(int id) {
  for (auto& n : notifications_)
    if (n.id == id) return &n;
  return nullptr;
}

NotificationStatus NotificationService::status(int id) const {
  for (auto& n : notifications_)
    if (n.id == id) return n.status;
  return NotificationStatus::Unknown;
}

bool NotificationService::cancel(int id) {
  // Matching on Scheduled as well keeps delivered notifications from being erased.
  auto it = std::find_if(notifications_.begin(), notifications_.end(),
                         [&](auto& n) { return n.id == id && n.status == NotificationStatus::Scheduled; });
  if (it == notifications_.end()) return false;
  notifications_.erase(it);
  return true;
}

bool NotificationService::tap(int id) {
  auto* n = find(id);
  if (!n || n->status != NotificationStatus::Delivered) return false;
  lastIntent_ = n->notification.intentData;
  world_.log.info("Notification " + std::to_string(id) + " opened the game");
  return true;
}

void NotificationService::beginFrame() {
  const auto now = this->now();
  // The pointers into notifications_ hold only while the vector doesn't grow or shrink, which is
  // why the tapping below works from ids instead.
  std::vector<ScheduledNotification*> due;
  for (auto& n : notifications_)
    if (n.status == NotificationStatus::Scheduled && n.notification.fireTime <= now) due.push_back(&n);
  // After a long frame several may be due at once. Sorting puts them in fire-time order, and being
  // stable it keeps equal times in the order sent.
  std::stable_sort(due.begin(), due.end(),
                   [](auto* a, auto* b) { return a->notification.fireTime < b->notification.fireTime; });
  std::vector<int> delivered;
  for (auto* n : due) {
    n->status = NotificationStatus::Delivered;
    world_.log.info("Notification " + std::to_string(n->id) + " delivered on channel '" + n->channel + "': " +
                    n->notification.title);
    delivered.push_back(n->id);
  }
  // Tapping waits until the whole batch is marked Delivered. Each tap overwrites lastIntent_, so
  // the notification with the latest fire time decides what it holds.
  if (tapOnDelivery)
    for (int id : delivered) tap(id);
}

void LocalNotifications::awake() { NotificationService::of(world()).tapOnDelivery = tapOnDelivery; }

void LocalNotifications::describe(engine::ComponentBuilder<LocalNotifications>& b) {
  b.field("tapOnDelivery", &LocalNotifications::tapOnDelivery);
}

void registerNotificationService(engine::TypeRegistry& types) {
  types.component<LocalNotifications>();
  types.enumeration<NotificationStatus>();
  types.enumeration<NotificationImportance>();
  types.enumeration<LockScreenVisibility>();
}

}  // namespace korvel::devices
