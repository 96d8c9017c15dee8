#pragma once
// The engine's physics, on Bullet: colliders (box, sphere, capsule, mesh) with the trigger flag
// and their object's layer, rigid bodies, trigger enter / stay / exit messages, an oriented-box
// overlap query, ray casts, and wheel colliders that drive a vehicle body.
//
// Components only describe; the World's PhysicsWorld (a System) builds the Bullet objects from
// them and runs one simulation step per fixed step, after the scripts' fixed updates. Changing
// a component's fields takes effect at the next step. One thread, fixed steps, objects in
// creation order: the same inputs give the same run, bit for bit.
//
// Trigger messages are sent by name to the components of both objects (and of their rigid
// bodies' objects): "OnTriggerEnter", "OnTriggerStay" (every step while they overlap) and
// "OnTriggerExit", with the other collider as the argument.

#include <memory>
#include <optional>
#include <vector>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/mesh/geometry.hpp"
#include "korvel/mesh/mesh.hpp"

namespace korvel::physics {

using engine::Quaternion;
using engine::Vector3;

class Rigidbody;
class PhysicsWorld;

// What a collider's shape is, in its object's local frame (before the object's scale).
struct ShapeDesc {
  enum class Kind { Box, Sphere, Capsule, Mesh } kind = Kind::Box;
  Vector3 center{};
  Vector3 size{1, 1, 1};  // box
  float radius = 0.5f;    // sphere, capsule
  float height = 2;       // capsule, end to end
  int direction = 1;      // capsule axis: 0 x, 1 y, 2 z
  std::shared_ptr<const mesh::Mesh> mesh;  // mesh
  bool convex = false;
  friend bool operator==(const ShapeDesc&, const ShapeDesc&) = default;
};

class Collider : public engine::Component {
 public:
  bool isTrigger = false;
  Vector3 center{};

  virtual ShapeDesc shape() const = 0;
  // The rigid body that moves this collider: the nearest enabled one on the object or above it.
  Rigidbody* attachedRigidbody() const;
  // The collider's box in world space (after the last step).
  mesh::Bounds bounds() const;

  void onEnable() override;
  void onDisable() override;
};

class BoxCollider final : public Collider {
 public:
  Vector3 size{1, 1, 1};
  ShapeDesc shape() const override;
  static void describe(engine::ComponentBuilder<BoxCollider>& b);
};

class SphereCollider final : public Collider {
 public:
  float radius = 0.5f;
  ShapeDesc shape() const override;
  static void describe(engine::ComponentBuilder<SphereCollider>& b);
};

class CapsuleCollider final : public Collider {
 public:
  float radius = 0.5f;
  float height = 2;
  int direction = 1;
  ShapeDesc shape() const override;
  static void describe(engine::ComponentBuilder<CapsuleCollider>& b);
};

// The shape of the object's MeshFilter mesh (or `sharedMesh` when set by a script); concave
// unless `convex`, and a concave mesh on a moving body is treated as its convex hull.
class MeshCollider final : public Collider {
 public:
  bool convex = false;
  std::shared_ptr<const mesh::Mesh> sharedMesh;
  ShapeDesc shape() const override;
  static void describe(engine::ComponentBuilder<MeshCollider>& b);
};

// Axes a rigid body may not move along or turn about, in world axes.
struct RigidbodyConstraints {
  bool freezePosition[3] = {false, false, false};
  bool freezeRotation[3] = {false, false, false};
  friend bool operator==(const RigidbodyConstraints&, const RigidbodyConstraints&) = default;
  // The names documents use: FreezePositionX … FreezeRotationZ, FreezePosition, FreezeRotation,
  // FreezeAll, None.
  std::vector<std::string> names() const;
  bool add(std::string_view name);
};

class Rigidbody final : public engine::Component {
 public:
  float mass = 1;
  float drag = 0;
  float angularDrag = 0.05f;
  bool useGravity = true;
  bool isKinematic = false;
  Vector3 centerOfMass{};  // local
  RigidbodyConstraints constraints;
  // Read back after every step; a script or document that sets them sets the body's motion.
  Vector3 velocity{};
  Vector3 angularVelocity{};  // radians per second

  float speed() const { return velocity.magnitude(); }
  void onEnable() override;
  void onDisable() override;
  static void describe(engine::ComponentBuilder<Rigidbody>& b);
};

// The suspension spring of a wheel: spring and damper strength, and the rest position along
// the travel (0 fully extended, 1 fully compressed).
struct JointSpring {
  float spring = 35000;
  float damper = 4500;
  float targetPosition = 0.5f;
  friend bool operator==(const JointSpring&, const JointSpring&) = default;
};

// Tyre force against slip (in metres per second): rising from 0 to the extremum, then easing
// to the asymptote and flat beyond it; the whole curve times `stiffness`. The force is this
// factor times the wheel's load.
struct WheelFrictionCurve {
  float extremumSlip = 0.4f;
  float extremumValue = 1;
  float asymptoteSlip = 0.8f;
  float asymptoteValue = 0.5f;
  float stiffness = 1;
  friend bool operator==(const WheelFrictionCurve&, const WheelFrictionCurve&) = default;
  float evaluate(float slip) const;  // slip taken by size
};

// A wheel under a rigid body: a ray-cast suspension from `center` down along the object's up
// over `suspensionDistance` plus `radius`, carrying the body at the spring's target position,
// with slip-based tyre forces along and across the wheel (turned by `steerAngle` degrees
// about its up), and motor and brake torques on the wheel's spin.
class WheelCollider final : public engine::Component {
 public:
  Vector3 center{};
  float mass = 20;
  float radius = 0.5f;
  float wheelDampingRate = 0.25f;
  float suspensionDistance = 0.3f;
  float forceAppPointDistance = 0;
  JointSpring suspensionSpring{};
  WheelFrictionCurve forwardFriction{};
  WheelFrictionCurve sidewaysFriction{0.2f, 1, 0.5f, 0.75f, 1};
  float motorTorque = 0;
  float brakeTorque = 0;
  float steerAngle = 0;

  Rigidbody* attachedRigidbody() const;
  bool isGrounded() const { return grounded_; }
  float rpm() const;
  float angularVelocity() const { return spin_; }  // radians per second
  float compression() const { return travel_; }   // metres along the travel

  void onEnable() override;
  void onDisable() override;
  static void describe(engine::ComponentBuilder<WheelCollider>& b);

 private:
  friend class PhysicsWorld;
  float spin_ = 0;
  float travel_ = 0;
  bool grounded_ = false;
};

struct RaycastHit {
  Vector3 point{};
  Vector3 normal{};
  float distance = 0;
  Collider* collider = nullptr;
};

class PhysicsWorld final : public engine::System {
 public:
  explicit PhysicsWorld(engine::World& world);
  ~PhysicsWorld() override;
  static PhysicsWorld& of(engine::World& world) { return world.state<PhysicsWorld>(); }

  Vector3 gravity{0, -9.81f, 0};

  // Every collider overlapping the oriented box, on a layer in `layerMask` (bit n = layer n),
  // each once, in the order the colliders were enabled. Triggers count.
  std::vector<Collider*> overlapBox(const Vector3& center, const Vector3& halfExtents, const Quaternion& orientation,
                                    int layerMask = -1);
  // The nearest solid (non-trigger) collider along the ray, skipping those of `ignore`.
  std::optional<RaycastHit> raycast(const Vector3& origin, const Vector3& direction, float maxDistance,
                                    const Rigidbody* ignore = nullptr, int layerMask = -1);

  void afterFixedUpdate() override;

  // Engine-internal: the components register while enabled.
  void add(Collider& c);
  void remove(Collider& c);
  void add(Rigidbody& r);
  void remove(Rigidbody& r);
  void add(WheelCollider& w);
  void remove(WheelCollider& w);
  mesh::Bounds boundsOf(const Collider& c);

 private:
  struct Impl;
  void stepWheels(float dt);
  engine::World& world_;
  std::unique_ptr<Impl> impl_;
};

void registerPhysicsTypes(engine::TypeRegistry& types);

}  // namespace korvel::physics

namespace korvel::engine {
template <>
struct Reflect<physics::RigidbodyConstraints> {
  static std::string kind() { return "string array"; }
  static Value get(const physics::RigidbodyConstraints& v);
  static bool set(physics::RigidbodyConstraints& v, const Value& x);
  static void load(physics::RigidbodyConstraints& v, const nlohmann::json& j, LoadContext& ctx);
};
// Written in documents as {"spring": …, "damper": …, "targetPosition": …}; scripts see the
// three numbers as a float array in that order.
template <>
struct Reflect<physics::JointSpring> {
  static std::string kind() { return "JointSpring"; }
  static Value get(const physics::JointSpring& v);
  static bool set(physics::JointSpring& v, const Value& x);
  static void load(physics::JointSpring& v, const nlohmann::json& j, LoadContext& ctx);
};
// {"extremumSlip": …, "extremumValue": …, "asymptoteSlip": …, "asymptoteValue": …,
// "stiffness": …}; scripts see the five numbers in that order.
template <>
struct Reflect<physics::WheelFrictionCurve> {
  static std::string kind() { return "WheelFrictionCurve"; }
  static Value get(const physics::WheelFrictionCurve& v);
  static bool set(physics::WheelFrictionCurve& v, const Value& x);
  static void load(physics::WheelFrictionCurve& v, const nlohmann::json& j, LoadContext& ctx);
};
}  // namespace korvel::engine
