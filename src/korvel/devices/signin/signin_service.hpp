#pragma once
// The device's game-services sign-in client: a configuration, signing out, whether the local
// user is authenticated, authenticating (answered on a later frame, with the outcomes the scene
// scripts in its GameServicesSignIn component) and the one server authorisation code.

#include <functional>
#include <string>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

struct SignInConfiguration {
  std::vector<std::string> scopes;
  bool requestServerAuthCode = false;
  bool forceRefresh = false;
  friend bool operator==(const SignInConfiguration&, const SignInConfiguration&) = default;
};

KORVEL_ENUM(SignInOutcome, Succeeded, Failed)

struct SignInScript {
  bool signedIn = false;  // already authenticated when the game starts
  std::vector<SignInOutcome> authentications{SignInOutcome::Succeeded};
  std::string serverAuthCode;  // empty: one derived from the device's identifier
};

class SignInService final : public engine::System {
 public:
  explicit SignInService(engine::World& world) : world_(world) {}
  static SignInService& of(engine::World& world) { return world.state<SignInService>(); }

  void configure(SignInScript script);

  void signOut();
  void initialize(SignInConfiguration configuration);
  void enableDebugLog(bool on) { debugLog_ = on; }
  void activate() { active_ = true; }
  bool authenticated() const { return authenticated_; }
  // The answer (success or not) reaches `done` on a later frame.
  void authenticate(std::function<void(bool)> done);
  // The code of the signed-in user when the configuration asked for one; empty otherwise.
  std::string serverAuthCode() const;

  // What happened.
  const SignInConfiguration& configuration() const { return configuration_; }
  bool initialized() const { return initialized_; }
  bool debugLog() const { return debugLog_; }
  bool active() const { return active_; }
  int signOuts() const { return signOuts_; }
  int authentications() const { return authentications_; }

  void beginFrame() override { deliveries_.run(); }

 private:
  engine::World& world_;
  SignInScript script_;
  Outcomes<SignInOutcome> outcomes_{{SignInOutcome::Succeeded}};
  Deliveries deliveries_;
  SignInConfiguration configuration_;
  bool initialized_ = false, debugLog_ = false, active_ = false, authenticated_ = false;
  int signOuts_ = 0, authentications_ = 0;
};

// {"type": "GameServicesSignIn", "signedIn": false, "authenticate": ["Failed", "Succeeded"],
//  "serverAuthCode": "code-1"}
class GameServicesSignIn final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<GameServicesSignIn>& b);
  SignInScript script;
};

}  // namespace korvel::devices
