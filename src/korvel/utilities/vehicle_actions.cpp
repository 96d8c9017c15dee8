/*
 * Drives wheel colliders, switches avatar parts between animated and physical behaviour, steps a
 * state machine back, and creates objects under a parent. WheelPlayerControl gathers its inputs,
 * lets the pure function wheelDrive work out the torques and writes them to a wheel that it looks
 * up once and holds weakly. The two creation actions differ in their source, the world or a named
 * spawn pool, and share placeUnder for the final pose. What a failure does varies: some actions
 * finish after logging, others keep the state active.
 */
#include "korvel/utilities/vehicle_actions.hpp"

#include <nlohmann/json.hpp>

#include "korvel/devices/pools/spawn_pools.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/physics/physics.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

using engine::GameObject;

// ---- WheelPlayerControl ----

WheelDrive wheelDrive(float motorTorque, float brakeTorque, float magnitude, bool pricel, bool stand, bool move,
                      bool slowGround, bool pingNet) {
  // Turns the inputs into torques without touching the world. With magnitude 0.8, motor torque 100
  // and aiming on, the power is 0.5, the effective factor 0.4 and the motor torque 40.
  WheelDrive d;
  if (move && !pingNet) {
    float power = 1;
    // Aiming and not standing do not add up: either one or both give one half.
    if (pricel || !stand) power = 0.5f;
    // Replaces the factor above instead of multiplying it, so aiming on slow ground gives 0.4 and
    // not 0.2.
    if (slowGround) power = 0.4f;
    d.effective = magnitude * power;
    d.motorTorque = motorTorque * d.effective;
    // The brake is either fully off or fully on. Up to the threshold it is applied even though the
    // small motor torque is still set, so a released stick stops the vehicle.
    d.brakeTorque = static_cast<double>(magnitude) > 0.1 ? 0.0f : brakeTorque;
  } else {
    // When driving is not allowed or the network lags, the input is ignored and the full brake
    // holds the wheel.
    d.effective = 0;
    d.motorTorque = 0;
    d.brakeTorque = brakeTorque;
  }
  return d;
}

void WheelPlayerControl::parameters(fsm::ParamBuilder<WheelPlayerControl>& p) {
  using S = WheelPlayerControl;
  p.param("gameObject", &S::gameObject).tooltip("The object whose wheel collider is driven");
  p.param("motorTorque", &S::motorTorque).tooltip("Full motor torque");
  p.param("brakeTorque", &S::brakeTorque).tooltip("Brake torque when braking");
  p.param("steerAngle", &S::steerAngle).tooltip("Steering angle, applied every step");
  p.param("magnitude", &S::magnitude).tooltip("Input strength (0 is no input)");
  p.param("pricel", &S::pricel).tooltip("Aiming: halves the power");
  p.param("stand", &S::stand).tooltip("The vehicle stands on its wheels; when false the power is halved");
  p.param("remote", &S::remote).tooltip("Not read");
  p.param("move", &S::move).tooltip("Driving is allowed");
  p.param("slowGround", &S::slowGround).tooltip("Slow terrain: power factor 0.4");
  p.param("pingNet", &S::pingNet).tooltip("Network lag: no drive");
  p.param("animaSpeed", &S::animaSpeed).variableOnly().tooltip("Receives the effective power factor");
  p.param("everyFrame", &S::everyFrame).tooltip("Drive again in every physics step");
}

void WheelPlayerControl::onEnter() {
  // The object is resolved on the first entry alone. Later entries reuse the wheel found then, so
  // changing gameObject afterwards does not redirect this action.
  if (!firstRun_) {
    firstRun_ = true;
    if (auto* go = resolve(gameObject))
      if (auto* w = go->getComponent<physics::WheelCollider>()) wheel_ = w->weak_from_this();
  }
  missingReported_ = false;
  // Without a wheel there is nothing to drive: the state stays, as an every-frame drive state
  // does, instead of moving on as if driving were done.
  if (drive() && !everyFrame) finish();
}

// Applies one step of driving and tells onEnter whether there was a wheel, since a missing one
// must not count as finished.
bool WheelPlayerControl::drive() {
  // The lock holds the collider in memory for the rest of the call; the alive() test below is
  // still needed, because a pointer that locks does not prove that the object is still in use.
  auto keep = wheel_.lock();
  auto* w = dynamic_cast<physics::WheelCollider*>(keep.get());
  if (!w || !w->alive()) {
    // Said once per entry rather than on every physics step.
    if (!missingReported_) actionError("The object has no wheel collider to drive");
    missingReported_ = true;
    return false;
  }
  auto d = wheelDrive(motorTorque.value(), brakeTorque.value(), magnitude.value(), pricel.value(), stand.value(),
                      move.value(), slowGround.value(), pingNet.value());
  effective_ = d.effective;
  lastMotorTorque_ = d.motorTorque;
  w->motorTorque = d.motorTorque;
  w->brakeTorque = d.brakeTorque;
  // Gets the power factor and not the torque, so an animation can follow it whatever the motor's
  // strength.
  animaSpeed = d.effective;
  // Steering is applied even when the drive is cut, so the wheels still turn while the vehicle is
  // braked.
  w->steerAngle = steerAngle.value();
  return true;
}

// ---- FloatCompareWheelBrake ----

void FloatCompareWheelBrake::parameters(fsm::ParamBuilder<FloatCompareWheelBrake>& p) {
  using S = FloatCompareWheelBrake;
  p.param("float1", &S::float1).tooltip("The speed (or input) to test");
  p.param("brakeForce", &S::brakeForce).tooltip("The brake force below 0.05");
  p.param("result", &S::result).variableOnly().tooltip("Receives the brake force, or 0");
  p.param("everyFrame", &S::everyFrame).tooltip("Compute again in every frame");
}

// ---- AvatarDeadPhysics ----

void AvatarDeadPhysics::parameters(fsm::ParamBuilder<AvatarDeadPhysics>& p) {
  using S = AvatarDeadPhysics;
  p.param("live", &S::live).tooltip("True: the parts are kinematic triggers on layer 11; false: they fall under physics on layer 2");
  p.param("colliders", &S::colliders).tooltip("The body parts' colliders (the objects carrying them)");
  p.param("rigibodyes", &S::rigibodyes).tooltip("The body parts' rigid bodies, in the same order");
  p.param("gobjects", &S::gobjects).tooltip("The body parts' objects, in the same order");
}

void AvatarDeadPhysics::onEnter() {
  // The colliders list sets the number of parts; surplus entries in the other two lists are
  // ignored.
  const std::size_t n = colliders.size();
  // The three lists belong together entry by entry: a short one would switch half an avatar.
  if (rigibodyes.size() < n || gobjects.size() < n) {
    actionError("rigibodyes and gobjects need as many entries as colliders (" + std::to_string(n) + ")");
    finish();
    return;
  }
  // Read once, so all parts are switched to the same condition.
  const bool alive = live.value();
  for (std::size_t i = 0; i < n; ++i) {
    // An empty or destroyed entry is skipped by itself, and the remaining parts are still
    // switched. Every collider on the object changes, not just the first.
    if (auto go = colliders[i].lock(); go && go->alive())
      for (auto* c : go->getComponents<physics::Collider>()) c->isTrigger = alive;
    // A kinematic body ignores forces and gravity; clearing the flag is what lets the part fall.
    if (auto go = rigibodyes[i].lock(); go && go->alive())
      if (auto* rb = go->getComponent<physics::Rigidbody>()) rb->isKinematic = alive;
    if (auto go = gobjects[i].lock(); go && go->alive()) go->layer = alive ? 11 : 2;
  }
  finish();
}

// ---- AvatarNotReady ----

void AvatarNotReady::parameters(fsm::ParamBuilder<AvatarNotReady>& p) {
  p.param("boolVariable", &AvatarNotReady::boolVariable).tooltip("False: go back to the previous state");
}

// Sends the machine back while the variable is false. On the machine's first state there is
// nothing to return to, so the action just finishes.
void AvatarNotReady::onEnter() {
  auto& machine = fsm();
  if (!boolVariable.value() && machine.previousState()) {
    // The name is read before the switch, while previousState() still refers to the state being
    // returned to.
    machine.log("Goto Previous State: " + machine.previousState()->name);  // the machine's own log, not the engine's
    machine.switchToPreviousState();
  }
  finish();
}

// ---- copies under a parent ----

namespace {
// Gives a new object a neutral pose: at the parent's origin, unrotated and with scale 1, whatever
// the template had. Without a parent the same values place it at the world's origin.
void placeUnder(GameObject& made, GameObject* parent) {
  if (parent) made.setParent(parent, true);
  auto& t = made.transform();
  // Set after the parent, because local values are relative to it and re-parenting may change
  // them.
  t.localPosition = {};
  t.localRotation = {};
  t.localScale = {1, 1, 1};
}
}  // namespace

void CreateObjectParent::parameters(fsm::ParamBuilder<CreateObjectParent>& p) {
  p.param("gameObject", &CreateObjectParent::gameObject).tooltip("The template to copy");
  p.param("parent", &CreateObjectParent::parent).tooltip("The copy's parent");
  p.param("storeObject", &CreateObjectParent::storeObject).variableOnly().tooltip("Receives the copy");
}

void CreateObjectParent::onEnter() {
  auto* templ = gameObject.get();
  if (!templ) return;  // nothing to copy: the state stays active
  auto& made = world().instantiate(*templ);
  placeUnder(made, parent.get());
  // Stored once the copy has its parent and pose, so a reader of the variable does not meet it
  // half placed.
  storeObject.set(&made);
  finish();
}

void CreateObjectParentPool::parameters(fsm::ParamBuilder<CreateObjectParentPool>& p) {
  p.param("gameObject", &CreateObjectParentPool::gameObject).tooltip("The template to spawn");
  p.param("poolName", &CreateObjectParentPool::poolName).tooltip("The spawn pool's name");
  p.param("parent", &CreateObjectParentPool::parent).tooltip("The spawned object's parent");
  p.param("storeObject", &CreateObjectParentPool::storeObject).variableOnly().tooltip("Receives the spawned object");
}

// Three things can stop it: no template, no pool of that name, or a pool that returns no object.
// In each case storeObject keeps its old value and the state stays active; only the missing pool
// is logged here.
void CreateObjectParentPool::onEnter() {
  auto* templ = gameObject.get();
  if (!templ) return;
  auto* pool = devices::SpawnPools::of(world()).find(poolName.value());
  if (!pool) {
    actionError("There is no spawn pool named '" + poolName.value() + "'");
    return;
  }
  // The template's world pose is just what the spawn call needs; placeUnder overwrites it right
  // after.
  auto* made = pool->Spawn(*templ, templ->transform().position(), templ->transform().rotation());
  if (!made) return;
  placeUnder(*made, parent.get());
  storeObject.set(made);
  finish();
}

// ---- GetCapsuleColliderProperty ----

void GetCapsuleColliderProperty::parameters(fsm::ParamBuilder<GetCapsuleColliderProperty>& p) {
  using S = GetCapsuleColliderProperty;
  p.param("component", &S::component).tooltip("The capsule collider (the object carrying it)");
  p.param("trigger", &S::trigger).variableOnly().tooltip("Receives its trigger flag");
  p.param("radius", &S::radius).variableOnly().tooltip("Receives its radius");
  p.param("heigh", &S::heigh).variableOnly().tooltip("Receives its height");
  p.param("center", &S::center).variableOnly().tooltip("Receives its centre");
}

// Copies the collider's values once, so later changes to the collider do not reach the variables.
void GetCapsuleColliderProperty::onEnter() {
  auto go = component.lock();
  auto* capsule = go && go->alive() ? go->getComponent<physics::CapsuleCollider>() : nullptr;
  // Covers a lost object, a destroyed one and one without a capsule alike. The four variables keep
  // their earlier values, and the action still finishes, so the log is the one sign that they are
  // stale.
  if (!capsule) {
    actionError("No capsule collider to read");
    finish();
    return;
  }
  trigger = capsule->isTrigger;
  radius = capsule->radius;
  heigh = capsule->height;
  center = capsule->center;
  finish();
}

void registerVehicleActions(fsm::Catalogue& c) {
  c.actions.add<WheelPlayerControl>("utilities");
  c.actions.add<FloatCompareWheelBrake>("utilities");
  c.actions.add<AvatarDeadPhysics>("utilities");
  c.actions.add<AvatarNotReady>("utilities");
  c.actions.add<CreateObjectParent>("utilities");
  c.actions.add<CreateObjectParentPool>("utilities");
  c.actions.add<GetCapsuleColliderProperty>("utilities");
  c.actions.add<MatDetector>("utilities");
}

}  // namespace korvel::utilities
