/*
 * Plays the sign-in client: it keeps the configuration and the signed-in state, and answers each
 * authentication on a later frame with the next scripted outcome. GameServicesSignIn reads the
 * script from the scene document and passes it on in awake, which also sets the initial signed-in
 * state. The server code depends on that state and on the configuration given to initialize.
 */
#include "korvel/devices/signin/signin_service.hpp"

#include <nlohmann/json.hpp>

namespace korvel::devices {

void SignInService::configure(SignInScript script) {
  script_ = std::move(script);
  // Read from script_, because the parameter has just been moved from. The member is kept whole
  // since serverAuthCode needs it later.
  outcomes_ = Outcomes<SignInOutcome>(script_.authentications);
  authenticated_ = script_.signedIn;
}

// Takes effect at once, whereas a successful authentication sets the flag only when its answer is
// delivered; whichever happens last decides the state.
void SignInService::signOut() {
  ++signOuts_;
  authenticated_ = false;
}

void SignInService::initialize(SignInConfiguration configuration) {
  configuration_ = std::move(configuration);
  initialized_ = true;
}

void SignInService::authenticate(std::function<void(bool)> done) {
  ++authentications_;
  // The outcome is drawn at the call, so outcomes follow call order. With Failed and Succeeded
  // scripted, the first call answers false and all later ones true. An empty list counts as
  // success.
  const bool ok = (outcomes_.empty() ? SignInOutcome::Succeeded : outcomes_.next()) == SignInOutcome::Succeeded;
  deliveries_.later([this, ok, done = std::move(done)] {
    // Set before the callback, so that done already sees authenticated() and serverAuthCode() in
    // their new state. A failure leaves the flag alone, so a user who was signed in stays signed
    // in.
    if (ok) authenticated_ = true;
    done(ok);
  });
}

// Without a scripted code the result is derived from the device alone and is the same at each
// call: identifier dev1 gives auth-dev1.
std::string SignInService::serverAuthCode() const {
  if (!authenticated_ || !configuration_.requestServerAuthCode) return {};
  if (!script_.serverAuthCode.empty()) return script_.serverAuthCode;
  return "auth-" + world_.device.uniqueIdentifier;
}

void GameServicesSignIn::awake() { SignInService::of(world()).configure(script); }

void GameServicesSignIn::describe(engine::ComponentBuilder<GameServicesSignIn>& b) {
  b.copies(&GameServicesSignIn::script);
  b.load(
      [](GameServicesSignIn& g, const nlohmann::json& j, engine::LoadContext& ctx) {
        auto& s = g.script;
        // An absent key keeps the default from SignInScript, here and for the two keys below.
        if (auto it = j.find("signedIn"); it != j.end()) {
          auto _ = ctx.at("signedIn");
          s.signedIn = config::flag(*it, ctx);
        }
        if (auto it = j.find("authenticate"); it != j.end()) {
          auto _ = ctx.at("authenticate");
          s.authentications = config::oneOrList<SignInOutcome>(*it, ctx, [&](const nlohmann::json& v) {
            return static_cast<SignInOutcome>(
                config::enumValue(engine::enumInfo<SignInOutcome>(), v, ctx, "authentication outcome"));
          });
        }
        if (auto it = j.find("serverAuthCode"); it != j.end()) {
          auto _ = ctx.at("serverAuthCode");
          s.serverAuthCode = config::text(*it, ctx);
        }
      },
      {"signedIn", "authenticate", "serverAuthCode"});
}

}  // namespace korvel::devices
