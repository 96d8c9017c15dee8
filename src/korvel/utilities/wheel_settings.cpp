/*
 * Copies state-machine values onto a wheel collider and leaves alone what is None. Entry finds the
 * collider and keeps a weak reference to it; write then does the copying, both on entry and on
 * later updates. Plain settings are assigned directly, while the suspension spring and the
 * friction curves are read, changed as a copy and put back.
 */
#include "korvel/utilities/wheel_settings.hpp"

#include "korvel/engine/game_object.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

void FsmWheelFrictionCurveClass::parameters(fsm::ParamBuilder<FsmWheelFrictionCurveClass>& p) {
  p.param("extremumSlip", &FsmWheelFrictionCurveClass::extremumSlip).tooltip("Slip at the curve's extremum point");
  p.param("extremumValue", &FsmWheelFrictionCurveClass::extremumValue).tooltip("Force at the extremum point");
  p.param("asymptoteSlip", &FsmWheelFrictionCurveClass::asymptoteSlip).tooltip("Slip at the curve's asymptote point");
  p.param("asymptoteValue", &FsmWheelFrictionCurveClass::asymptoteValue).tooltip("Force at the asymptote point");
  p.param("stiffness", &FsmWheelFrictionCurveClass::stiffness).tooltip("Multiplier of the whole curve");
}

// Works on its own copy, so the caller must assign the result for the change to count. If the
// wheel's curve has extremumSlip 0.4 and stiffness 1, and here just stiffness is set, to 2, the
// result has 0.4 and 2.
physics::WheelFrictionCurve FsmWheelFrictionCurveClass::applyTo(physics::WheelFrictionCurve curve) const {
  if (!extremumValue.isNone()) curve.extremumValue = extremumValue.value();
  if (!extremumSlip.isNone()) curve.extremumSlip = extremumSlip.value();
  if (!asymptoteValue.isNone()) curve.asymptoteValue = asymptoteValue.value();
  if (!asymptoteSlip.isNone()) curve.asymptoteSlip = asymptoteSlip.value();
  if (!stiffness.isNone()) curve.stiffness = stiffness.value();
  return curve;
}

void SetWheelColliderProperties::parameters(fsm::ParamBuilder<SetWheelColliderProperties>& p) {
  using S = SetWheelColliderProperties;
  p.param("gameObject", &S::gameObject).tooltip("The object that carries the wheel collider");
  p.param("mass", &S::mass).tooltip("Wheel mass");
  p.param("radius", &S::radius).tooltip("Wheel radius");
  p.param("distance", &S::distance).tooltip("Suspension distance (travel length)");
  p.param("spring", &S::spring).tooltip("Suspension spring strength");
  p.param("damper", &S::damper).tooltip("Suspension damper strength");
  p.param("targetPosition", &S::targetPosition).tooltip("Rest position along the suspension travel");
  p.param("forwardFriction", &S::forwardFriction).tooltip("Forward (rolling direction) friction curve");
  p.param("sidewaysFriction", &S::sidewaysFriction).tooltip("Sideways friction curve");
  p.param("everyFrame", &S::everyFrame).tooltip("Write the settings again in every frame");
}

void SetWheelColliderProperties::onEnter() {
  // Cleared first, so that entering again with an owner that has no wheel can't write to the wheel
  // of the previous entry.
  _wc.reset();
  if (auto* go = resolve(gameObject))
    if (auto* wc = go->getComponent<physics::WheelCollider>()) _wc = wc->weak_from_this();
  write();
  // Without everyFrame the action ends after the first write, even if no wheel was found. With it,
  // the action stays open for onUpdate, and a wheel added after entry isn't picked up until the
  // next entry.
  if (!everyFrame) finish();
}

void SetWheelColliderProperties::write() {
  // The reference is to a plain engine object, hence the cast, which also turns an empty reference
  // into null. An object can still be in memory after it was destroyed, so alive is checked as
  // well.
  auto* wc = dynamic_cast<physics::WheelCollider*>(_wc.lock().get());
  if (!wc || !wc->alive()) return;
  if (!mass.isNone()) wc->mass = mass.value();
  if (!radius.isNone()) wc->radius = radius.value();
  if (!distance.isNone()) wc->suspensionDistance = distance.value();
  // The spring is written as a whole, so it starts from the wheel's present one: with spring given
  // and damper None, the damper stays as it was. When all three are None nothing is written.
  if (!spring.isNone() || !damper.isNone() || !targetPosition.isNone()) {
    auto s = wc->suspensionSpring;
    if (!spring.isNone()) s.spring = spring.value();
    if (!damper.isNone()) s.damper = damper.value();
    if (!targetPosition.isNone()) s.targetPosition = targetPosition.value();
    wc->suspensionSpring = s;
  }
  // Both curves are written back whole, even when nothing in them changed.
  wc->forwardFriction = forwardFriction.applyTo(wc->forwardFriction);
  wc->sidewaysFriction = sidewaysFriction.applyTo(wc->sidewaysFriction);
}

void registerWheelSettings(fsm::Catalogue& c) { c.actions.add<SetWheelColliderProperties>("utilities"); }

}  // namespace korvel::utilities
