/*
 * Declares state-machine actions that work on entry, in the fixed step or through a doWork called
 * by their base. Their inputs are public fsm values, so a machine can bind or replace them between
 * runs. The driving rule stands apart in wheelDrive, which takes its inputs as plain arguments and
 * hands both torques and the power factor back in a WheelDrive, so it can be worked out with
 * neither a wheel nor a state machine.
 */
#pragma once
// The game's driving and avatar rules: driving a wheel from input and state flags, the brake
// rule, a dead avatar's physics, copies and pool draws under a parent, and reading a capsule
// collider.

#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/fsm/action.hpp"

namespace korvel::utilities {

class WheelPlayerControl final : public fsm::Action {
 public:
  // Asks for the fixed-step phase, since the driving is done in onFixedUpdate.
  WheelPlayerControl() { phases = kFixedUpdate; }

  fsm::FsmOwner gameObject;
  fsm::FsmFloat motorTorque{fsm::none};
  // Starts with a real value, where the torque, angle and flags around it start as none.
  fsm::FsmFloat brakeTorque{500000.0f};
  fsm::FsmFloat steerAngle{fsm::none};
  fsm::FsmFloat magnitude{fsm::none};
  fsm::FsmBool pricel{fsm::none};
  fsm::FsmBool stand{fsm::none};
  fsm::FsmBool remote{fsm::none};
  fsm::FsmBool move{fsm::none};
  fsm::FsmBool slowGround{fsm::none};
  fsm::FsmBool pingNet{fsm::none};
  fsm::FsmFloat animaSpeed{fsm::none};
  bool everyFrame = false;

  static void parameters(fsm::ParamBuilder<WheelPlayerControl>& p);
  void onEnter() override;
  // The result of drive is dropped, so a fixed step that finds no wheel doesn't end the action
  // from here.
  void onFixedUpdate() override { drive(); }

 private:
  bool drive();  // false when there is no wheel to drive
  // A weak reference, so the action doesn't keep the wheel alive. It has to be locked before use
  // and may come back empty.
  std::weak_ptr<engine::Object> wheel_;
  bool firstRun_ = false;
  bool missingReported_ = false;
  float lastMotorTorque_ = 0;
  float effective_ = 0;
};

class FloatCompareWheelBrake final : public fsm::EveryFrameAction {
 public:
  fsm::FsmFloat float1{0.0f};
  fsm::FsmFloat brakeForce{0.0f};
  fsm::FsmFloat result{0.0f};

  static void parameters(fsm::ParamBuilder<FloatCompareWheelBrake>& p);

 protected:
  // The result is written on both branches, so a brake set earlier is released once float1 reaches
  // the threshold. With brakeForce 300, an input of 0.04 gives 300 and 0.05 gives 0. The sign is
  // kept, so -3 also gives 300.
  void doWork() override { result = static_cast<double>(float1.value()) < 0.05 ? brakeForce.value() : 0.0f; }
};

class AvatarDeadPhysics final : public fsm::Action {
 public:
  fsm::FsmBool live;
  std::vector<engine::GameObjectRef> colliders;
  std::vector<engine::GameObjectRef> rigibodyes;
  std::vector<engine::GameObjectRef> gobjects;

  static void parameters(fsm::ParamBuilder<AvatarDeadPhysics>& p);
  void onEnter() override;
};

class AvatarNotReady final : public fsm::Action {
 public:
  fsm::FsmBool boolVariable;

  static void parameters(fsm::ParamBuilder<AvatarNotReady>& p);
  void onEnter() override;
};

class CreateObjectParent final : public fsm::Action {
 public:
  fsm::FsmGameObject gameObject{fsm::none};
  fsm::FsmGameObject parent{fsm::none};
  fsm::FsmGameObject storeObject{fsm::none};

  static void parameters(fsm::ParamBuilder<CreateObjectParent>& p);
  void onEnter() override;
};

class CreateObjectParentPool final : public fsm::Action {
 public:
  fsm::FsmGameObject gameObject{fsm::none};
  fsm::FsmString poolName{fsm::none};
  fsm::FsmGameObject parent{fsm::none};
  fsm::FsmGameObject storeObject{fsm::none};

  static void parameters(fsm::ParamBuilder<CreateObjectParentPool>& p);
  void onEnter() override;
};

class GetCapsuleColliderProperty final : public fsm::Action {
 public:
  engine::GameObjectRef component;
  fsm::FsmBool trigger{fsm::none};
  fsm::FsmFloat radius{fsm::none};
  fsm::FsmFloat heigh{fsm::none};
  fsm::FsmVector3 center{fsm::none};

  static void parameters(fsm::ParamBuilder<GetCapsuleColliderProperty>& p);
  void onEnter() override;
};

// Takes no parameters and finishes on entry, so it has no later step to run.
class MatDetector final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<MatDetector>&) {}
  void onEnter() override { finish(); }
};

// The wheel's drive for one step, by the game's rule.
struct WheelDrive {
  float motorTorque = 0;
  float brakeTorque = 0;
  float effective = 0;  // the power factor the animation follows
};
// Neither remote nor steerAngle is passed in, so those two inputs of WheelPlayerControl can't
// change the torques worked out here.
WheelDrive wheelDrive(float motorTorque, float brakeTorque, float magnitude, bool pricel, bool stand, bool move,
                      bool slowGround, bool pingNet);

void registerVehicleActions(fsm::Catalogue& c);

}  // namespace korvel::utilities
