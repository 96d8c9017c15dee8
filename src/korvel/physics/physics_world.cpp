// The World's physics on Bullet. The components are the truth: before each step the Bullet
// objects are rebuilt when a component's shape, body settings or attachment changed, and
// poses and velocities that scripts set are pushed in; after the step the moving bodies'
// poses and velocities are written back to their objects and components.

#include <btBulletDynamicsCommon.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "korvel/physics/physics.hpp"

namespace korvel::physics {

namespace {

btVector3 bt(const Vector3& v) { return {v.x, v.y, v.z}; }
Vector3 from(const btVector3& v) { return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())}; }
btQuaternion bt(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
Quaternion from(const btQuaternion& q) {
  return {static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()), static_cast<float>(q.w())};
}
Vector3 mul(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vector3 absv(const Vector3& v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// Layers run from 0 to 31; an object on any other number is on no layer a mask names.
bool inMask(int mask, int layer) { return layer >= 0 && layer < 32 && ((static_cast<unsigned>(mask) >> layer) & 1u); }

// Collision groups: solid bodies meet everything; static and trigger objects meet only what moves.
enum : int { kDynamic = 1, kStatic = 2, kKinematic = 4, kStaticTrigger = 8, kAll = -1 };

// ---- the exact overlap of a box with a collider's shape ----
// Bullet's general contact test loses thin colliders kilometres across (and large triangles),
// so the query box meets every kind of shape here, by separating axes in double precision,
// touching included.

struct D3 {
  double x = 0, y = 0, z = 0;
  D3 operator+(const D3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  D3 operator-(const D3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  D3 operator*(double k) const { return {x * k, y * k, z * k}; }
};
D3 d3(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

struct Obb {
  D3 center;
  D3 axis[3];  // unit
  double half[3];
};
Obb obbOf(const btTransform& t, const btVector3& half) {
  Obb b;
  b.center = d3(t.getOrigin());
  for (int i = 0; i < 3; ++i) {
    b.axis[i] = d3(t.getBasis().getColumn(i));
    const double len = std::sqrt(dot(b.axis[i], b.axis[i]));
    if (len > 0) b.axis[i] = b.axis[i] * (1 / len);
    b.half[i] = std::fabs(static_cast<double>(half[i]));
  }
  return b;
}
// The same box in the frame `t` places a shape in.
Obb inFrame(const Obb& b, const btTransform& t) {
  const D3 origin = d3(t.getOrigin());
  D3 rows[3];
  for (int k = 0; k < 3; ++k) rows[k] = d3(t.getBasis().getColumn(k));
  auto local = [&](const D3& v) { return D3{dot(v, rows[0]), dot(v, rows[1]), dot(v, rows[2])}; };
  Obb out = b;
  out.center = local(b.center - origin);
  for (int i = 0; i < 3; ++i) out.axis[i] = local(b.axis[i]);
  return out;
}

// Whether `axis` separates the box from the points (a convex set's corners); parallel edges
// give a null axis, which the face normals stand in for.
template <class Points>
bool separates(const Obb& box, const D3& axis, const Points& points) {
  if (dot(axis, axis) < 1e-24) return false;
  const double c = dot(box.center, axis);
  double r = 0;
  for (int i = 0; i < 3; ++i) r += box.half[i] * std::fabs(dot(box.axis[i], axis));
  double lo = INFINITY, hi = -INFINITY;
  for (const D3& p : points) {
    const double d = dot(p, axis);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return hi < c - r || lo > c + r;
}

// The box against a convex polytope given by its corners, face normals and edge directions.
template <class Points>
bool polytopeMeets(const Obb& box, const Points& points, const std::vector<D3>& normals, const std::vector<D3>& edges) {
  for (const D3& a : box.axis)
    if (separates(box, a, points)) return false;
  for (const D3& n : normals)
    if (separates(box, n, points)) return false;
  for (const D3& a : box.axis)
    for (const D3& e : edges)
      if (separates(box, cross(a, e), points)) return false;
  return true;
}

bool boxesMeet(const Obb& query, const Obb& other) {
  std::array<D3, 8> corners;
  for (int k = 0; k < 8; ++k) {
    D3 p = other.center;
    for (int i = 0; i < 3; ++i) p = p + other.axis[i] * ((k >> i & 1) ? other.half[i] : -other.half[i]);
    corners[static_cast<std::size_t>(k)] = p;
  }
  const std::vector<D3> axes(other.axis, other.axis + 3);
  return polytopeMeets(query, corners, axes, axes);
}

bool triangleMeets(const Obb& box, const std::array<D3, 3>& t) {
  const std::vector<D3> edges{t[1] - t[0], t[2] - t[1], t[0] - t[2]};
  return polytopeMeets(box, t, {cross(edges[0], edges[1])}, edges);
}

// Squared distance from a point to the box (0 inside).
double distance2(const Obb& box, const D3& p) {
  const D3 d = p - box.center;
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double q = dot(d, box.axis[i]);
    const double out = q > box.half[i] ? q - box.half[i] : q < -box.half[i] ? -box.half[i] - q : 0;
    sum += out * out;
  }
  return sum;
}

// The distance from a segment's points to a box is convex along the segment: a ternary search
// finds its least value to the precision of a double.
double distance2(const Obb& box, const D3& from, const D3& to) {
  const D3 along = to - from;
  auto at = [&](double t) { return distance2(box, from + along * t); };
  double lo = 0, hi = 1;
  for (int i = 0; i < 200 && hi - lo > 1e-17; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (at(m1) <= at(m2)) hi = m2;
    else lo = m1;
  }
  return std::min({at(0), at(1), at((lo + hi) / 2)});
}

}  // namespace

// A convex mesh's hull as the separating axes need it, made on the first query that meets it.
struct ExactHull {
  std::vector<D3> points, normals, edges;
  explicit ExactHull(const btConvexHullShape& shape) {
    btConvexHullComputer hull;
    hull.compute(&shape.getUnscaledPoints()->x(), sizeof(btVector3), shape.getNumPoints(), 0, 0);
    for (int i = 0; i < hull.vertices.size(); ++i) points.push_back(d3(hull.vertices[i]));
    for (int f = 0; f < hull.faces.size(); ++f) {
      // Newell's normal: sound for any planar polygon.
      D3 n;
      const auto* first = &hull.edges[hull.faces[f]];
      const auto* e = first;
      do {
        const D3 a = points[static_cast<std::size_t>(e->getSourceVertex())];
        const D3 b = points[static_cast<std::size_t>(e->getTargetVertex())];
        n = n + cross(a, b);
        e = e->getNextEdgeOfFace();
      } while (e != first);
      normals.push_back(n);
    }
    for (int i = 0; i < hull.edges.size(); ++i) {
      const auto& e = hull.edges[i];
      if (e.getSourceVertex() < e.getTargetVertex())
        edges.push_back(points[static_cast<std::size_t>(e.getTargetVertex())] - points[static_cast<std::size_t>(e.getSourceVertex())]);
    }
  }
};


struct PhysicsWorld::Impl {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld dynamics{&dispatcher, &broadphase, &solver, &config};

  struct Body;

  // What a collider was built from; a difference means a rebuild.
  struct ColliderKey {
    ShapeDesc shape;
    bool trigger = false;
    int layer = 0;
    Vector3 scale{};
    Rigidbody* body = nullptr;
    friend bool operator==(const ColliderKey&, const ColliderKey&) = default;
  };
  struct BodyKey {
    float mass, drag, angularDrag;
    bool useGravity, isKinematic;
    Vector3 centerOfMass;
    RigidbodyConstraints constraints;
    Vector3 scale;
    friend bool operator==(const BodyKey&, const BodyKey&) = default;
  };

  struct ColliderEntry {
    Collider* collider = nullptr;
    long long id = 0;
    ColliderKey key{};
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btTriangleMesh> triangles;  // a concave mesh's storage
    std::unique_ptr<ExactHull> hull;            // a convex mesh's, for overlap queries
    std::unique_ptr<btCollisionObject> object;  // static colliders and triggers: their own object
    Body* body = nullptr;                       // solid colliders of a body: a child of its compound
    int childIndex = -1;
    Vector3 lastPosition{};
    Quaternion lastRotation{};
  };
  struct Body {
    Rigidbody* rigidbody = nullptr;
    long long id = 0;
    BodyKey key{};
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btRigidBody> body;
    std::vector<ColliderEntry*> children;
    Vector3 lastPosition{}, lastVelocity{}, lastAngularVelocity{};
    Quaternion lastRotation{};
    int wheels = 0;  // grounded or not, in this step
  };

  std::vector<std::unique_ptr<ColliderEntry>> colliders;  // in the order they were enabled
  std::vector<std::unique_ptr<Body>> bodies;
  std::vector<WheelCollider*> wheels;
  long long nextId = 1;
  bool dirty = true;

  // Trigger pairs that overlapped at the last step, and at this one: (trigger id, other id),
  // sorted. Kept between steps so that a steady step allocates nothing.
  using Pairs = std::vector<std::pair<long long, long long>>;
  Pairs overlapping, current;
  std::vector<std::pair<WheelCollider*, Body*>> activeWheels;
  static bool has(const Pairs& p, std::pair<long long, long long> x) { return std::binary_search(p.begin(), p.end(), x); }

  Impl() { dynamics.setGravity({0, -9.81f, 0}); }
  ~Impl() { teardown(); }

  ColliderEntry* entryOf(const Collider* c) {
    for (auto& e : colliders)
      if (e->collider == c) return e.get();
    return nullptr;
  }
  ColliderEntry* entryById(long long id) {
    for (auto& e : colliders)
      if (e->id == id) return e.get();
    return nullptr;
  }
  Body* bodyOf(const Rigidbody* r) {
    for (auto& b : bodies)
      if (b->rigidbody == r) return b.get();
    return nullptr;
  }

  static ColliderKey keyOf(const Collider& c) {
    return {c.shape(), c.isTrigger, c.gameObject().layer, c.transform().lossyScale(), c.attachedRigidbody()};
  }
  static BodyKey keyOf(const Rigidbody& r) {
    return {r.mass, r.drag, r.angularDrag, r.useGravity, r.isKinematic, r.centerOfMass, r.constraints,
            r.transform().lossyScale()};
  }

  bool changed() {
    if (dirty) return true;
    for (auto& e : colliders)
      if (!(keyOf(*e->collider) == e->key)) return true;
    for (auto& b : bodies)
      if (!(keyOf(*b->rigidbody) == b->key)) return true;
    return false;
  }

  void teardown() {
    for (auto& e : colliders) {
      if (e->object) dynamics.removeCollisionObject(e->object.get());
      e->object.reset();
      e->shape.reset();
      e->triangles.reset();
      e->hull.reset();
      e->body = nullptr;
      e->childIndex = -1;
    }
    for (auto& b : bodies) {
      if (b->body) dynamics.removeRigidBody(b->body.get());
      b->body.reset();
      b->compound.reset();
      b->children.clear();
    }
    ownObjects.clear();
  }

  std::map<const btCollisionObject*, ColliderEntry*> ownObjects;  // own objects -> entry

  static std::unique_ptr<btCollisionShape> makeShape(ColliderEntry& e, bool onMovingBody) {
    const ShapeDesc& d = e.key.shape;
    const Vector3 s = absv(e.key.scale);
    switch (d.kind) {
      case ShapeDesc::Kind::Box: {
        const Vector3 half = mul(absv(d.size), s) * 0.5f;
        auto box = std::make_unique<btBoxShape>(btVector3(std::max(half.x, 1e-4f), std::max(half.y, 1e-4f),
                                                          std::max(half.z, 1e-4f)));
        // The margin lies inside the box; thin walls need a thinner one.
        const float smallest = std::min({half.x, half.y, half.z});
        box->setMargin(std::clamp(smallest * 0.2f, 1e-4f, 0.04f));
        return box;
      }
      case ShapeDesc::Kind::Sphere:
        return std::make_unique<btSphereShape>(std::max(1e-4f, std::fabs(d.radius) * std::max({s.x, s.y, s.z})));
      case ShapeDesc::Kind::Capsule: {
        const float axisScale = d.direction == 0 ? s.x : d.direction == 1 ? s.y : s.z;
        const float across = d.direction == 0 ? std::max(s.y, s.z) : d.direction == 1 ? std::max(s.x, s.z) : std::max(s.x, s.y);
        const float r = std::max(1e-4f, std::fabs(d.radius) * across);
        const float cylinder = std::max(0.0f, std::fabs(d.height) * axisScale - 2 * r);
        if (d.direction == 0) return std::make_unique<btCapsuleShapeX>(r, cylinder);
        if (d.direction == 2) return std::make_unique<btCapsuleShapeZ>(r, cylinder);
        return std::make_unique<btCapsuleShape>(r, cylinder);
      }
      case ShapeDesc::Kind::Mesh: {
        if (!d.mesh || d.mesh->vertices.empty()) return nullptr;
        if (d.convex || onMovingBody) {
          auto hull = std::make_unique<btConvexHullShape>();
          for (auto& v : d.mesh->vertices) hull->addPoint(bt(mul(v, e.key.scale)), false);
          hull->recalcLocalAabb();
          return hull;
        }
        const auto tris = d.mesh->allTriangles();
        if (tris.empty()) return nullptr;
        e.triangles = std::make_unique<btTriangleMesh>();
        const auto& vs = d.mesh->vertices;
        for (std::size_t i = 0; i + 2 < tris.size(); i += 3)
          e.triangles->addTriangle(bt(mul(vs[static_cast<std::size_t>(tris[i])], e.key.scale)),
                                   bt(mul(vs[static_cast<std::size_t>(tris[i + 1])], e.key.scale)),
                                   bt(mul(vs[static_cast<std::size_t>(tris[i + 2])], e.key.scale)), false);
        return std::make_unique<btBvhTriangleMeshShape>(e.triangles.get(), true);
      }
    }
    return nullptr;
  }

  // The world frame of a collider's shape: its object's placement, then its centre.
  static btTransform shapeFrame(const Collider& c, const ShapeDesc& d, const Vector3& scale) {
    const auto& t = c.transform();
    btTransform object(bt(t.rotation()), bt(t.position()));
    btTransform offset(btQuaternion::getIdentity(), bt(mul(d.center, scale)));
    return object * offset;
  }
  static btTransform bodyFrame(const Rigidbody& r) {
    const auto& t = r.transform();
    btTransform object(bt(t.rotation()), bt(t.position()));
    btTransform com(btQuaternion::getIdentity(), bt(mul(r.centerOfMass, t.lossyScale())));
    return object * com;
  }

  void rebuild() {
    teardown();
    for (auto& b : bodies) {
      b->key = keyOf(*b->rigidbody);
      b->compound = std::make_unique<btCompoundShape>();
    }
    // Solid colliders of a body become children of its compound; the others get objects of
    // their own, triggers on a body following it.
    for (auto& e : colliders) {
      e->key = keyOf(*e->collider);
      Body* body = e->key.body ? bodyOf(e->key.body) : nullptr;
      const bool child = body && !e->key.trigger;
      e->shape = makeShape(*e, body != nullptr && !body->key.isKinematic);
      if (!e->shape) continue;
      const btTransform frame = shapeFrame(*e->collider, e->key.shape, e->key.scale);
      if (child) {
        e->body = body;
        e->childIndex = body->compound->getNumChildShapes();
        body->compound->addChildShape(bodyFrame(*body->rigidbody).inverse() * frame, e->shape.get());
        body->children.push_back(e.get());
      }
    }
    for (auto& b : bodies) {
      const auto& r = *b->rigidbody;
      const bool kinematic = r.isKinematic;
      const btScalar mass = kinematic ? 0 : std::max(r.mass, 1e-7f);
      btVector3 inertia(0, 0, 0);
      if (!kinematic) {
        if (b->compound->getNumChildShapes() > 0) b->compound->calculateLocalInertia(mass, inertia);
        else inertia = btVector3(1, 1, 1) * (0.1f * mass);  // a body with no shape still turns
      }
      btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, b->compound.get(), inertia);
      info.m_startWorldTransform = bodyFrame(r);
      info.m_linearDamping = std::clamp(r.drag / (1 + r.drag), 0.0f, 1.0f);
      info.m_angularDamping = std::clamp(r.angularDrag / (1 + r.angularDrag), 0.0f, 1.0f);
      b->body = std::make_unique<btRigidBody>(info);
      b->body->setActivationState(DISABLE_DEACTIVATION);
      if (kinematic) b->body->setCollisionFlags(b->body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      if (!r.useGravity) b->body->setFlags(b->body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
      btVector3 linear(1, 1, 1), angular(1, 1, 1);
      for (int i = 0; i < 3; ++i) {
        if (r.constraints.freezePosition[i]) linear[i] = 0;
        if (r.constraints.freezeRotation[i]) angular[i] = 0;
      }
      b->body->setLinearFactor(linear);
      b->body->setAngularFactor(angular);
      b->body->setUserPointer(b.get());
      dynamics.addRigidBody(b->body.get(), kinematic ? kKinematic : kDynamic,
                            kinematic ? (kDynamic | kStatic | kKinematic | kStaticTrigger) : kAll);
      if (!r.useGravity) b->body->setGravity({0, 0, 0});
      if (!kinematic) {
        b->body->setLinearVelocity(bt(r.velocity));
        b->body->setAngularVelocity(bt(r.angularVelocity));
      }
      remember(*b);
    }
    for (auto& e : colliders) {
      if (!e->shape || e->body) continue;
      Body* follows = e->key.body ? bodyOf(e->key.body) : nullptr;
      e->object = std::make_unique<btCollisionObject>();
      e->object->setCollisionShape(e->shape.get());
      e->object->setWorldTransform(shapeFrame(*e->collider, e->key.shape, e->key.scale));
      e->object->setActivationState(DISABLE_DEACTIVATION);
      int flags = e->object->getCollisionFlags();
      if (e->key.trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
      flags |= follows ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT;
      e->object->setCollisionFlags(flags);
      int group, mask;
      if (follows) group = kKinematic, mask = kDynamic | kStatic | kKinematic | kStaticTrigger;
      else if (e->key.trigger) group = kStaticTrigger, mask = kDynamic | kKinematic;
      else group = kStatic, mask = kDynamic | kKinematic;
      dynamics.addCollisionObject(e->object.get(), group, mask);
      if (follows) {
        // A body's own triggers do not see the body.
        e->object->setIgnoreCollisionCheck(follows->body.get(), true);
        follows->body->setIgnoreCollisionCheck(e->object.get(), true);
      }
      e->lastPosition = e->collider->transform().position();
      e->lastRotation = e->collider->transform().rotation();
      ownObjects[e->object.get()] = e.get();
    }
    // Triggers on one body do not see each other either.
    for (auto& a : colliders)
      for (auto& b : colliders)
        if (a != b && a->object && b->object && a->key.body && a->key.body == b->key.body)
          a->object->setIgnoreCollisionCheck(b->object.get(), true);
    dirty = false;
  }

  static void remember(Body& b) {
    const auto& t = b.rigidbody->transform();
    b.lastPosition = t.position();
    b.lastRotation = t.rotation();
    b.lastVelocity = b.rigidbody->velocity;
    b.lastAngularVelocity = b.rigidbody->angularVelocity;
  }

  // Pushes what scripts changed since the last step into Bullet.
  void syncIn() {
    for (auto& b : bodies) {
      if (!b->body) continue;
      auto& r = *b->rigidbody;
      const auto& t = r.transform();
      const bool moved = t.position() != b->lastPosition || t.rotation() != b->lastRotation;
      if (r.isKinematic || moved) {
        const btTransform frame = bodyFrame(r);
        b->body->setWorldTransform(frame);
        b->body->setInterpolationWorldTransform(frame);
        dynamics.updateSingleAabb(b->body.get());
      }
      if (!r.isKinematic) {
        if (r.velocity != b->lastVelocity) b->body->setLinearVelocity(bt(r.velocity));
        if (r.angularVelocity != b->lastAngularVelocity) b->body->setAngularVelocity(bt(r.angularVelocity));
      }
      remember(*b);
    }
    for (auto& e : colliders) {
      if (!e->object) continue;
      const auto& t = e->collider->transform();
      const auto p = t.position();
      const auto q = t.rotation();
      if (p == e->lastPosition && q == e->lastRotation) continue;
      e->object->setWorldTransform(shapeFrame(*e->collider, e->key.shape, e->key.scale));
      dynamics.updateSingleAabb(e->object.get());
      e->lastPosition = p;
      e->lastRotation = q;
    }
  }

  // Writes the moving bodies' poses and velocities back.
  void syncOut() {
    for (auto& b : bodies) {
      if (!b->body || b->rigidbody->isKinematic) continue;
      auto& r = *b->rigidbody;
      const btTransform frame = b->body->getWorldTransform();
      btTransform com(btQuaternion::getIdentity(), bt(mul(r.centerOfMass, r.transform().lossyScale())));
      const btTransform object = frame * com.inverse();
      r.transform().setRotation(from(object.getRotation()));
      r.transform().setPosition(from(object.getOrigin()));
      r.velocity = from(b->body->getLinearVelocity());
      r.angularVelocity = from(b->body->getAngularVelocity());
      remember(*b);
    }
  }

  // The collider a collision object (and child shape index) stands for.
  ColliderEntry* entryFor(const btCollisionObject* o, int index) {
    if (auto it = ownObjects.find(o); it != ownObjects.end()) return it->second;
    auto* b = static_cast<Body*>(o->getUserPointer());
    if (!b) return nullptr;
    for (auto* c : b->children)
      if (c->childIndex == index) return c;
    return b->children.empty() ? nullptr : b->children.front();
  }
};

PhysicsWorld::PhysicsWorld(engine::World& world) : world_(world), impl_(std::make_unique<Impl>()) {}
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::add(Collider& c) {
  if (impl_->entryOf(&c)) return;
  auto e = std::make_unique<Impl::ColliderEntry>();
  e->collider = &c;
  e->id = impl_->nextId++;
  impl_->colliders.push_back(std::move(e));
  impl_->dirty = true;
}

void PhysicsWorld::remove(Collider& c) {
  auto& list = impl_->colliders;
  auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e->collider == &c; });
  if (it == list.end()) return;
  impl_->teardown();  // Bullet objects refer to the entry's shape
  list.erase(it);
  impl_->dirty = true;
}

void PhysicsWorld::add(Rigidbody& r) {
  if (impl_->bodyOf(&r)) return;
  auto b = std::make_unique<Impl::Body>();
  b->rigidbody = &r;
  b->id = impl_->nextId++;
  impl_->bodies.push_back(std::move(b));
  impl_->dirty = true;
}

void PhysicsWorld::remove(Rigidbody& r) {
  auto& list = impl_->bodies;
  auto it = std::find_if(list.begin(), list.end(), [&](auto& b) { return b->rigidbody == &r; });
  if (it == list.end()) return;
  impl_->teardown();
  list.erase(it);
  impl_->dirty = true;
}

void PhysicsWorld::add(WheelCollider& w) {
  if (std::find(impl_->wheels.begin(), impl_->wheels.end(), &w) == impl_->wheels.end()) impl_->wheels.push_back(&w);
}

void PhysicsWorld::remove(WheelCollider& w) { std::erase(impl_->wheels, &w); }

mesh::Bounds PhysicsWorld::boundsOf(const Collider& c) {
  if (impl_->changed()) impl_->rebuild();
  impl_->syncIn();
  auto* e = impl_->entryOf(&c);
  if (!e || !e->shape) return {c.transform().position(), {}};
  btVector3 lo, hi;
  if (e->object) {
    e->shape->getAabb(e->object->getWorldTransform(), lo, hi);
  } else {
    const btTransform world = e->body->body->getWorldTransform() * e->body->compound->getChildTransform(e->childIndex);
    e->shape->getAabb(world, lo, hi);
  }
  return mesh::Bounds::fromMinMax(from(lo), from(hi));
}

std::vector<Collider*> PhysicsWorld::overlapBox(const Vector3& center, const Vector3& halfExtents,
                                                const Quaternion& orientation, int layerMask) {
  if (impl_->changed()) impl_->rebuild();
  impl_->syncIn();
  btBoxShape box(bt(absv(halfExtents)));
  box.setMargin(0);
  const btTransform frame(bt(orientation), bt(center));
  std::map<long long, Collider*> found;  // by id: in the order the colliders were enabled

  // The candidates the broadphase finds, each tested exactly.
  const Obb query = obbOf(frame, bt(absv(halfExtents)));
  struct Candidates : btBroadphaseAabbCallback {
    std::vector<const btCollisionObject*> objects;
    bool process(const btBroadphaseProxy* proxy) override {
      objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
      return true;
    }
  } candidates;
  btVector3 lo, hi;
  box.getAabb(frame, lo, hi);
  impl_->dynamics.getBroadphase()->aabbTest(lo, hi, candidates);
  auto meets = [&](Impl::ColliderEntry& e, const btTransform& t) {
    const btCollisionShape& shape = *e.shape;
    switch (shape.getShapeType()) {
      case BOX_SHAPE_PROXYTYPE:
        return boxesMeet(query, obbOf(t, static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin()));
      case SPHERE_SHAPE_PROXYTYPE: {
        const double r = static_cast<const btSphereShape&>(shape).getRadius();
        return distance2(query, d3(t.getOrigin())) <= r * r;
      }
      case CAPSULE_SHAPE_PROXYTYPE: {
        const auto& capsule = static_cast<const btCapsuleShape&>(shape);
        const double r = capsule.getRadius();
        const D3 axis = d3(t.getBasis().getColumn(capsule.getUpAxis()));
        const double len = std::sqrt(dot(axis, axis));
        const D3 half = len > 0 ? axis * (capsule.getHalfHeight() / len) : D3{};
        const D3 c = d3(t.getOrigin());
        return distance2(query, c - half, c + half) <= r * r;
      }
      case CONVEX_HULL_SHAPE_PROXYTYPE: {
        if (!e.hull) e.hull = std::make_unique<ExactHull>(static_cast<const btConvexHullShape&>(shape));
        return polytopeMeets(inFrame(query, t), e.hull->points, e.hull->normals, e.hull->edges);
      }
      case TRIANGLE_MESH_SHAPE_PROXYTYPE: {
        // The triangles near the box (its bounds in the mesh's frame, a little wider than the
        // tree's float bounds need), each tested exactly.
        const Obb local = inFrame(query, t);
        btVector3 lo, hi;
        for (int k = 0; k < 3; ++k) {
          double reach = 0;
          for (int i = 0; i < 3; ++i) reach += local.half[i] * std::fabs(k == 0 ? local.axis[i].x : k == 1 ? local.axis[i].y : local.axis[i].z);
          const double c = k == 0 ? local.center.x : k == 1 ? local.center.y : local.center.z;
          const double slack = 1e-4 + 1e-6 * (std::fabs(c) + reach);
          lo[k] = static_cast<btScalar>(c - reach - slack);
          hi[k] = static_cast<btScalar>(c + reach + slack);
        }
        struct Each : btTriangleCallback {
          const Obb* box = nullptr;
          bool hit = false;
          void processTriangle(btVector3* tri, int, int) override {
            if (!hit) hit = triangleMeets(*box, {d3(tri[0]), d3(tri[1]), d3(tri[2])});
          }
        } each;
        each.box = &local;
        static_cast<const btConcaveShape&>(shape).processAllTriangles(&each, lo, hi);
        return each.hit;
      }
      default: return false;  // no collider makes another kind
    }
  };
  for (const auto* o : candidates.objects) {
    auto test = [&](Impl::ColliderEntry& e, const btTransform& t) {
      if (e.shape && inMask(layerMask, e.key.layer) && meets(e, t)) found[e.id] = e.collider;
    };
    if (auto it = impl_->ownObjects.find(o); it != impl_->ownObjects.end()) {
      test(*it->second, o->getWorldTransform());
    } else if (auto* b = static_cast<const Impl::Body*>(o->getUserPointer()); b && b->body.get() == o) {
      for (auto* c : b->children) test(*c, o->getWorldTransform() * b->compound->getChildTransform(c->childIndex));
    }
  }
  std::vector<Collider*> out;
  out.reserve(found.size());
  for (auto& [id, c] : found) out.push_back(c);
  return out;
}

std::optional<RaycastHit> PhysicsWorld::raycast(const Vector3& origin, const Vector3& direction, float maxDistance,
                                                const Rigidbody* ignore, int layerMask) {
  if (impl_->changed()) impl_->rebuild();
  const Vector3 dir = mesh::normalized(direction);
  if (dir == Vector3{} || !(maxDistance > 0)) return std::nullopt;
  const btVector3 from3 = bt(origin), to3 = bt(origin + dir * maxDistance);
  struct Closest : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
    Impl* impl;
    const Rigidbody* ignore;
    int mask;
    int childIndex = -1;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) return false;
      if (auto* b = static_cast<const Impl::Body*>(o->getUserPointer()); b && b->rigidbody == ignore) return false;
      return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorld) override {
      auto* e = impl->entryFor(r.m_collisionObject, r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1);
      if (e && !inMask(mask, e->key.layer)) return m_closestHitFraction;
      childIndex = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      return ClosestRayResultCallback::addSingleResult(r, normalInWorld);
    }
  } cb(from3, to3);
  cb.impl = impl_.get();
  cb.ignore = ignore;
  cb.mask = layerMask;
  impl_->dynamics.rayTest(from3, to3, cb);
  if (!cb.hasHit()) return std::nullopt;
  RaycastHit hit;
  hit.point = from(cb.m_hitPointWorld);
  hit.normal = mesh::normalized(from(cb.m_hitNormalWorld));
  hit.distance = static_cast<float>(cb.m_closestHitFraction) * maxDistance;
  if (auto* e = impl_->entryFor(cb.m_collisionObject, cb.childIndex)) hit.collider = e->collider;
  return hit;
}

void PhysicsWorld::stepWheels(float dt) {
  // Wheels per body, so that each carries its share of the body's weight.
  auto& wheels = impl_->activeWheels;
  wheels.clear();
  for (auto& b : impl_->bodies) b->wheels = 0;
  for (auto* w : impl_->wheels) {
    auto* r = w->attachedRigidbody();
    auto* b = r ? impl_->bodyOf(r) : nullptr;
    if (!b || !b->body || r->isKinematic) {
      w->grounded_ = false;
      continue;
    }
    ++b->wheels;
    wheels.emplace_back(w, b);
  }
  const float g = gravity.magnitude();
  for (auto [w, b] : wheels) {
    btRigidBody& body = *b->body;
    const float bodyMass = std::max(b->rigidbody->mass, 1e-7f);
    const float share = bodyMass / static_cast<float>(b->wheels);
    const auto& t = w->transform();
    const Quaternion rot = t.rotation();
    const Vector3 up = rot.rotate({0, 1, 0});
    const Vector3 top = t.transformPoint(w->center);
    const float radius = std::max(w->radius, 1e-3f);
    const float travelMax = std::max(w->suspensionDistance, 0.0f);
    const float inertia = std::max(0.5f * std::max(w->mass, 1e-3f) * radius * radius, 1e-6f);

    // Spin from the motor, then the brake (which can hold the wheel still), then damping.
    float spin = w->spin_ + w->motorTorque / inertia * dt;
    const float brakeStep = std::fabs(w->brakeTorque) / inertia * dt;
    const bool held = brakeStep > 0 && std::fabs(spin) <= brakeStep;
    if (held) spin = 0;
    else if (brakeStep > 0) spin -= std::copysign(brakeStep, spin);
    spin -= spin * std::min(1.0f, std::max(w->wheelDampingRate, 0.0f) / inertia * dt);

    auto hit = raycast(top, -up, travelMax + radius, b->rigidbody);
    w->grounded_ = hit.has_value();
    if (!hit) {
      w->travel_ = 0;
      w->spin_ = spin;
      continue;
    }
    const float travel = std::clamp(travelMax + radius - hit->distance, 0.0f, travelMax);
    w->travel_ = travel;
    const btVector3 com = body.getCenterOfMassPosition();
    const Vector3 contact = hit->point;
    const btVector3 rel = bt(contact) - com;
    const Vector3 v = from(body.getVelocityInLocalPoint(rel));

    // The suspension carries the wheel's share of the weight at the target position, and
    // springs and damps about it; it only ever pushes.
    const float target = std::clamp(w->suspensionSpring.targetPosition, 0.0f, 1.0f) * travelMax;
    const float compressionSpeed = -v.dot(up);
    const float load = std::max(0.0f, share * g + w->suspensionSpring.spring * (travel - target) +
                                          w->suspensionSpring.damper * compressionSpeed);

    // Tyre frame on the ground: forward turned by the steer angle, sideways to the right.
    const Vector3 n = hit->normal;
    Vector3 forward = Quaternion::axisAngle(up, w->steerAngle).rotate(rot.rotate({0, 0, 1}));
    forward = mesh::normalized(forward - n * forward.dot(n));
    const Vector3 side = mesh::normalized(n.cross(forward));
    const float vLong = v.dot(forward), vLat = v.dot(side);

    // Along the wheel: the force that would end the slip this step, limited by the curve. A
    // held wheel passes it all to the body; a turning one shares it with its own spin.
    const float slip = spin * radius - vLong;
    const float effective = held ? share : 1.0f / (radius * radius / inertia + 1.0f / share);
    const float fLongMax = w->forwardFriction.evaluate(slip) * load;
    // Each wheel corrects half of what it sees per step: the wheels of one body share the work,
    // and correcting it all would rock the body about its centre.
    constexpr float kGain = 0.5f;
    const float fLong = std::clamp(kGain * slip * effective / dt, -fLongMax, fLongMax);
    if (!held) spin -= fLong * radius / inertia * dt;
    // Across: the force that would stop the sliding, limited by the sideways curve.
    const float fLatMax = w->sidewaysFriction.evaluate(vLat) * load;
    const float fLat = std::clamp(-kGain * vLat * share / dt, -fLatMax, fLatMax);
    w->spin_ = spin;

    const Vector3 force = up * load + forward * fLong + side * fLat;
    const btVector3 at = bt(contact + up * w->forceAppPointDistance) - com;
    body.applyForce(bt(force), at);
  }
}

void PhysicsWorld::afterFixedUpdate() {
  const float dt = world_.time.fixedDeltaTime;
  if (impl_->changed()) impl_->rebuild();
  impl_->dynamics.setGravity(bt(gravity));
  for (auto& b : impl_->bodies)
    if (b->body && !b->rigidbody->useGravity) b->body->setGravity({0, 0, 0});
  impl_->syncIn();
  stepWheels(dt);
  impl_->dynamics.stepSimulation(dt, 0);  // exactly one step of dt
  impl_->syncOut();

  // Trigger overlaps of this step, in a stable order.
  auto& now = impl_->current;
  now.clear();
  auto& d = impl_->dispatcher;
  for (int i = 0; i < d.getNumManifolds(); ++i) {
    auto* m = d.getManifoldByIndexInternal(i);
    for (int p = 0; p < m->getNumContacts(); ++p) {
      const auto& cp = m->getContactPoint(p);
      if (cp.getDistance() > 0) continue;
      auto* a = impl_->entryFor(m->getBody0(), cp.m_index0);
      auto* b = impl_->entryFor(m->getBody1(), cp.m_index1);
      if (!a || !b || a == b || !(a->key.trigger || b->key.trigger)) continue;
      if (a->key.trigger) now.emplace_back(a->id, b->id);
      if (b->key.trigger) now.emplace_back(b->id, a->id);
    }
  }
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  // Receivers may change the scene, and queries may rebuild the physics: work from copies.
  std::swap(impl_->overlapping, impl_->current);
  const Impl::Pairs& nowPairs = impl_->overlapping;
  const Impl::Pairs& previous = impl_->current;

  // Messages go by name to both objects, and to the objects of their bodies. A receiver may
  // enable, disable or destroy colliders: each is looked up again before it is told.
  auto tell = [&](long long to, long long about, const char* message) {
    auto* self = impl_->entryById(to);
    auto* other = impl_->entryById(about);
    if (!self || !other) return;
    auto keepOther = other->collider->shared_from_this();
    auto& go = self->collider->gameObject();
    auto keep = go.sharedFromThis();
    const engine::Value arg = engine::ObjectRef(keepOther);
    go.sendMessage(message, arg);
    if (auto* r = self->collider->attachedRigidbody(); r && &r->gameObject() != &go && r->gameObject().alive())
      r->gameObject().sendMessage(message, arg);
  };
  for (auto& [trigger, other] : nowPairs) {
    const char* message = Impl::has(previous, {trigger, other}) ? "OnTriggerStay" : "OnTriggerEnter";
    tell(trigger, other, message);
    // The other side hears it too, unless it is a trigger that hears the pair on its own.
    if (!Impl::has(nowPairs, {other, trigger})) tell(other, trigger, message);
  }
  for (auto& [trigger, other] : previous) {
    if (Impl::has(nowPairs, {trigger, other})) continue;
    tell(trigger, other, "OnTriggerExit");
    if (!Impl::has(previous, {other, trigger})) tell(other, trigger, "OnTriggerExit");
  }
}

}  // namespace korvel::physics
