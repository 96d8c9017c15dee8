/*
 * Checks scheduling, delivery, cancelling and tapping of local notifications. Most tests drive the
 * notification actions through one machine, which registers a channel, sends, and then waits in
 * Idle for events; its id variable carries the notification number from the send action to the
 * cancel action. The last test calls the service directly. Time passes through world steps, so the
 * order of events and steps decides what is still pending.
 */
#include <gtest/gtest.h>

#include "korvel/devices/notifications/notification_service.hpp"
#include "support/scene.hpp"

namespace korvel::utilities {
namespace {

using devices::NotificationService;
using devices::NotificationStatus;

// "Init" registers the channel, "Send" schedules in `minutes`, then the machine waits for SEND
// (again) or CANCEL.
test::Scene notifications(float minutes) {
  // The first step runs through Init and Send as far as Idle, so SEND and CANCEL can be sent right
  // after it. SEND goes back to Send and does not register the channel again.
  return test::Scene(test::machine(R"([
      {"name":"Init","actions":[{"type":"PushNotificationInit","idChanel":"daily","description":"Daily reward"}],
       "transitions":{"FINISHED":"Send"}},
      {"name":"Send","actions":[{"type":"PushNotificationSend","idChanel":"daily","title":"Reward","text":"Come back",
         "smallIcon":"icon_0","time":)" + std::to_string(minutes) + R"(,"number":{"var":"id"}}],"transitions":{"FINISHED":"Idle"}},
      {"name":"Idle","actions":[],"transitions":{"SEND":"Send","CANCEL":"Cancel"}},
      {"name":"Cancel","actions":[{"type":"PushNotificationCancel","number":{"var":"id"}}],"transitions":{"FINISHED":"Idle"}}])",
                                   R"([{"name":"id","type":"int"}])", R"(,"events":[{"name":"SEND"},{"name":"CANCEL"}])"));
}

int id(test::Scene& s) { return *s.var("A", "id").as<int>(); }

TEST(PushNotificationInit, RegistersTheDefaultChannel) {
  auto s = notifications(1);
  s.step();
  auto* c = NotificationService::of(s.world).channel("daily");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name, "Default Channel");
  EXPECT_EQ(c->description, "Daily reward");
  EXPECT_EQ(c->importance, 4);
  EXPECT_TRUE(c->enableVibration);
  // Joined with ||, so a single flag that is set fails the check.
  EXPECT_FALSE(c->canShowBadge || c->enableLights || c->canBypassDnd);
  EXPECT_EQ(c->lockScreenVisibility, 1);
}

TEST(PushNotificationSend, OnePendingNotificationPerChannel) {
  auto s = notifications(0.05f);  // three seconds
  s.step();
  const int first = id(s);
  EXPECT_EQ(first, 1);
  // The number is also stored in prefs under the channel's id; the second send below updates it
  // along with the variable.
  EXPECT_EQ(s.world.prefs.getInt("daily"), 1);
  auto& service = NotificationService::of(s.world);
  EXPECT_EQ(service.status(first), NotificationStatus::Scheduled);

  // Sent again before it fires: nothing new.
  s.fsm("A").sendEvent(std::string_view("SEND"));
  s.step();
  EXPECT_EQ(id(s), first);
  EXPECT_EQ(service.notifications().size(), 1u);

  // Delivered once, when its time comes; a send after that schedules a new one.
  s.step(200);
  EXPECT_EQ(service.status(first), NotificationStatus::Delivered);
  int deliveries = 0;
  // Each comparison adds 0 or 1, so the sum counts exact delivery lines and would reveal a
  // repeated one.
  for (auto& l : s.lines()) deliveries += l == "info: Notification 1 delivered on channel 'daily': Reward";
  EXPECT_EQ(deliveries, 1);
  s.fsm("A").sendEvent(std::string_view("SEND"));
  s.step();
  EXPECT_EQ(id(s), 2);
  EXPECT_EQ(s.world.prefs.getInt("daily"), 2);
}

TEST(PushNotificationCancel, ACancelledNotificationNeverArrives) {
  // 0.01 minutes is 0.6 seconds, well within the 100 steps below, so an uncancelled notification
  // would have been delivered.
  auto s = notifications(0.01f);
  s.step();
  s.fsm("A").sendEvent(std::string_view("CANCEL"));
  s.step(100);
  auto& service = NotificationService::of(s.world);
  // Cancelling removes the record, so the service no longer knows the number.
  EXPECT_EQ(service.status(1), NotificationStatus::Unknown);
  for (auto& l : s.lines()) EXPECT_EQ(l.find("delivered"), std::string::npos) << l;
  // With the stored one gone, the next send schedules again.
  s.fsm("A").sendEvent(std::string_view("SEND"));
  s.step();
  // Numbers are not reused: the new notification is 2 although 1 is gone.
  EXPECT_EQ(id(s), 2);
}

TEST(NotificationService, TappingADeliveredNotificationOpensTheGameWithItsData) {
  engine::World w;
  auto& service = NotificationService::of(w);
  devices::LocalNotification n;
  n.title = "t";
  n.intentData = "reward=7";
  // No fire time is set, so the next step delivers it. The unregistered channel leads to a warning
  // but does not stop the delivery.
  const int id = service.sendNotification(n, "nowhere");
  EXPECT_FALSE(service.tap(id)) << "not delivered yet";
  w.step();
  EXPECT_TRUE(service.tap(id));
  // The tap is what hands over intentData, which the game can then read as the last intent.
  EXPECT_EQ(service.lastIntent(), "reward=7");
  EXPECT_FALSE(service.cancel(id)) << "a delivered notification is not scheduled";
  EXPECT_EQ(w.log.lines().front(), "warning: Notification channel 'nowhere' is not registered");
}

}  // namespace
}  // namespace korvel::utilities
