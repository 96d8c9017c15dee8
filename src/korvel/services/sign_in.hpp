#pragma once
// Sign-in and device identity: signing in to the game-services client for a server
// authorisation code, and a stable hashed identifier of the device.

#include <memory>
#include <string>
#include <string_view>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/params.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::services {

// What both sign-in actions share: the parameters, the configuration and the code.
class GoogleSignInBase : public fsm::Action {
 public:
  fsm::FsmString serverAuthCode;
  fsm::FsmString error;  // declared for the state machines; never written
  fsm::FsmEvent errorEvent;

 protected:
  template <class A>
  static void declare(fsm::ParamBuilder<A>& p) {
    p.param("serverAuthCode", &A::serverAuthCode).tooltip("Receives the server authorisation code after sign-in");
    p.param("error", &A::error).tooltip("Declared; never written");
    p.param("errorEvent", &A::errorEvent).tooltip("Fired when the sign-in fails");
  }
  // Configures, initialises, enables debug logging and activates the client.
  void setUpClient();
  void authenticate();
  void obtainCode();
};

class LoginGoogle final : public GoogleSignInBase {
 public:
  static void parameters(fsm::ParamBuilder<LoginGoogle>& p) { declare(p); }
  void onEnter() override;
};

// Despite its name, signs the player in: always authenticates, never signs out first.
class DisconnectGoogle final : public GoogleSignInBase {
 public:
  static void parameters(fsm::ParamBuilder<DisconnectGoogle>& p) { declare(p); }
  void onEnter() override;
};

// Lowercase hexadecimal MD5 digest of the text's bytes.
std::string md5Hex(std::string_view bytes);

class GetAndroidID final : public engine::Component {
 public:
  // The device identifier: the MD5 digest of the first source that gives one.
  static std::string generateDeviceUniqueIdentifier(engine::World& world, bool oldBehavior);
  // The MD5 digest of the text; empty text for empty input.
  static std::string getMd5Hash(std::string_view input);

  static void describe(engine::ComponentBuilder<GetAndroidID>& b);

 private:
  // By name (SendMessage, CallMethod): a bridge failure is logged rather than thrown into the
  // caller's frame, and gives empty text.
  std::string generate(bool oldBehavior);
  std::string md5(std::string input) { return getMd5Hash(input); }
};

}  // namespace korvel::services
