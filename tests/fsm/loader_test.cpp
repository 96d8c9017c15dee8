/*
 * Loads small scene documents and checks either the exact error or the World that results.
 * Documents take two routes, a fully parsed JSON tree or SceneDocument, which reads the object
 * lists as text, and both must give the same outcome. The nesting bound is checked before loading
 * starts, while references to objects are resolved after the scene exists. The later tests follow
 * a machine past loading, into the packed form that is kept for making copies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include "support/scene.hpp"

namespace korvel::fsm {
namespace {

using korvel::testing::parseJson;

// One faulty document with its error. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct BadDocument {
  const char* name;
  std::string json;
  std::string expected;  // the whole message: file, JSON path, reason
};

class LoaderErrors : public ::testing::TestWithParam<BadDocument> {};

// A World is made for each document, so nothing half loaded carries over. The message is compared
// whole, which pins the file name and the path as well as the reason.
TEST_P(LoaderErrors, NameFilePathAndReason) {
  engine::World world(testing::withCatalogue());
  try {
    loadScene(testing::catalogue(), world, parseJson(GetParam().json), "scene.json");
    FAIL() << "loaded";
  } catch (const engine::DocumentError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().expected);
  }
}

const std::string kOk = R"({"type":"Log","text":"x"})";
// Wraps one action in a machine with the single state S, so a fault in it is always reported under
// /objects/0/components/0/states/0/actions/0.
std::string withAction(const std::string& action, const std::string& vars = "[]") {
  return test::machine(R"([{"name":"S","actions":[)" + action + R"(]}])", vars);
}

// Most rows hold a single fault, reported at the key or element that caused it. The rows on depth
// are reported at "/" instead, since the whole document is refused. For the bound of 512, the root
// object, the objects array and object B are three levels: 509 brackets below zzz make 512, and
// the loader gets as far as the unknown key, while 510 make 513 and are refused for depth.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoaderErrors,
    ::testing::Values(
        BadDocument{"UnknownActionType", withAction(R"({"type":"Nope"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/type: unknown action type 'Nope'"},
        BadDocument{"UnknownParameter", withAction(R"({"type":"Log","txt":"x"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/txt: unknown parameter 'txt'"},
        BadDocument{"MistypedParameter", withAction(R"({"type":"Wait","time":"soon"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/time: expected a number"},
        BadDocument{"UndeclaredVariable", withAction(R"({"type":"Log","text":{"var":"Message"}})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/text: unknown variable 'Message'"},
        BadDocument{"VariableOfWrongKind",
                    withAction(R"({"type":"Log","text":{"var":"n"}})", R"([{"name":"n","type":"int"}])"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/text: variable 'n' is int, 'text' needs string"},
        BadDocument{"ConstantWhereOnlyAVariableFits", withAction(R"({"type":"ArrayLength","array":[1]})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/array: 'array' accepts only a variable "
                    "({\"var\": name}) or null"},
        BadDocument{"UnknownPlainEnumValue", withAction(R"({"type":"Log","logLevel":"Loud"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/logLevel: unknown LogLevel value 'Loud'"},
        BadDocument{"TransitionToMissingState",
                    test::machine(R"([{"name":"S","transitions":{"GO":"Gone"}}])"),
                    "scene.json: /objects/0/components/0/states/0/transitions/GO: transition to missing state 'Gone'"},
        BadDocument{"UnknownComponent", R"({"objects":[{"name":"A","components":[{"type":"Nope"}]}]})",
                    "scene.json: /objects/0/components/0/type: unknown component type 'Nope'"},
        BadDocument{"ObjectWithoutName", R"({"objects":[{"tag":"x"}]})", "scene.json: /objects/0/name: missing 'name'"},
        BadDocument{"VariableDeclaredTwice",
                    test::machine("[]", R"([{"name":"v","type":"int"},{"name":"v","type":"string"}])"),
                    "scene.json: /objects/0/components/0/variables/1: variable 'v' declared twice"},
        BadDocument{"UnknownStartState", test::machine(R"([{"name":"S"}])", "[]", R"(,"startState":"Nope")"),
                    "scene.json: /objects/0/components/0/startState: start state 'Nope' does not exist"},
        BadDocument{"BadVariableType", test::machine("[]", R"([{"name":"v","type":"complex"}])"),
                    "scene.json: /objects/0/components/0/variables/0/type: unknown variable type 'complex'"},
        BadDocument{"EventGlobalNotABool", test::machine("[]", "[]", R"(,"events":[{"name":"E","global":0}])"),
                    "scene.json: /objects/0/components/0/events/0/global: expected true or false"},
        BadDocument{"DeepValue",
                    test::machine("[]", R"([{"name":"v","type":"array","elementType":"int","value":)" +
                                            std::string(60000, '[') + std::string(60000, ']') + "}]"),
                    "scene.json: /: nested deeper than 512 levels"},
        BadDocument{"DeepChildren",
                    [] {
                      std::string open, close;
                      // Each round opens an object and an array, so 12500 children nest about
                      // 25000 levels deep. The closing text is built alongside, so that the
                      // document is well formed and depth is its only fault.
                      for (int i = 0; i < 12500; ++i) {
                        open += R"({"name":"c","children":[)";
                        close += "]}";
                      }
                      return R"({"objects":[)" + open + close + "]}";
                    }(),
                    "scene.json: /: nested deeper than 512 levels"},
        // The bound counts the scene's own levels: an object's member is the fourth.
        BadDocument{"ObjectAtTheBound",
                    R"({"objects":[{"name":"A"},{"name":"B","zzz":)" + std::string(509, '[') + std::string(509, ']') + "}]}",
                    "scene.json: /objects/1/zzz: unknown object key 'zzz'"},
        BadDocument{"ObjectPastTheBound",
                    R"({"objects":[{"name":"A"},{"name":"B","zzz":)" + std::string(510, '[') + std::string(510, ']') + "}]}",
                    "scene.json: /: nested deeper than 512 levels"},
        BadDocument{"DeepInput", R"({"input":)" + std::string(600, '[') + std::string(600, ']') + "}",
                    "scene.json: /: nested deeper than 512 levels"},
        BadDocument{"DeepObjectsThatAreNoList", R"({"objects":{"a":)" + std::string(600, '[') + std::string(600, ']') + "}}",
                    "scene.json: /: nested deeper than 512 levels"},
        BadDocument{"MissingObjectPath", withAction(R"({"type":"GetProperty","gameObject":{"object":"No/Where"},"component":"Transform","property":"position","storeValue":null})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/gameObject: no object 'No/Where'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser's failure has to arrive as a DocumentError, the type that callers of the loader
// catch, and not as the JSON library's own exception.
TEST(Loader, MalformedJsonFileIsADocumentError) {
  const auto path = std::filesystem::temp_directory_path() / "korvel_bad.json";
  {
    // The temporary stream is closed at the end of the statement, so the file is complete when it
    // is read.
    std::ofstream(path) << "{\"objects\": [";
  }
  EXPECT_THROW(readDocument(path), engine::DocumentError);
  std::filesystem::remove(path);
}

// A file nested past the bound is refused before it is parsed, with the place it goes too deep.
TEST(Loader, DeepFilesAreRefusedWithFileAndDepth) {
  const auto path = std::filesystem::temp_directory_path() / "korvel_deep.json";
  {
    std::ofstream(path) << "{\"objects\":\n" << std::string(600, '[') << std::string(600, ']') << "}";
  }
  try {
    readDocument(path);
    ADD_FAILURE() << "accepted";
  } catch (const engine::DocumentError& e) {
    EXPECT_EQ(std::string(e.what()), path.string() + ": /: nested deeper than 512 levels (line 2, column 512)");
  }
  // At the bound itself the document reads, every level of it.
  {
    // Opening the file again empties it, so nothing of the deeper text remains.
    std::ofstream(path) << std::string(512, '[') << std::string(512, ']');
  }
  const auto read = readDocument(path);
  const nlohmann::json* level = &read;
  // Counting starts at 1 because the root is itself a level. Each step down adds one, and the walk
  // ends at the innermost, empty array: "[[]]" would give 2.
  int depth = 1;
  for (; level->is_array() && !level->empty(); ++depth) level = &level->front();
  // Makes sure the walk ended at the empty array and not at some other value.
  EXPECT_TRUE(level->is_array() && level->empty());
  EXPECT_EQ(depth, 512);
  std::filesystem::remove(path);
}

// A file loads the same through its object lists read as text as through one parsed tree,
// however the document is laid out, and a fault gives the same error.
TEST(Loader, ObjectListsReadAsTextLoadAsTheTreeDoes) {
  // Turns a load into text that can be compared: the strings it returned, then the names of the
  // root objects, then the labels of the machines. A failed load gives only its error message, and
  // what was gathered before it is dropped.
  auto outcome = [](auto&& load) {
    engine::World world(testing::withCatalogue());
    std::string seen;
    try {
      for (const auto& n : load(world)) seen += n + "\n";
    } catch (const engine::DocumentError& e) {
      return std::string("error: ") + e.what();
    }
    for (const auto& root : world.roots()) seen += root->name + "\n";
    for (auto* f : FsmSystem::of(world).all()) seen += f->label() + "\n";
    return seen;
  };
  const std::string a = R"({"name":"A","components":[{"type":"Fsm","states":[{"name":"S","actions":[{"type":"Log","text":"x"}]}]}]})";
  const std::string b = R"({"name":"B","children":[{"name":"C"}]})";
  // No outcome is written down for these layouts; the two routes only have to agree. The rows
  // after the empty list are forms that a scan for the object list could misread, or faults that
  // have to be worded alike.
  const std::string layouts[] = {
      "{\"objects\":[" + a + "," + b + "]}",
      "{ \"name\" : \"s\" ,\n \"objects\" :\n [ " + a + " ,\n\t" + b + " ] , \"prefabs\":[" + b + "]}",
      "{\"prefabs\":[" + a + "],\"objects\":[" + b + "]}",
      "{\"objects\":[]}",
      "{\"obj\\u0065cts\":[" + a + "]}",                   // a key written with an escape
      "{\"objects\":[" + a + "],\"objects\":[" + b + "]}",  // the later list counts
      "{\"objects\":{\"name\":\"A\"}}",                    // not a list
      "{\"objects\":[7]}",
      "{\"objects\":[" + a + "],\"nope\":1}",
      "{\"objects\":[" + a + ",]}",
      "{\"objects\":[" + a + "]} trailing",
      "{\"objects\":[{\"name\":\"A\",\"components\":[{\"type\":\"Nope\"}]}]}",
  };
  for (const auto& text : layouts) {
    // The reference route: the whole text is parsed into one tree before loading.
    const auto tree = outcome([&](engine::World& w) {
      return loadScene(testing::catalogue(), w, parseDocument(text, "scene.json"), "scene.json");
    });
    // The same text, with its object lists left as text until they are loaded.
    const auto lists = outcome([&](engine::World& w) {
      return loadScene(testing::catalogue(), w, SceneDocument::fromText(text, "scene.json"), "scene.json");
    });
    EXPECT_EQ(lists, tree) << text;
  }
}

// Every listed object is parsed before any loads: a fault in the text is reported as one, ahead
// of what an earlier object would report when loaded.
TEST(Loader, AFaultInTheTextComesBeforeLoadErrors) {
  const std::string text = R"({"objects":[{"name":"A","components":[{"type":"Nope"}]},
{"name":"B", "tag": }]})";
  // Only the start of the message and the place are checked, because the wording after them
  // belongs to the JSON library.
  auto expectSyntaxError = [](const engine::DocumentError& e) {
    EXPECT_NE(std::string(e.what()).find("scene.json: /: not valid JSON: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 2, column 21"), std::string::npos) << e.what();
  };
  engine::World world(testing::withCatalogue());
  try {
    loadScene(testing::catalogue(), world, SceneDocument::fromText(text, "scene.json"), "scene.json");
    FAIL() << "loaded";
  } catch (const engine::DocumentError& e) {
    expectSyntaxError(e);
  }
  // The same ahead of a fault in the device part, read before the World exists.
  try {
    readDeviceOptions(SceneDocument::fromText(R"({"device":{"nope":1},)" + text.substr(1), "scene.json"), "scene.json");
    FAIL() << "read";
  } catch (const engine::DocumentError& e) {
    expectSyntaxError(e);
  }
}

// States are found by name through an index: a machine of many states loads in linear time.
TEST(Loader, ManyStatesLoadAndResolveTheirTransitions) {
  // At this size a search through the list for each transition would cost up to n * n, or 2.5
  // billion, name comparisons, enough to make the test visibly slow.
  const int n = 50000;
  std::string states = "[";
  // The states form a ring: state i leads to (i + 1) % n, so S49999 leads back to S0. Nearly every
  // transition names a state that comes later in the text, so targets cannot be resolved while the
  // states are still being read.
  for (int i = 0; i < n; ++i)
    states += (i ? "," : "") + std::string(R"({"name":"S)") + std::to_string(i) + R"(","transitions":{"E)" +
              std::to_string(i) + R"(":"S)" + std::to_string((i + 1) % n) + R"("}})";
  states += "]";
  test::Scene s(test::machine(states));
  auto* fsm = s.world.find("A")->getComponent<Fsm>();
  ASSERT_NE(fsm, nullptr);
  ASSERT_EQ(fsm->states().size(), static_cast<std::size_t>(n));
  // Addresses are compared: a loaded transition points at its state and does not keep just a name.
  EXPECT_EQ(fsm->findState("S49999")->transitions.front().target, fsm->findState("S0"));
  // No event is declared in the document; each one comes from a transition, and all their names
  // differ.
  EXPECT_EQ(fsm->events().size(), static_cast<std::size_t>(n));
}

// A device's data folder under a common root is one path component of its scene name.
TEST(Loader, SceneNamesCannotPlaceDataOutsideTheRoot) {
  // Both kinds of slash become underscores, so "../../x" turns into ".._.._x", one odd but
  // harmless component. Names that would mean a directory as they stand, "." and "..", get an
  // underscore in front, and an empty name becomes one, so the result is never empty.
  const std::pair<const char*, const char*> cases[] = {
      {"Lobby", "Lobby"},        {"Player One", "Player One"}, {"../../x", ".._.._x"}, {"/tmp/x", "_tmp_x"},
      {"a\\b", "a_b"},          {"..", "_.."},                {".", "_."},            {"", "_"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(engine::dataFolderName(name), folder) << name;
}

// A required parameter that is not set does not stop the load: the scene is built and the lapse
// comes back as a note, worded with file and path like an error.
TEST(Loader, CheckReportsUnsetRequiredParameters) {
  test::Scene s(withAction(R"({"type":"FormatString","storeResult":null})"));
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0],
            "scene.json: /objects/0/components/0/states/0/actions/0/format: required parameter 'format' of FormatString is not set");
}

// Initial values that name objects are resolved once the scene exists, wherever the object is
// in the document: a game-object variable, and the elements of an array of them.
TEST(Loader, ObjectVariablesStartOnTheObjectsTheyName) {
  // A stands before B, so at the time A's variables are read there is no B to refer to. The list
  // also names A itself.
  test::Scene s(R"({"objects":[{"name":"A","components":[{"type":"Fsm","name":"M",
      "variables":[{"name":"o","type":"gameObject","value":"B"},
                   {"name":"list","type":"array","elementType":"gameObject","value":["B","A"]}],
      "states":[{"name":"S"}]}]},{"name":"B"}]})");
  const auto o = s.var("A", "o");
  // as gives null when the value holds another type, for instance a name that was left as text, so
  // it is checked before use.
  ASSERT_NE(o.as<engine::GameObjectRef>(), nullptr);
  EXPECT_EQ(o.as<engine::GameObjectRef>()->lock().get(), s.world.find("B"));
  const auto list = s.var("A", "list");
  ASSERT_NE(list.as<engine::ArrayValue>(), nullptr);
  const auto& items = list.as<engine::ArrayValue>()->items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].as<engine::GameObjectRef>()->lock().get(), s.world.find("B"));
  EXPECT_EQ(items[1].as<engine::GameObjectRef>()->lock().get(), s.world.find("A"));
}

TEST(Loader, OmittedParameterKeepsItsResetDefault) {
  // With its time left out, Wait holds the machine in S through 60 steps and lets it go within the
  // next two. A time that fell back to zero would already fail the first check.
  test::Scene s(test::machine(R"([{"name":"S","actions":[{"type":"Wait"}],"transitions":{"FINISHED":"T"}},{"name":"T"}])"));
  s.step(60);
  EXPECT_EQ(s.state("A"), "S");
  s.step(2);
  EXPECT_EQ(s.state("A"), "T");
}

// Copies load their machine from the form kept at load time, after the document itself is
// gone; a copy of a copy is the same machine too. Machines of one form in a row share what is kept.
TEST(Loader, CopiesOfCopiesRunTheSameMachine) {
  // A, B and template P use this same text, so their machines have one form, while C's differs.
  const std::string bot =
      R"({"type":"Fsm","name":"Bot","variables":[{"name":"hp","type":"int","value":7}],"startState":"S",)"
      R"("states":[{"name":"S","actions":[{"type":"NextFrameEvent","sendEvent":"GO"}],"transitions":{"GO":"T"}},{"name":"T"}]})";
  test::Scene s(R"({"objects":[{"name":"A","components":[)" + bot + R"(]},{"name":"B","components":[)" + bot +
                R"(]},{"name":"C","components":[{"type":"Fsm","name":"Other"}]}],"prefabs":[{"name":"P","components":[)" +
                bot + "]}]}");
  auto* a = s.world.find("A")->getComponent<Fsm>();
  auto* b = s.world.find("B")->getComponent<Fsm>();
  auto* c = s.world.find("C")->getComponent<Fsm>();
  // Without this check, two null sources would pass as equal.
  ASSERT_NE(a->source(), nullptr);
  // The addresses are equal, so A and B share one kept form and do not hold two equal ones.
  EXPECT_EQ(a->source(), b->source());
  EXPECT_NE(a->source(), c->source());

  auto& copy = s.world.instantiate(*s.world.findTemplate("P"));
  // Made from the live copy and not from the template, so a copy has to carry the kept form on as
  // well.
  auto& copyOfCopy = s.world.instantiate(copy);
  // Enough frames for NextFrameEvent to send GO and for the machine to move on to T.
  s.step(3);
  for (auto* go : {&copy, &copyOfCopy}) {
    auto* f = go->getComponent<Fsm>();
    ASSERT_NE(f, nullptr) << go->name;
    EXPECT_EQ(f->name, "Bot") << go->name;
    EXPECT_EQ(f->activeStateName(), "T") << go->name;
    // The start value 7 shows that variables are rebuilt from the kept form along with the states.
    EXPECT_EQ(*f->findVariable("hp")->valueIf<int>(), 7) << go->name;
  }
}

// The kept form is what the library would pack, byte for byte, at every size boundary of the
// format: copies read it back with the library's reader.
TEST(Loader, PackedFormsMatchTheLibrarysMessagePack) {
  using nlohmann::json;
  // The values stand on both sides of the points where the encoding changes width: 127 and 128,
  // 255 and 256, 65535 and 65536, strings of 31 and 32 bytes, arrays of 15 and 16 elements. Among
  // the fractions, 0.5 and -2.25 survive a trip through float and 1.1 does not, so the choice
  // between four and eight bytes is covered too. One less than the smallest 32-bit integer is
  // computed in 64 bits, as it would overflow an int.
  const json values[] = {
      nullptr, true, false, 0, 127, 128, 255, 256, 65535, 65536, 4294967295u, 4294967296u,
      std::numeric_limits<std::uint64_t>::max(), -1, -32, -33, -128, -129, -32768, -32769,
      std::numeric_limits<std::int32_t>::min(), std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1,
      std::numeric_limits<std::int64_t>::min(), 0.5, 1.1, -2.25, 1e300, 3.4e38, std::string(31, 'a'),
      std::string(32, 'b'), std::string(255, 'c'), std::string(256, 'd'), std::string(70000, 'e'), "h\u00e9llo",
      json::array(), json::object(), json(std::vector<int>(15, 1)), json(std::vector<int>(16, 2)),
      json(std::vector<int>(70000, 3)),
      [] {
        json o;
        // Sixteen members are the first count that no longer fits the short form of a map.
        for (int i = 0; i < 16; ++i) o["k" + std::to_string(i)] = i;
        return o;
      }(),
      json::parse(R"({"type":"Fsm","states":[{"name":"S","actions":[{"type":"Log","text":"x"}]}],"v":[1,[2,{"a":null}]]})")};
  for (const auto& v : values) {
    std::vector<std::uint8_t> mine;
    // A false return would mean that the packer does not handle the value. The failure text is cut
    // to 80 characters because some values are 70000 long.
    ASSERT_TRUE(packFsmForm(v, mine)) << v.dump().substr(0, 80);
    EXPECT_EQ(mine, json::to_msgpack(v)) << v.dump().substr(0, 80);
    // Reading back is checked separately, since copies depend on the library's reader accepting
    // these bytes.
    EXPECT_EQ(json::from_msgpack(mine), v) << v.dump().substr(0, 80);
  }
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(packFsmForm(json::binary({1, 2, 3}), out));  // left to the library
}

// The bound on a parsed tree counts levels exactly, through arrays and objects alike.
TEST(Loader, NestingBoundOfAParsedTreeIsExact) {
  // Builds the given number of levels around a plain 0, which adds none: two array levels give
  // "[1,[1,0]]". The 1 comes before the nested value, so a check that looked only at first
  // children would miss the depth.
  auto nested = [](std::size_t levels, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"a":1,"b":)" : "[1,";
    text += "0";
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return nlohmann::json::parse(text);
  };
  for (bool objects : {false, true}) {
    // The default bound is tested at its exact edge, and then an explicit bound of 3 in the same
    // way.
    EXPECT_FALSE(engine::nestsDeeperThan(nested(engine::kMaxJsonDepth, objects))) << objects;
    EXPECT_TRUE(engine::nestsDeeperThan(nested(engine::kMaxJsonDepth + 1, objects))) << objects;
    EXPECT_FALSE(engine::nestsDeeperThan(nested(3, objects), 3)) << objects;
    EXPECT_TRUE(engine::nestsDeeperThan(nested(4, objects), 3)) << objects;
  }
  // A plain value has no levels and passes even a bound of 0, while an empty array already counts
  // as one.
  EXPECT_FALSE(engine::nestsDeeperThan(nlohmann::json(5), 0));
  EXPECT_TRUE(engine::nestsDeeperThan(nlohmann::json::array(), 0));
}

}  // namespace
}  // namespace korvel::fsm
