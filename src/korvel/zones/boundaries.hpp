#pragma once
// Boundaries: a Group turns a chain of line segments into invisible walls, one child object
// with a box collider per segment, of the group's height and depth, laid along the segment.
//
//   {"type": "Group", "height": 2, "depth": 1, "depthAnchor": "Left", "isClosed": true,
//    "segments": [{"name": "North", "start": [0,0,0], "end": [4,0,0]}, …]}

#include <string>
#include <vector>

#include "korvel/engine/enums.hpp"
#include "korvel/engine/reflection.hpp"

namespace korvel::zones {

using engine::Quaternion;
using engine::Vector3;

KORVEL_ENUM(DepthAnchorTypes, Middle, Left, Right)

struct Segment {
  std::string name;
  Vector3 start{};
  Vector3 end{};

  Vector3 Midpoint() const;
  Vector3 GetSize(float height, float depth) const;
  Vector3 GetCenter(float height, float depth, DepthAnchorTypes depthAnchor) const;
  // Looks from `end` towards `start`, the world's up as up; the identity for a zero length.
  Quaternion GetYAxisRotation() const;
  static Vector3 RotateAroundPoint(const Vector3& point, const Vector3& pivot, const Quaternion& rotation);
  friend bool operator==(const Segment&, const Segment&) = default;
};

class Group final : public engine::Component {
 public:
  std::vector<Segment> segments;
  float height = 0;
  DepthAnchorTypes depthAnchor = DepthAnchorTypes::Middle;
  float depth = 0;
  bool isClosed = false;
  engine::Color color{0, 0, 0, 0};  // editor drawing only
  int layer = 0;                    // the layer number of the walls
  bool forceUpdate = false;

  Vector3 Centroid() const;
  void Connect();
  void Translate(Vector3 delta);
  void GenerateColliders();

  void awake() override { GenerateColliders(); }
  static void describe(engine::ComponentBuilder<Group>& b);
};

// Markers of the toolkit, without behaviour.
class BexController final : public engine::Component {
 public:
  static void describe(engine::ComponentBuilder<BexController>&) {}
};
class BoundaryController final : public engine::Component {
 public:
  static void describe(engine::ComponentBuilder<BoundaryController>&) {}
};

}  // namespace korvel::zones

namespace korvel::engine {
// Segments in documents: [{"name": "A", "start": [x,y,z], "end": [x,y,z]}, …]; scripts see
// each as [name, start, end].
template <>
struct Reflect<std::vector<zones::Segment>> {
  static std::string kind() { return "Segment array"; }
  static Value get(const std::vector<zones::Segment>& v);
  static bool set(std::vector<zones::Segment>& v, const Value& x);
  static void load(std::vector<zones::Segment>& v, const nlohmann::json& j, LoadContext& ctx);
};
}  // namespace korvel::engine
