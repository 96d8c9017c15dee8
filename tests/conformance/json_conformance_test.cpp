// The answer codec and the document reader against the JSON conformance table
// (json_cases.json): each accepts what RFC 8259 requires, refuses what it forbids with a clear
// error, and neither crashes on what the RFC leaves open. Nesting is bounded.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <string>
#include <vector>

#include "korvel/backend/codec.hpp"
#include "korvel/emulator/title_file.hpp"
#include "korvel/engine/document.hpp"
#include "korvel/fsm/loader.hpp"
#include "support/json.hpp"

namespace korvel {
namespace {

struct Case {
  std::string name, text, expect;
};

std::vector<Case> loadCases() {
  std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/conformance/json_cases.json", std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const auto table = testing::parseJson(buf.str());
  std::vector<Case> cases;
  for (const auto& c : table.at("cases")) {
    Case k{c.at("name"), {}, c.at("expect")};
    if (c.contains("hex")) {
      const std::string hex = c.at("hex");
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        k.text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } else {
      k.text = c.at("text");
    }
    cases.push_back(std::move(k));
  }
  return cases;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = loadCases();
  return all;
}

// Any JSON value: the codec's free-form field type.
using Any = std::shared_ptr<backend::JsonValue>;

TEST(JsonConformance, TheTableIsComplete) {
  std::size_t accept = 0, refuse = 0, either = 0;
  for (const auto& c : cases()) {
    accept += c.expect == "accept";
    refuse += c.expect == "refuse";
    either += c.expect == "either";
  }
  EXPECT_EQ(accept + refuse + either, cases().size()) << "every case says accept, refuse or either";
  EXPECT_GT(accept, 0u);
  EXPECT_GT(refuse, 0u);
  EXPECT_GT(either, 0u);
}

TEST(JsonConformance, TheCodecAcceptsWhatMustBeAcceptedAndRefusesWhatMustBeRefused) {
  for (const auto& c : cases()) {
    // Both reading paths: text that must be copied for the parser's padding, and a string
    // whose spare capacity spares the copy.
    std::string roomy = c.text;
    roomy.reserve(c.text.size() + 256);
    const auto viewed = backend::decode<Any>(std::string_view(c.text));
    const auto held = backend::decode<Any>(roomy);
    EXPECT_EQ(viewed.ok(), held.ok()) << c.name;
    if (c.expect == "accept") {
      ASSERT_TRUE(viewed.ok()) << c.name << ": " << viewed.error().message();
      // The value is what a second, independent parser reads from the same text.
      const auto reference = testing::parseOrderedJson(c.text);
      if (viewed.value()) EXPECT_EQ(*viewed.value(), reference) << c.name;
      else EXPECT_TRUE(reference.is_null()) << c.name;
    } else if (c.expect == "refuse") {
      EXPECT_FALSE(viewed.ok()) << c.name << " was accepted";
      if (!viewed.ok()) {
        EXPECT_FALSE(viewed.error().reason.empty()) << c.name;
      }
    }
  }
}

// The reader's outcome for one text: accepted, refused with a document error, or some other
// exception that escaped (never right: `fsmrun` would report it without file or path).
struct Outcome {
  enum { Accepted, Refused, Escaped } kind = Accepted;
  std::string message;
};

Outcome readText(const std::filesystem::path& dir, const Case& c) {
  const auto file = dir / (c.name + ".json");
  std::ofstream(file, std::ios::binary) << c.text;
  try {
    fsm::readDocument(file);
    return {};
  } catch (const engine::DocumentError& e) {
    return {Outcome::Refused, e.what()};
  } catch (const std::exception& e) {
    return {Outcome::Escaped, e.what()};
  }
}

// Numbers beyond the range of a double: well-formed, but the parser cannot hold them. Readers
// must refuse them with their own error, never let the parser's range error escape.
bool overflowsADouble(const Case& c) {
  return c.name.find("huge_exp") != std::string::npos || c.name.find("_overflow") != std::string::npos;
}

class DocumentReader : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korvel-conformance-" + std::to_string(::getpid()));
};

TEST_F(DocumentReader, AcceptsWhatMustBeAcceptedAndRefusesWhatMustBeRefused) {
  for (const auto& c : cases()) {
    const Outcome o = readText(dir, c);
    if (c.expect == "accept") {
      EXPECT_EQ(o.kind, Outcome::Accepted) << c.name << ": " << o.message;
    } else if (c.expect == "refuse") {
      EXPECT_EQ(o.kind, Outcome::Refused) << c.name << ": " << o.message;
      if (o.kind == Outcome::Refused) {
        EXPECT_NE(o.message.find("not valid JSON"), std::string::npos) << c.name << ": " << o.message;
      }
    } else {
      EXPECT_NE(o.kind, Outcome::Escaped) << c.name << ": " << o.message;
    }
  }
}

// A scene file is read with its object lists kept as text, each object parsed when it loads.
// That reader agrees with the tree reader on every case, as the whole document and as a listed
// object among others: the same error, word for word, or the same values of the same kinds.
TEST(JsonConformance, TheSceneReaderAgreesWithTheTreeReader) {
  struct Read {
    std::string error, dump;
  };
  auto read = [](auto&& parse) {
    Read r;
    try {
      r.dump = testing::dumpJson(parse());
    } catch (const engine::DocumentError& e) {
      r.error = e.what();
    }
    return r;
  };
  std::vector<Case> all = cases();
  all.push_back({"deep_member", std::string(600, '[') + std::string(600, ']'), "refuse"});
  all.push_back({"minus_zero", "[-0, -0.0, 0, 1.0, 1e2, 18446744073709551615, -9223372036854775808]", "accept"});
  for (const auto& c : all) {
    for (const std::string& text : {c.text, "{\"objects\": [{\"name\":\"a\"}, " + c.text + "\n]}",
                                    "{\"prefabs\":[" + c.text + "],\n\"objects\":[], \"name\": \"n\"}"}) {
      const Read tree = read([&] { return fsm::parseDocument(text, "t.json"); });
      const Read scene = read([&] { return fsm::SceneDocument::fromText(text, "t.json").tree(); });
      EXPECT_EQ(scene.error, tree.error) << c.name << ": " << text;
      EXPECT_EQ(scene.dump, tree.dump) << c.name << ": " << text;
    }
  }
}

TEST_F(DocumentReader, BoundsNestingWithAClearError) {
  for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
    Case deep{"deep", "", "refuse"};
    for (int i = 0; i < 100000; ++i) deep.text += open;
    deep.text += "1";
    for (int i = 0; i < 100000; ++i) deep.text += open == "[" ? "]" : "}";
    const Outcome o = readText(dir, deep);
    EXPECT_EQ(o.kind, Outcome::Refused) << o.message.substr(0, 200);
    EXPECT_NE(o.message.find("nested deeper than"), std::string::npos) << o.message.substr(0, 200);
  }
}

TEST(TitleFile, BoundsNestingWithAClearError) {
  std::string deep = R"({"titles":[{"titleId":"T1","titleData":{"n":)";
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  deep += "}}]}";
  try {
    emulator::TitleCatalog::parse(deep, "title.json");
    ADD_FAILURE() << "accepted";
  } catch (const emulator::TitleFileError& e) {
    EXPECT_NE(std::string(e.what()).find("title.json: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
  }
}

// Otherwise backend-server would exit on the parser's bare range error without naming the file.
TEST(TitleFile, RefusesANumberBeyondADoubleAsATitleFileError) {
  std::size_t checked = 0;
  for (const auto& c : cases()) {
    if (!overflowsADouble(c)) continue;
    ++checked;
    const std::string file = R"({"titles":[{"titleId":"T1","titleData":{"n":)" + c.text + "}}]}";
    try {
      emulator::TitleCatalog::parse(file, "title.json");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const emulator::TitleFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("title.json: ", 0), 0u) << c.name << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << " escaped: " << e.what();
    }
  }
  EXPECT_GT(checked, 0u);
}

// Otherwise fsmrun would report the parser's bare message instead of the file and the path.
TEST_F(DocumentReader, RefusesANumberBeyondADoubleAsADocumentError) {
  std::size_t checked = 0;
  for (const auto& c : cases()) {
    if (!overflowsADouble(c)) continue;
    ++checked;
    const Outcome o = readText(dir, c);
    EXPECT_EQ(o.kind, Outcome::Refused) << c.name << ": " << o.message;
    EXPECT_NE(o.message.find(c.name + ".json"), std::string::npos) << c.name << ": " << o.message;
  }
  EXPECT_GT(checked, 0u);
}

TEST(JsonConformance, TheCodecBoundsNestingWithAClearError) {
  for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    deep += "1";
    for (int i = 0; i < 100000; ++i) deep += open == "[" ? "]" : "}";
    const auto r = backend::decode<Any>(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().reason.find("deep"), std::string::npos) << r.error().reason;
  }
  // A depth that answers really have is fine.
  std::string nested = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(backend::decode<Any>(nested).ok());
  // At the bound, in an envelope too: the parser's own table of levels must never overflow.
  const std::size_t bound = 1022;
  EXPECT_TRUE(backend::decode<Any>(std::string(bound, '[') + std::string(bound, ']')).ok());
  EXPECT_FALSE(backend::decode<Any>(std::string(bound + 1, '[') + std::string(bound + 1, ']')).ok());
  const std::string inner = std::string(bound - 1, '[') + std::string(bound - 1, ']');
  EXPECT_TRUE(backend::decodeData<Any>(std::string_view("{\"code\":200,\"data\":" + inner + "}")).ok());
}

}  // namespace
}  // namespace korvel
