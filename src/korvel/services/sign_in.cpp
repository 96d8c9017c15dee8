#include "korvel/services/sign_in.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/signin/signin_service.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/services/registration.hpp"

namespace korvel::services {

using devices::SignInService;

// ---- sign-in ----

void GoogleSignInBase::setUpClient() {
  devices::SignInConfiguration config;
  config.scopes.push_back("profile");
  config.requestServerAuthCode = true;
  config.forceRefresh = false;
  auto& client = SignInService::of(world());
  client.initialize(std::move(config));
  client.enableDebugLog(true);
  client.activate();
}

void GoogleSignInBase::authenticate() {
  // Nothing cancels an authentication: an answer that comes after the state was left still
  // writes the code (the player is signed in) or sends the failure event to the machine.
  std::weak_ptr<engine::Object> machine = fsm().weak_from_this();
  SignInService::of(world()).authenticate([this, machine](bool ok) {
    auto keep = machine.lock();
    if (!keep || !keep->alive()) return;  // the machine, and this action with it, is gone
    if (ok) obtainCode();
    else fire(errorEvent);
  });
}

void GoogleSignInBase::obtainCode() {
  // The code is a credential: it goes to the variable only, never to the log.
  serverAuthCode = SignInService::of(world()).serverAuthCode();
  finish();
}

void LoginGoogle::onEnter() {
  auto& client = SignInService::of(world());
  if (!client.authenticated()) client.signOut();
  setUpClient();
  if (client.authenticated()) obtainCode();
  else authenticate();
}

void DisconnectGoogle::onEnter() {
  setUpClient();
  authenticate();
}

// ---- device identity ----

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16)
    throw std::runtime_error("MD5 is not available from the crypto library");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string GetAndroidID::getMd5Hash(std::string_view input) {
  if (input.empty()) return {};
  return md5Hex(input);
}

std::string GetAndroidID::generateDeviceUniqueIdentifier(engine::World& world, bool oldBehavior) {
  auto& bridge = devices::AndroidBridge::of(world);
  auto player = bridge.findClass(devices::AndroidBridge::kPlayerClass);
  auto activity = bridge.getStaticObject(player, "currentActivity");
  auto context = bridge.findClass("android.content.Context");
  auto telephony = bridge.getSystemService(activity, bridge.getStaticString(context, "TELEPHONY_SERVICE"));

  std::string id;
  bool readFailed = false;
  try {
    id = bridge.getDeviceId(telephony).value_or("");
  } catch (const devices::BridgeError&) {
    readFailed = true;  // a refused read picks the next source; it is no error
  }
  if ((readFailed && !oldBehavior) || (!readFailed && id.empty() && oldBehavior)) {
    auto secure = bridge.findClass("android.provider.Settings$Secure");
    auto resolver = bridge.getContentResolver(activity);
    id = bridge.secureGetString(secure, resolver, bridge.getStaticString(secure, "ANDROID_ID")).value_or("");
  }
  if (id.empty()) {
    std::string line;
    try {
      id = std::string(bridge.readFirstLineOf("/sys/class/net/wlan0/address", line));
      // An empty file has no first line: treated like an unreadable one.
      if (id.empty()) id = "00000000000000000000000000000000";
    } catch (const devices::BridgeError&) {
      id = "00000000000000000000000000000000";
    }
    std::erase(id, ':');
  }
  return getMd5Hash(id);
}

std::string GetAndroidID::generate(bool oldBehavior) {
  try {
    return generateDeviceUniqueIdentifier(world(), oldBehavior);
  } catch (const devices::BridgeError& e) {
    world().log.error(std::string("GetAndroidID: ") + e.what());
    return {};
  }
}

void GetAndroidID::describe(engine::ComponentBuilder<GetAndroidID>& b) {
  b.method("generateDeviceUniqueIdentifier", &GetAndroidID::generate);
  b.method("getMd5Hash", &GetAndroidID::md5);
}

void registerSignIn(fsm::Catalogue& c) {
  c.actions.add<LoginGoogle>("services");
  c.actions.add<DisconnectGoogle>("services");
  c.component<GetAndroidID>();
}

}  // namespace korvel::services
