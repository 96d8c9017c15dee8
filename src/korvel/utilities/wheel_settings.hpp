#pragma once
// SetWheelColliderProperties: writes a vehicle wheel's settings (mass, radius, suspension and
// the two tyre friction curves) from state-machine values. A value left None keeps the
// wheel's own.

#include "korvel/fsm/action.hpp"
#include "korvel/physics/physics.hpp"

namespace korvel::utilities {

// One friction curve's five values; a parameter group, never run.
struct FsmWheelFrictionCurveClass {
  fsm::FsmFloat extremumSlip{fsm::none};
  fsm::FsmFloat extremumValue{fsm::none};
  fsm::FsmFloat asymptoteSlip{fsm::none};
  fsm::FsmFloat asymptoteValue{fsm::none};
  fsm::FsmFloat stiffness{fsm::none};

  static void parameters(fsm::ParamBuilder<FsmWheelFrictionCurveClass>& p);
  // The curve with every value that is not None replaced.
  physics::WheelFrictionCurve applyTo(physics::WheelFrictionCurve curve) const;
};

class SetWheelColliderProperties final : public fsm::Action {
 public:
  fsm::FsmOwner gameObject;
  fsm::FsmFloat mass{fsm::none};
  fsm::FsmFloat radius{fsm::none};
  fsm::FsmFloat distance{fsm::none};
  fsm::FsmFloat spring{fsm::none};
  fsm::FsmFloat damper{fsm::none};
  fsm::FsmFloat targetPosition{fsm::none};
  FsmWheelFrictionCurveClass forwardFriction;
  FsmWheelFrictionCurveClass sidewaysFriction;
  bool everyFrame = false;

  static void parameters(fsm::ParamBuilder<SetWheelColliderProperties>& p);
  void onEnter() override;
  void onUpdate() override { write(); }

 private:
  void write();
  // Looked up on entry only, and kept for the repeated writes.
  std::weak_ptr<engine::Object> _wc;
};

void registerWheelSettings(fsm::Catalogue& c);

}  // namespace korvel::utilities
