/*
 * Shows network time in an on-screen text and logs whether there is a connection. start sends both
 * requests, and their callbacks do the rest; the time callback passes either the error or the
 * formatted times to show.
 */
#include "korvel/utilities/network_time_example.hpp"

#include "korvel/devices/network_time/network_time.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

void Example::start() {
  auto& service = devices::NetworkTimeService::of(world());
  auto self = std::static_pointer_cast<Example>(shared_from_this());
  // The callbacks hold the component weakly, so a pending request does not keep it in existence;
  // each one checks that it is still alive.
  std::weak_ptr<Example> weak = self;
  service.getUtcTime([weak](bool success, const std::string& error, devices::UtcTime time) {
    auto me = weak.lock();
    if (!me || !me->alive()) return;
    if (!success) {
      me->show(error);
      return;
    }
    const auto& culture = me->world().culture();
    const auto local = me->world().state<devices::DeviceClock>().toLocal(time);
    // The local time is relabelled as UtcTime without shifting it, only because formatDateTime
    // takes that type.
    me->show("Network time (UTC+0) = " + culture.formatDateTime(time) + "\nLocal time = " +
             culture.formatDateTime(devices::UtcTime{local.time_since_epoch()}));
  });
  service.checkConnection([weak](bool connected) {
    auto me = weak.lock();
    if (!me || !me->alive()) return;
    me->world().log.info(std::string("Connection: ") + (connected ? "True" : "False"));
  });
}

void Example::show(const std::string& text) {
  // Stored first, so shownText works without a text element.
  shown_ = text;
  auto target = Time.lock();
  if (!target || !target->alive()) return;
  // The first component whose "text" field accepts the value ends the search.
  for (auto& c : target->components()) {
    auto* type = world().types().find(*c);
    if (auto* f = type ? type->field("text") : nullptr; f && f->set(*c, engine::Value(text))) return;
  }
}

void Example::describe(engine::ComponentBuilder<Example>& b) {
  b.field("Time", &Example::Time);
  b.property("shownText", [](const Example& e) { return e.shownText(); });
}

void registerNetworkTimeExample(engine::TypeRegistry& types) { types.component<Example>(); }

}  // namespace korvel::utilities
