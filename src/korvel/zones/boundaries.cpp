/*
 * Turns line segments into box walls and moves segment lists in and out of documents and scripts.
 * GenerateColliders takes a wall's size, offset, rotation and position from the Segment helpers.
 * Connect and Translate change the segment data alone, so walls already built stay where they are
 * until GenerateColliders runs again. The Reflect functions at the end build a new list and move
 * it into place as their last step.
 */
#include "korvel/zones/boundaries.hpp"

#include <nlohmann/json.hpp>

#include "korvel/engine/world.hpp"
#include "korvel/mesh/geometry.hpp"
#include "korvel/physics/physics.hpp"

namespace korvel::zones {

Vector3 Segment::Midpoint() const { return (start + end) * 0.5f; }

// The length goes on x, the height on y and the depth on z: from (0,0,0) to (4,0,0) with height 2
// and depth 1 gives (4,2,1). GenerateColliders turns the wall to suit this choice of axes.
Vector3 Segment::GetSize(float height, float depth) const { return {Vector3::distance(start, end), height, depth}; }

// An offset in the wall's own space. Half the height puts the box's bottom on the segment's line,
// and the anchor picks the side the depth lies on: with height 2 and depth 1, Left gives (0,1,0.5)
// and the box covers z from 0 to 1.
Vector3 Segment::GetCenter(float height, float depth, DepthAnchorTypes depthAnchor) const {
  switch (depthAnchor) {
    case DepthAnchorTypes::Middle: return {0, height / 2, 0};
    case DepthAnchorTypes::Left: return {0, height / 2, depth / 2};
    case DepthAnchorTypes::Right: return {0, height / 2, -depth / 2};
  }
  return {};
}

Quaternion Segment::GetYAxisRotation() const {
  const Vector3 direction = mesh::normalized(start - end);
  if (direction == Vector3{}) return {};
  return mesh::lookRotation(direction, {0, 1, 0});
}

// Moves the pivot to the origin, rotates, and moves back: (2,0,0) turned by 180 degrees about y
// around (1,0,0) ends at (0,0,0).
Vector3 Segment::RotateAroundPoint(const Vector3& point, const Vector3& pivot, const Quaternion& rotation) {
  return rotation.rotate(point - pivot) + pivot;
}

// The mean of the midpoints, in which a long segment counts no more than a short one. Midpoints
// (2,0,0) and (4,0,1) give (3,0,0.5); no segments give the zero vector.
Vector3 Group::Centroid() const {
  if (segments.empty()) return {};
  Vector3 sum{};
  for (auto& s : segments) sum = sum + s.Midpoint();
  return sum * (1.0f / static_cast<float>(segments.size()));
}

void Group::Connect() {
  // Starts are kept and ends are moved to meet them. Adding 1 to i, rather than taking 1 from the
  // unsigned size, keeps an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) segments[i].end = segments[i + 1].start;
  // Closing takes at least three segments; with two, the second would run straight back over the
  // first.
  if (segments.size() > 2 && isClosed) segments.back().end = segments.front().start;
}

void Group::Translate(Vector3 delta) {
  for (auto& s : segments) {
    s.start = s.start + delta;
    s.end = s.end + delta;
  }
}

void Group::GenerateColliders() {
  auto& go = gameObject();
  auto& w = world();
  if (forceUpdate) {
    // The walls of an earlier build: every box collider's object at or under the group's,
    // among the active ones. They leave the physics at once and the scene at the frame's end.
    std::vector<engine::GameObject*> stack{&go}, walls;
    while (!stack.empty()) {
      auto* o = stack.back();
      stack.pop_back();
      // An inactive child is skipped with everything below it, but the walk still starts if the
      // group itself is inactive.
      if (o != &go && !o->activeInHierarchy()) continue;
      if (o->getComponent<physics::BoxCollider>()) walls.push_back(o);
      for (auto& c : o->children()) stack.push_back(c.get());
    }
    // Removal waits until the walk is over, so the tree doesn't change while its children are
    // being read.
    for (auto* o : walls) {
      o->setActive(false);
      w.destroy(*o);
    }
  }
  for (auto& segment : segments) {
    auto& wall = w.createObject(go.name + "-" + segment.name);
    wall.setParent(&go, true);
    wall.layer = layer;
    auto& box = wall.addComponent<physics::BoxCollider>();
    box.size = segment.GetSize(height, depth);
    box.center = segment.GetCenter(height, depth, depthAnchor);
    const Quaternion r = segment.GetYAxisRotation();
    if (!(r == Quaternion{})) wall.transform().setRotation(r);
    // The look rotation points z along the segment, but the box has its length on x, so a quarter
    // turn about the wall's own y brings x onto that line. It must follow setRotation, which would
    // overwrite it.
    wall.transform().localRotation = wall.transform().localRotation * Quaternion::euler({0, 90, 0});
    wall.transform().setPosition(segment.Midpoint());
  }
}

void Group::describe(engine::ComponentBuilder<Group>& b) {
  b.field("segments", &Group::segments);
  b.field("height", &Group::height);
  b.field("depthAnchor", &Group::depthAnchor);
  b.field("depth", &Group::depth);
  b.field("isClosed", &Group::isClosed);
  b.field("color", &Group::color);
  b.field("layer", &Group::layer);
  b.field("forceUpdate", &Group::forceUpdate);
  b.property("Centroid", [](const Group& g) { return g.Centroid(); });
  b.method("Connect", &Group::Connect);
  b.method("Translate", &Group::Translate);
  b.method("GenerateColliders", &Group::GenerateColliders);
}

}  // namespace korvel::zones

namespace korvel::engine {

Value Reflect<std::vector<zones::Segment>>::get(const std::vector<zones::Segment>& v) {
  ArrayValue out{VarType::Array, {}};
  // A segment mixes a string with two vectors, so its inner list is given no single element type.
  for (auto& s : v) out.items.emplace_back(ArrayValue{VarType::None, {Value(s.name), Value(s.start), Value(s.end)}});
  return out;
}

// Accepts the same order that get produces: name, start, end. One bad item, such as a list of two,
// returns false and leaves v unchanged; an empty list is valid and clears it.
bool Reflect<std::vector<zones::Segment>>::set(std::vector<zones::Segment>& v, const Value& x) {
  auto* a = x.as<ArrayValue>();
  if (!a) return false;
  std::vector<zones::Segment> out;
  for (auto& item : a->items) {
    auto* s = item.as<ArrayValue>();
    if (!s || s->items.size() != 3) return false;
    auto* name = s->items[0].as<std::string>();
    auto* start = s->items[1].as<Vector3>();
    auto* end = s->items[2].as<Vector3>();
    if (!name || !start || !end) return false;
    out.push_back({*name, *start, *end});
  }
  v = std::move(out);
  return true;
}

void Reflect<std::vector<zones::Segment>>::load(std::vector<zones::Segment>& v, const nlohmann::json& j,
                                               LoadContext& ctx) {
  if (!j.is_array()) ctx.fail("expected a list of segments");
  // Entries start with Segment's defaults, so a key left out means an empty name or a zero point.
  std::vector<zones::Segment> out(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    // Held in a variable so that it lasts for the whole iteration, while the checks and nested
    // loads below use ctx.
    auto _ = ctx.at(i);
    const auto& s = j[i];
    if (!s.is_object()) ctx.fail("a segment is {\"name\": …, \"start\": [x,y,z], \"end\": [x,y,z]}");
    for (auto& [key, value] : s.items()) {
      auto __ = ctx.at(key);
      if (key == "name") Reflect<std::string>::load(out[i].name, value, ctx);
      else if (key == "start") Reflect<Vector3>::load(out[i].start, value, ctx);
      else if (key == "end") Reflect<Vector3>::load(out[i].end, value, ctx);
      else ctx.fail("unknown key '" + key + "' of a segment");
    }
  }
  v = std::move(out);
}

}  // namespace korvel::engine
