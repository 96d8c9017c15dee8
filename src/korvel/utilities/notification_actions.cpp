/*
 * State-machine actions that register a notification channel, schedule a local notification and
 * cancel one, all through the world's NotificationService. Sending is tied to the device's
 * preferences: the last identifier is stored under the channel's identifier, and a later send
 * looks it up to see whether that notification is still waiting.
 */
#include "korvel/utilities/notification_actions.hpp"

#include <cmath>

#include "korvel/devices/notifications/notification_service.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

using devices::NotificationService;

void PushNotificationInit::parameters(fsm::ParamBuilder<PushNotificationInit>& p) {
  p.param("idChanel", &PushNotificationInit::idChanel).tooltip("The channel's identifier");
  p.param("description", &PushNotificationInit::description).tooltip("The channel's description");
}

void PushNotificationInit::onEnter() {
  devices::NotificationChannel c;
  c.id = idChanel.value();
  c.name = "Default Channel";
  c.description = description.value();
  c.importance = 4;  // High
  c.enableVibration = true;
  c.canBypassDnd = false;
  c.canShowBadge = false;
  c.enableLights = false;
  c.lockScreenVisibility = 1;  // Public
  NotificationService::of(world()).registerChannel(std::move(c));
  finish();
}

void PushNotificationSend::parameters(fsm::ParamBuilder<PushNotificationSend>& p) {
  using S = PushNotificationSend;
  p.param("idChanel", &S::idChanel).tooltip("The channel, and the key its last notification is kept under");
  p.param("title", &S::title).tooltip("The notification's title");
  p.param("text", &S::text).tooltip("The notification's text");
  p.param("smallIcon", &S::smallIcon).tooltip("The small icon's name");
  p.param("time", &S::time).tooltip("Minutes from now until it fires");
  p.param("number", &S::number).variableOnly().tooltip("Receives the notification's identifier");
}

void PushNotificationSend::onEnter() {
  auto& service = NotificationService::of(world());
  devices::LocalNotification n;
  n.title = title.value();
  n.text = text.value();
  n.smallIcon = smallIcon.value();
  // A delay that is not a finite number of minutes fires at once rather than never.
  const double minutes = std::isfinite(time.value()) ? std::max(0.0, double(time.value())) : 0.0;
  n.fireTime = service.now() +
               std::chrono::milliseconds(static_cast<long long>(std::llround(minutes * 60000.0)));
  const std::string& key = idChanel.value();
  // The channel identifier is the preference key as it stands, so no other integer may be stored
  // under that name. The default 0 means nothing was sent yet.
  number = world().prefs.getInt(key, 0);
  // While the earlier notification is still scheduled, the new one is dropped with its title, text
  // and time, and number holds the earlier identifier.
  if (number.value() >= 1 && service.status(number.value()) == devices::NotificationStatus::Scheduled) {
    finish();
    return;
  }
  const int id = service.sendNotification(n, key);
  number = id;
  // Saved only after sending, which is what provides the identifier the next entry checks.
  world().prefs.setInt(key, id);
  finish();
}

void PushNotificationCancel::parameters(fsm::ParamBuilder<PushNotificationCancel>& p) {
  p.param("number", &PushNotificationCancel::number).tooltip("The identifier of the notification to cancel");
}

void PushNotificationCancel::onEnter() {
  // The stored preference is left in place; the next send goes by the service's status for that
  // identifier, not by the mere presence of the key.
  NotificationService::of(world()).cancel(number.value());
  finish();
}

void registerNotificationActions(fsm::Catalogue& c) {
  c.actions.add<PushNotificationInit>("utilities");
  c.actions.add<PushNotificationSend>("utilities");
  c.actions.add<PushNotificationCancel>("utilities");
}

}  // namespace korvel::utilities
