// The physics components: what documents and scripts see, and their registration with the
// World's PhysicsWorld while they are enabled.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvel/mesh/mesh_components.hpp"
#include "korvel/physics/physics.hpp"
#include "korvel/physics/registration.hpp"

namespace korvel::physics {

// ---- colliders ----

namespace {
// The nearest enabled body at or above `o`; read every step, so without allocating.
Rigidbody* bodyAbove(engine::GameObject* o) {
  // Starts at `o` itself and climbs. For a wheel under an arm whose body is disabled, under a car
  // with an enabled body, the arm is passed over and the car's body is returned; with no enabled
  // body up to the root the result is null.
  for (; o; o = o->parent())
    for (auto& c : o->components())
      if (auto* r = dynamic_cast<Rigidbody*>(c.get()); r && r->alive() && r->running()) return r;
  return nullptr;
}
}  // namespace

// Looked up on each call and not stored, so it follows reparenting and bodies being enabled or
// disabled.
Rigidbody* Collider::attachedRigidbody() const { return bodyAbove(&gameObject()); }

mesh::Bounds Collider::bounds() const { return PhysicsWorld::of(world()).boundsOf(*this); }

void Collider::onEnable() { PhysicsWorld::of(world()).add(*this); }
void Collider::onDisable() {
  // findState may give null, so disabling a collider does nothing when the World has no
  // PhysicsWorld.
  if (auto* p = world().findState<PhysicsWorld>()) p->remove(*this);
}

namespace {
// Sets what all the shapes share. Fields that a given kind does not fill keep the defaults of
// ShapeDesc.
ShapeDesc shapeAt(ShapeDesc::Kind kind, const Vector3& center) {
  ShapeDesc d;
  d.kind = kind;
  d.center = center;
  return d;
}
}  // namespace

ShapeDesc BoxCollider::shape() const {
  ShapeDesc d = shapeAt(ShapeDesc::Kind::Box, center);
  d.size = size;
  return d;
}

ShapeDesc SphereCollider::shape() const {
  ShapeDesc d = shapeAt(ShapeDesc::Kind::Sphere, center);
  d.radius = radius;
  return d;
}

ShapeDesc CapsuleCollider::shape() const {
  ShapeDesc d = shapeAt(ShapeDesc::Kind::Capsule, center);
  d.radius = radius;
  d.height = height;
  // Limits the axis index to the three axes: -1 becomes 0 and 5 becomes 2.
  d.direction = std::clamp(direction, 0, 2);
  return d;
}

ShapeDesc MeshCollider::shape() const {
  ShapeDesc d = shapeAt(ShapeDesc::Kind::Mesh, center);
  d.convex = convex;
  d.mesh = sharedMesh;
  // The collider's own mesh wins; only without one is the MeshFilter on the same object asked.
  // With neither, the description carries a null mesh, which its users must expect.
  if (!d.mesh)
    if (auto* f = gameObject().getComponent<mesh::MeshFilter>()) d.mesh = f->mesh;
  return d;
}

namespace {
template <class C>
void colliderFields(engine::ComponentBuilder<C>& b) {
  // For an inherited member, &C::isTrigger has the base class's pointer type. The cast makes it a
  // member of C, the type the builder is for.
  b.field("isTrigger", static_cast<bool C::*>(&C::isTrigger));
  b.field("center", static_cast<Vector3 C::*>(&C::center));
}
}  // namespace

void BoxCollider::describe(engine::ComponentBuilder<BoxCollider>& b) {
  colliderFields(b);
  b.field("size", &BoxCollider::size);
}

void SphereCollider::describe(engine::ComponentBuilder<SphereCollider>& b) {
  colliderFields(b);
  b.field("radius", &SphereCollider::radius);
}

void CapsuleCollider::describe(engine::ComponentBuilder<CapsuleCollider>& b) {
  colliderFields(b);
  b.field("radius", &CapsuleCollider::radius);
  b.field("height", &CapsuleCollider::height);
  b.field("direction", &CapsuleCollider::direction);
}

void MeshCollider::describe(engine::ComponentBuilder<MeshCollider>& b) {
  colliderFields(b);
  b.field("convex", &MeshCollider::convex);
}

// ---- rigid bodies ----

namespace {
constexpr const char* kAxes[3] = {"X", "Y", "Z"};
}

// Lists single axes only, positions before rotations and X, Y, Z within each. Group names are not
// given back: after add("FreezeAll") this returns six names, which add() accepts in turn.
std::vector<std::string> RigidbodyConstraints::names() const {
  std::vector<std::string> out;
  for (int i = 0; i < 3; ++i)
    if (freezePosition[i]) out.push_back(std::string("FreezePosition") + kAxes[i]);
  for (int i = 0; i < 3; ++i)
    if (freezeRotation[i]) out.push_back(std::string("FreezeRotation") + kAxes[i]);
  return out;
}

// Only ever sets flags, so calls add up and "None" does not clear earlier ones. An unknown name
// returns false and changes nothing.
bool RigidbodyConstraints::add(std::string_view name) {
  if (name == "None") return true;
  if (name == "FreezePosition" || name == "FreezeAll") std::fill(std::begin(freezePosition), std::end(freezePosition), true);
  // FreezeAll must pass both this test and the one above, so the return for the group names waits
  // until after the two of them.
  if (name == "FreezeRotation" || name == "FreezeAll") std::fill(std::begin(freezeRotation), std::end(freezeRotation), true);
  if (name == "FreezePosition" || name == "FreezeRotation" || name == "FreezeAll") return true;
  for (int i = 0; i < 3; ++i) {
    // The value of the assignment is true, so one statement sets the flag and reports success.
    if (name == std::string("FreezePosition") + kAxes[i]) return freezePosition[i] = true;
    if (name == std::string("FreezeRotation") + kAxes[i]) return freezeRotation[i] = true;
  }
  return false;
}

void Rigidbody::onEnable() { PhysicsWorld::of(world()).add(*this); }
void Rigidbody::onDisable() {
  if (auto* p = world().findState<PhysicsWorld>()) p->remove(*this);
}

void Rigidbody::describe(engine::ComponentBuilder<Rigidbody>& b) {
  b.field("mass", &Rigidbody::mass);
  b.field("drag", &Rigidbody::drag);
  b.field("angularDrag", &Rigidbody::angularDrag);
  b.field("useGravity", &Rigidbody::useGravity);
  b.field("isKinematic", &Rigidbody::isKinematic);
  b.field("centerOfMass", &Rigidbody::centerOfMass);
  b.field("constraints", &Rigidbody::constraints);
  b.field("velocity", &Rigidbody::velocity);
  b.field("angularVelocity", &Rigidbody::angularVelocity);
  // Given a getter and no setter, since it is computed from the body.
  b.property("speed", [](const Rigidbody& r) { return r.speed(); });
}

// ---- wheels ----

float WheelFrictionCurve::evaluate(float slip) const {
  // The sign of the slip is dropped, so the caller has to apply the direction of the force.
  const float s = std::fabs(slip);
  float v;
  // The strict comparisons also guard the divisions: an extremumSlip of 0 never enters the first
  // branch, and the second is entered only when asymptoteSlip exceeds extremumSlip. With the
  // points (0.4, 1) and (0.8, 0.5) and stiffness 1, a slip of 0.2 gives 1 * 0.5 * 1.5 = 0.75.
  if (s < extremumSlip) {
    const float t = s / extremumSlip;
    v = extremumValue * t * (2 - t);  // rises steeply, flat at the extremum
  } else if (s < asymptoteSlip) {
    const float t = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
    // A smoothstep, flat at both ends, so the curve meets its neighbours without a kink. With the
    // same points, a slip of 0.6 gives t = 0.5 and 1 - 0.5 * 0.5 = 0.75.
    v = extremumValue + (asymptoteValue - extremumValue) * t * t * (3 - 2 * t);
  } else {
    v = asymptoteValue;
  }
  return v * stiffness;
}

Rigidbody* WheelCollider::attachedRigidbody() const { return bodyAbove(&gameObject()); }

// Takes spin_ as radians per second: 2 pi, one turn a second, gives 60.
float WheelCollider::rpm() const { return spin_ * 60.0f / (2 * std::numbers::pi_v<float>); }

void WheelCollider::onEnable() { PhysicsWorld::of(world()).add(*this); }
void WheelCollider::onDisable() {
  if (auto* p = world().findState<PhysicsWorld>()) p->remove(*this);
}

void WheelCollider::describe(engine::ComponentBuilder<WheelCollider>& b) {
  b.field("center", &WheelCollider::center);
  b.field("mass", &WheelCollider::mass);
  b.field("radius", &WheelCollider::radius);
  b.field("wheelDampingRate", &WheelCollider::wheelDampingRate);
  b.field("suspensionDistance", &WheelCollider::suspensionDistance);
  b.field("forceAppPointDistance", &WheelCollider::forceAppPointDistance);
  b.field("suspensionSpring", &WheelCollider::suspensionSpring);
  b.field("forwardFriction", &WheelCollider::forwardFriction);
  b.field("sidewaysFriction", &WheelCollider::sidewaysFriction);
  b.field("motorTorque", &WheelCollider::motorTorque);
  b.field("brakeTorque", &WheelCollider::brakeTorque);
  b.field("steerAngle", &WheelCollider::steerAngle);
  b.property("isGrounded", [](const WheelCollider& w) { return w.isGrounded(); });
  b.property("rpm", [](const WheelCollider& w) { return w.rpm(); });
}

void registerPhysicsTypes(engine::TypeRegistry& types) {
  types.component<BoxCollider>();
  types.component<SphereCollider>();
  types.component<CapsuleCollider>();
  types.component<MeshCollider>();
  types.component<Rigidbody>();
  types.component<WheelCollider>();
}

}  // namespace korvel::physics

namespace korvel::engine {

namespace {
// A record of named numbers: a JSON object with some of `keys` (the others keep their value),
// or the numbers in order as an array.
template <std::size_t N>
void loadNumbers(float* const (&out)[N], const char* const (&keys)[N], const nlohmann::json& j, LoadContext& ctx,
                 const char* what) {
  // The code after each ctx.fail here counts on it not returning: the value is read, or out[i]
  // written, straight afterwards.
  auto number = [&](const nlohmann::json& v) {
    if (!v.is_number() || !std::isfinite(v.get<double>())) ctx.fail("expected a finite number");
    return v.get<float>();
  };
  // The array form must give all N numbers in the order of `keys`, while the object form may give
  // a few: {"damper": 5} changes the damper and leaves the rest of the spring.
  if (j.is_array()) {
    if (j.size() != N) ctx.fail(std::string("a ") + what + " is " + std::to_string(N) + " numbers");
    for (std::size_t i = 0; i < N; ++i) {
      auto _ = ctx.at(i);
      *out[i] = number(j[i]);
    }
    return;
  }
  if (!j.is_object()) ctx.fail(std::string("expected a ") + what);
  for (auto& [key, value] : j.items()) {
    auto _ = ctx.at(key);
    std::size_t i = 0;
    while (i < N && key != keys[i]) ++i;
    if (i == N) ctx.fail("unknown key '" + key + "' of a " + what);
    *out[i] = number(value);
  }
}

template <std::size_t N>
Value numbersValue(const float (&v)[N]) {
  ArrayValue a{VarType::Float, {}};
  for (float x : v) a.items.emplace_back(x);
  return a;
}

template <std::size_t N>
bool setNumbers(float* const (&out)[N], const Value& x) {
  auto* a = x.as<ArrayValue>();
  if (!a || a->items.size() != N) return false;
  // Converted into a buffer first, so that if the second of three elements fails the target keeps
  // all its old numbers.
  float tmp[N];
  for (std::size_t i = 0; i < N; ++i) {
    auto c = convert(a->items[i], VarType::Float);
    if (!c) return false;
    tmp[i] = *c->as<float>();
  }
  for (std::size_t i = 0; i < N; ++i) *out[i] = tmp[i];
  return true;
}

// The order must match the pointer arrays in the load functions below, which pair key i with
// out[i]; swapping two names would load numbers into the wrong fields.
constexpr const char* kSpringKeys[3] = {"spring", "damper", "targetPosition"};
constexpr const char* kCurveKeys[5] = {"extremumSlip", "extremumValue", "asymptoteSlip", "asymptoteValue", "stiffness"};
}  // namespace

Value Reflect<physics::RigidbodyConstraints>::get(const physics::RigidbodyConstraints& v) {
  ArrayValue a{VarType::String, {}};
  for (auto& n : v.names()) a.items.emplace_back(n);
  return a;
}
bool Reflect<physics::RigidbodyConstraints>::set(physics::RigidbodyConstraints& v, const Value& x) {
  auto* a = x.as<ArrayValue>();
  if (!a) return false;
  // Starts from no constraints and replaces the old set at the end, so an empty list clears it.
  // Setting FreezePositionX on a body that had FreezeRotationY leaves FreezePositionX alone. A bad
  // item returns false with `v` unchanged.
  physics::RigidbodyConstraints c;
  for (auto& item : a->items) {
    auto* s = item.as<std::string>();
    if (!s || !c.add(*s)) return false;
  }
  v = c;
  return true;
}
void Reflect<physics::RigidbodyConstraints>::load(physics::RigidbodyConstraints& v, const nlohmann::json& j,
                                                  LoadContext& ctx) {
  if (!j.is_array()) ctx.fail("expected a list of constraint names");
  physics::RigidbodyConstraints c;
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = ctx.at(i);
    if (!j[i].is_string() || !c.add(j[i].get<std::string>()))
      ctx.fail("a constraint is FreezePositionX, Y or Z, FreezeRotationX, Y or Z, FreezePosition, FreezeRotation, "
               "FreezeAll or None");
  }
  // Reached only when every name was accepted, so a failed load leaves the earlier constraints in
  // place.
  v = c;
}

Value Reflect<physics::JointSpring>::get(const physics::JointSpring& v) {
  // Same order as in set() below, so a value read here can be written back unchanged.
  const float n[3] = {v.spring, v.damper, v.targetPosition};
  return numbersValue(n);
}
bool Reflect<physics::JointSpring>::set(physics::JointSpring& v, const Value& x) {
  float* const out[3] = {&v.spring, &v.damper, &v.targetPosition};
  return setNumbers(out, x);
}
void Reflect<physics::JointSpring>::load(physics::JointSpring& v, const nlohmann::json& j, LoadContext& ctx) {
  float* const out[3] = {&v.spring, &v.damper, &v.targetPosition};
  loadNumbers(out, kSpringKeys, j, ctx, "suspension spring");
}

Value Reflect<physics::WheelFrictionCurve>::get(const physics::WheelFrictionCurve& v) {
  // These five must keep the order that set() uses, since the array carries no names.
  const float n[5] = {v.extremumSlip, v.extremumValue, v.asymptoteSlip, v.asymptoteValue, v.stiffness};
  return numbersValue(n);
}
bool Reflect<physics::WheelFrictionCurve>::set(physics::WheelFrictionCurve& v, const Value& x) {
  float* const out[5] = {&v.extremumSlip, &v.extremumValue, &v.asymptoteSlip, &v.asymptoteValue, &v.stiffness};
  return setNumbers(out, x);
}
void Reflect<physics::WheelFrictionCurve>::load(physics::WheelFrictionCurve& v, const nlohmann::json& j,
                                                LoadContext& ctx) {
  float* const out[5] = {&v.extremumSlip, &v.extremumValue, &v.asymptoteSlip, &v.asymptoteValue, &v.stiffness};
  loadNumbers(out, kCurveKeys, j, ctx, "friction curve");
}

}  // namespace korvel::engine
