/*
 * Runs the ArrayOperator action inside small scenes and checks its element comparison,
 * arrayElementsEqual, on its own. `arrays` writes the JSON of two input arrays, a and b, and a
 * result array r; `run` wraps it in a one-state machine whose action is bound to those names. The
 * scene does no work until a test calls step(), after which `items` reads r back and lines() holds
 * what the action reported. Object comparison needs a real world, since the references must point
 * at living or destroyed objects.
 */
#include <gtest/gtest.h>

#include "support/scene.hpp"
#include "korvel/utilities/array_operator.hpp"

namespace korvel::utilities {
namespace {

using engine::Value;
using engine::VarType;

// `first` and `second` are JSON array texts pasted in as they stand, such as "[1,2]" or
// R"(["x"])". An empty `resultType` gives r the element type of the inputs.
std::string arrays(const std::string& type, const std::string& first, const std::string& second,
                   const std::string& resultType = "") {
  return R"([{"name":"a","type":"array","elementType":")" + type + R"(","value":)" + first +
         R"(},{"name":"b","type":"array","elementType":")" + type + R"(","value":)" + second +
         R"(},{"name":"r","type":"array","elementType":")" + (resultType.empty() ? type : resultType) +
         R"(","value":[]}])";
}

// A machine running the operation once its first frame has run (see `ran`).
test::Scene run(const std::string& op, const std::string& vars, const std::string& extra = "") {
  // `extra` lands inside the action's object right after the operation, so it must bring its own
  // leading comma, as in ,"everyFrame":true.
  return test::Scene(test::machine(R"([{"name":"S","actions":[{"type":"ArrayOperator","firstArray":{"var":"a"},
      "secondArray":{"var":"b"},"result":{"var":"r"},"operation":")" + op + "\"" + extra + "}]}]",
                                   vars));
}


// Returned by value because var() hands back a temporary, which would take the items with it. The
// variable r must hold an array: the pointer is not checked.
std::vector<Value> items(test::Scene& s) { return s.var("A", "r").as<engine::ArrayValue>()->items; }

TEST(ArrayOperator, FiltersTheFirstArrayIndexByIndex) {
  struct Case {
    const char* op;
    std::vector<int> kept;
  } cases[] = {{"AND", {1, 3}}, {"NAND", {2}}, {"OR", {1, 2, 3}}};
  // With 1,2,3 against 1,5,3 the indices 0 and 2 match: AND keeps 1 and 3, NAND keeps the 2 that
  // met a 5, and OR keeps the whole first array.
  for (auto& c : cases) {
    // The second array's extra element changes nothing.
    auto s = run(c.op, arrays("int", "[1,2,3]", "[1,5,3,9]"));
    s.step();
    std::vector<int> got;
    for (auto& v : items(s)) got.push_back(*v.as<int>());
    EXPECT_EQ(got, c.kept) << c.op;
    EXPECT_TRUE(s.lines().empty()) << c.op;
  }
}

TEST(ArrayOperator, EqualityFollowsTheFirstArraysElementType) {
  using Q = engine::Quaternion;
  struct Case {
    const char* what;
    VarType type;
    Value a, b;
    bool equal;
  } cases[] = {
      {"floats exactly", VarType::Float, 0.5f, 0.5f, true},
      {"floats apart", VarType::Float, 0.5f, 0.50001f, false},
      {"texts", VarType::String, "Ёж", "Ёж", true},
      {"texts by case", VarType::String, "a", "A", false},
      {"vectors 1e-6 apart", VarType::Vector3, engine::Vector3{1, 2, 3}, engine::Vector3{1.000001f, 2, 3}, true},
      {"vectors 1e-3 apart", VarType::Vector3, engine::Vector3{1, 2, 3}, engine::Vector3{1.001f, 2, 3}, false},
      {"two-component vectors", VarType::Vector2, engine::Vector2{1, 2}, engine::Vector2{1, 2.000001f}, true},
      {"colours as four components", VarType::Color, engine::Color{1, 0, 0, 1}, engine::Color{1, 0, 0, 0.999f}, false},
      {"rectangles", VarType::Rect, engine::Rect{1, 2, 3, 4}, engine::Rect{1, 2, 3, 4}, true},
      {"the same rotation", VarType::Quaternion, Q{0, 0.7071068f, 0, 0.7071068f}, Q{0, 0.7071068f, 0, 0.7071068f}, true},
      {"the same rotation negated", VarType::Quaternion, Q{0, 0.7071068f, 0, 0.7071068f},
       Q{0, -0.7071068f, 0, -0.7071068f}, false},
      {"an int against a float", VarType::Int, 1, 1.0f, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(arrayElementsEqual(c.type, c.a, &c.b), c.equal) << c.what;
    // A null second element is how an index past the end of the second array is expressed; it must
    // be unequal under every rule in the table.
    EXPECT_FALSE(arrayElementsEqual(c.type, c.a, nullptr)) << c.what << ": a missing element equals nothing";
  }
}

TEST(ArrayOperator, ObjectsCompareByIdentityAndAbsentEqualsAbsent) {
  test::Scene s(R"({"name":"t","objects":[{"name":"X"},{"name":"Y"}]})");
  // x and y are strong pointers, so Y's memory outlives its destruction below. The reference vy
  // must then be judged absent by the object's destroyed state, not by a pointer that has expired.
  auto x = s.world.find("X")->sharedFromThis();
  auto y = s.world.find("Y")->sharedFromThis();
  Value vx = engine::GameObjectRef(x), vy = engine::GameObjectRef(y), none = engine::GameObjectRef();
  EXPECT_TRUE(arrayElementsEqual(VarType::GameObject, vx, &vx));
  EXPECT_FALSE(arrayElementsEqual(VarType::GameObject, vx, &vy));
  EXPECT_TRUE(arrayElementsEqual(VarType::GameObject, none, &none));
  EXPECT_FALSE(arrayElementsEqual(VarType::GameObject, none, &vx));
  // A destroyed object counts as absent.
  s.world.destroy(*s.world.find("Y"));
  s.step();
  EXPECT_TRUE(arrayElementsEqual(VarType::GameObject, vy, &none));
}

TEST(ArrayOperator, EnumerationsAreEqualOnlyAsTheSameStoredItem) {
  auto vars = R"([{"name":"a","type":"array","elementType":"enum","value":[1,2]},
                  {"name":"b","type":"array","elementType":"enum","value":[1,2]},
                  {"name":"r","type":"array","elementType":"enum","value":[]}])";
  // Both arrays hold the numbers 1 and 2, yet AND keeps nothing and NAND keeps both: equal numbers
  // in separate arrays are separate stored items.
  auto all = run("AND", vars);
  all.step();
  EXPECT_TRUE(items(all).empty());
  auto none = run("NAND", vars);
  none.step();
  EXPECT_EQ(items(none).size(), 2u);
  // The same array on both sides: every item is itself.
  test::Scene same(test::machine(R"([{"name":"S","actions":[{"type":"ArrayOperator","firstArray":{"var":"a"},
      "secondArray":{"var":"a"},"result":{"var":"r"}}]}])", vars));
  // No operation is named here, so this also relies on the default being one that keeps equal
  // items.
  same.step();
  EXPECT_EQ(same.var("A", "r").as<engine::ArrayValue>()->items.size(), 2u);
}

TEST(ArrayOperator, ReportsEmptyAndMismatchedArraysAndGoesOn) {
  auto empty = run("OR", arrays("int", "[]", "[]"));
  empty.step();
  auto lines = empty.lines();
  // Each empty input gets its own line, first array before second, and the action still goes on to
  // write an empty result.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("The first array is empty!"), std::string::npos);
  EXPECT_NE(lines[1].find("The second array is empty!"), std::string::npos);
  EXPECT_EQ(lines[0].rfind("error: ", 0), 0u);
  EXPECT_TRUE(items(empty).empty());

  // A shorter second array: the indices past its end have nothing to equal.
  auto shorter = run("NAND", arrays("int", "[1,2,3]", "[1]"));
  // Index 0 matches and drops out; 2 and 3 have no counterpart, count as unequal, and are what
  // NAND keeps.
  shorter.step();
  EXPECT_EQ(items(shorter).size(), 2u);

  // Mismatched types: the error, and the first array's rule for equality.
  auto mixed = run("OR", R"([{"name":"a","type":"array","elementType":"int","value":[1,2]},
      {"name":"b","type":"array","elementType":"string","value":["1","2"]},
      {"name":"r","type":"array","elementType":"float","value":[]}])");
  mixed.step();
  ASSERT_EQ(mixed.lines().size(), 1u);
  EXPECT_NE(mixed.lines()[0].find("The specified arrays aren't of the same type!"), std::string::npos);
  // OR keeps both elements even though an int never equals a string, which leaves the conversion
  // to the float result to be seen.
  auto r = items(mixed);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(*r[1].as<float>(), 2.0f) << "kept elements take the result's element type";

  // Elements that cannot be held by the result leave it as it was.
  auto foreign = run("OR", R"([{"name":"a","type":"array","elementType":"string","value":["x"]},
      {"name":"b","type":"array","elementType":"string","value":["x"]},
      {"name":"r","type":"array","elementType":"int","value":[7]}])");
  foreign.step();
  // Had the result been cleared before the conversion failed, the 7 would be gone.
  ASSERT_EQ(items(foreign).size(), 1u);
  EXPECT_EQ(*items(foreign)[0].as<int>(), 7);
}

TEST(ArrayOperator, EveryFrameRewritesTheResult) {
  auto s = run("AND", arrays("int", "[1,2]", "[1,2]"), R"(,"everyFrame":true)");
  s.step();
  EXPECT_EQ(items(s).size(), 2u);
  // Now just index 0 matches. One item in the result shows that it was replaced: appending to the
  // earlier two would give three.
  s.fsm("A").findVariable("b")->set(engine::ArrayValue{VarType::Int, {1, 5}});
  s.step();
  EXPECT_EQ(items(s).size(), 1u);
  // An every-frame action stays unfinished so that it runs again in the next frame.
  EXPECT_FALSE(s.fsm("A").activeState()->actions()[0]->finished());
}

TEST(ArrayOperator, ItsArraysAndArrayTransTopsAreOptional) {
  // The document may leave them unbound: the action reports at run time, the check finds
  // nothing to say.
  for (const char* action : {R"({"type":"ArrayOperator"})",
                             R"({"type":"ArrayOperator","firstArray":null,"secondArray":null,"result":null})",
                             R"({"type":"ArrayTransTop","index":0})"}) {
    // The scene is never stepped, so this looks at what building it noted and not at run-time
    // reports. The notes[0] in the message is evaluated only when the check fails, and then there
    // is at least one note.
    auto s = test::oneState(action);
    EXPECT_TRUE(s.notes.empty()) << action << ": " << s.notes[0];
  }
}

}  // namespace
}  // namespace korvel::utilities
