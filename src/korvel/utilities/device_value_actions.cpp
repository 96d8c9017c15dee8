/*
 * State-machine actions that move single values between device or networking services and action
 * variables. An action's parameters function ties names to its members; onEnter then reaches a
 * service through world(), stores or applies the value and calls finish. Errors go to actionError,
 * and the actions differ in what follows: GetDeviceID returns without finishing, while the two
 * networking actions still finish. GetJsonValue does its work in doWork and leaves the parsing to
 * firstEventName, which needs no world.
 */
#include "korvel/utilities/device_value_actions.hpp"

#include <nlohmann/json.hpp>

#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/chat/chat_service.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/net/client.hpp"
#include "korvel/services/sign_in.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

void GetDeviceID::parameters(fsm::ParamBuilder<GetDeviceID>& p) {
  p.param("old", &GetDeviceID::old).tooltip("Not read");
  p.param("deviceId", &GetDeviceID::deviceId).variableOnly().tooltip("Receives the hashed Android identifier");
}

void GetDeviceID::onEnter() {
  auto& bridge = devices::AndroidBridge::of(world());
  std::string id;
  try {
    // Each lookup needs the one before it: the player class gives the current activity, the
    // activity gives its content resolver, and the resolver is what the settings class is queried
    // with.
    auto player = bridge.findClass(devices::AndroidBridge::kPlayerClass);
    auto activity = bridge.getStaticObject(player, "currentActivity");
    auto resolver = bridge.getContentResolver(activity);
    auto secure = bridge.findClass("android.provider.Settings$Secure");
    auto found = bridge.secureGetString(secure, resolver, "android_id");
    // A device without one would hash to the same identifier as every other such device.
    if (!found) {
      actionError("The device has no Android identifier");
      // Leaves deviceId as it was and does not call finish.
      return;
    }
    id = std::move(*found);
  } catch (const devices::BridgeError& e) {
    // The bridge's exception reaches the runtime: the action reports it and does not finish.
    actionError(std::string("The Android bridge failed: ") + e.what());
    return;
  }
  std::string hex = services::md5Hex(id);
  // Pads on the left to 32 digits, so the stored identifier has at least that length. A 30-digit
  // hash gets two zeros in front.
  if (hex.size() < 32) hex.insert(0, 32 - hex.size(), '0');
  deviceId = hex;
  finish();
}

void GetDpi::parameters(fsm::ParamBuilder<GetDpi>& p) {
  p.param("dpi", &GetDpi::dpi).variableOnly().tooltip("Receives the screen density in dots per inch");
}

void GetDpi::onEnter() {
  dpi = world().device.screenDpi;
  finish();
}

void ScreenCutout::parameters(fsm::ParamBuilder<ScreenCutout>& p) {
  p.param("arrayRect", &ScreenCutout::arrayRect).variableOnly().tooltip("Receives the screen's cut-out rectangles");
}

void ScreenCutout::onEnter() {
  std::vector<engine::Value> rects;
  // With no cut-outs the loop adds nothing and the array is still assigned, as an empty list.
  for (auto& r : world().device.screenCutouts) rects.emplace_back(r);
  arrayRect.assign(std::move(rects));
  finish();
}

void NetRpcCache::parameters(fsm::ParamBuilder<NetRpcCache>& p) {
  p.param("enable", &NetRpcCache::enable).tooltip("Cache the components that receive remote calls");
}

void NetRpcCache::onEnter() {
  // The flag lives on the client, so without one there is nothing to set. Both branches reach
  // finish, and the state is not held up by a missing client.
  if (auto* client = world().service<net::Client>()) client->cacheRpcTargets = enable.value();
  else actionError("There is no networking client");
  finish();
}

void PChatConnectToRegion::parameters(fsm::ParamBuilder<PChatConnectToRegion>& p) {
  p.param("chatAppVersion", &PChatConnectToRegion::chatAppVersion).tooltip("The chat application's version");
}

void PChatConnectToRegion::onEnter() {
  auto* client = world().service<net::Client>();
  if (!client) {
    actionError("There is no networking client");
    finish();
    return;
  }
  auto chat = devices::ChatService::of(world()).createClient();
  // The chat client takes its region from the networking client, and this is set before connect is
  // called.
  chat->chatRegion = client->cloudRegion;
  const auto& local = client->localPlayer();
  // Without a local player an empty user identifier is passed instead of dereferencing null.
  if (!chat->connect(client->chatAppId, chatAppVersion.value(), local ? local->userId : std::string()))
    actionError("The chat refused to connect: the networking settings have no chat application identifier");
  finish();
}

std::optional<std::string> firstEventName(std::string_view text, std::string& error) {
  // The last argument turns exceptions off: malformed text comes back as a discarded value, which
  // the next test turns into an error message.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the text is not a JSON object";
    return std::nullopt;
  }
  auto events = j.find("events");
  if (events == j.end() || !events->is_array()) {
    error = "the JSON has no events array";
    return std::nullopt;
  }
  if (events->empty()) {
    error = "the events array is empty";
    return std::nullopt;
  }
  const auto& first = (*events)[0];
  auto name = first.is_object() ? first.find("name") : first.end();
  // The object test comes first, so name is dereferenced only when it is a member found in an
  // object. An events array such as [5] stops here.
  if (!first.is_object() || name == first.end() || !(name->is_string() || name->is_null())) {
    error = "the first event has no text name";
    return std::nullopt;
  }
  // A null name counts as a successful read of an empty string, and get would throw on it. So
  // {"events":[{"name":null}]} gives "", while {"events":[]} gives nothing and an error.
  return name->is_null() ? std::string() : name->get<std::string>();
}

void GetJsonValue::parameters(fsm::ParamBuilder<GetJsonValue>& p) {
  p.param("jsonVariable", &GetJsonValue::jsonVariable).tooltip("JSON text with an events array");
  p.param("keyName", &GetJsonValue::keyName).tooltip("Not read");
  p.param("stringValue", &GetJsonValue::stringValue).variableOnly().tooltip("Receives the first event's name");
  p.param("everyFrame", &GetJsonValue::everyFrame).tooltip("Read again in every frame");
}

void GetJsonValue::doWork() {
  std::string error;
  // On failure stringValue keeps whatever it held before.
  if (auto name = firstEventName(jsonVariable.value(), error)) stringValue = *name;
  else fail("Cannot read the JSON: " + error);  // the state's FINISHED must not follow a failed read
}

void GameCanterGetID::parameters(fsm::ParamBuilder<GameCanterGetID>& p) {
  p.param("playerID", &GameCanterGetID::playerID).variableOnly().tooltip("Receives the local user's identifier");
  p.param("errorEvent", &GameCanterGetID::errorEvent).tooltip("Sent when authentication fails");
}

void KeyboardCharacterLimit::parameters(fsm::ParamBuilder<KeyboardCharacterLimit>& p) {
  p.param("storeResult", &KeyboardCharacterLimit::storeResult).tooltip("Not written");
}

void registerDeviceValueActions(fsm::Catalogue& c) {
  c.actions.add<GetDeviceID>("utilities");
  c.actions.add<GetDpi>("utilities");
  c.actions.add<ScreenCutout>("utilities");
  c.actions.add<NetRpcCache>("utilities");
  c.actions.add<PChatConnectToRegion>("utilities");
  c.actions.add<GetJsonValue>("utilities");
  c.actions.add<GameCanterGetID>("utilities");
  c.actions.add<KeyboardCharacterLimit>("utilities");
  // These two are defined entirely in the header: they have no parameters and finish on entry.
  c.actions.add<ScrollPoolSetCountItems>("utilities");
  c.actions.add<TrackerProduct>("utilities");
}

}  // namespace korvel::utilities
