// The language table reader: the cases that decide a table's meaning, checked on the fast reader
// and on the literal pattern-based reference alike; then both compared on generated tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "support/catalogue.hpp"
#include "support/scene.hpp"
#include "korvel/utilities/csv_reader.hpp"
#include "utilities/csv_reference.hpp"

namespace korvel::utilities {
namespace {

using engine::Culture;
using engine::Value;
using Rows = std::vector<csvref::Row>;

using csvref::sameRows;

// Prints each cell with its type name, because a failure may be a matter of kind alone: the number
// 3 and the text "3" would otherwise look the same.
std::string show(const Rows& rows) {
  std::string out;
  for (auto& r : rows) {
    out += "{";
    for (auto& [k, v] : r) {
      out += k + "=" + std::string(engine::varTypeName(v.kind())) + ":" + engine::toText(v) + "; ";
    }
    out += "}\n";
  }
  return out;
}

// The result of find is dereferenced unchecked, so `name` must be a culture it knows; the empty
// name is one of them.
const Culture& culture(const char* name) { return *Culture::find(name); }

struct Case {
  const char* what;
  std::string text;
  const char* culture;
  // Column name to typed value, one map per row. A column the line does not reach is left out
  // altogether, not listed as empty.
  Rows expected;
};

// A comma splits cells when an even number of quotes follows it on the line. In a,b"c,d the first
// comma has one quote after it and stays in the cell, the second has none and splits, giving a,b"c
// and d. Numbers are tried as 32-bit ints first, then as floats in the culture's notation, and
// otherwise the cell stays text.
TEST(CsvReader, ReadsTablesAsTheirTextSays) {
  const std::vector<Case> cases = {
      {"two lines ended by line feeds", "id,en,ru\n1,Play,Go\n", "en-US", {{{"id", 1}, {"en", "Play"}, {"ru", "Go"}}}},
      {"a quoted comma stays in its cell", "id,en\n1,\"Hello, world\"\n", "", {{{"id", 1}, {"en", "Hello, world"}}}},
      {"a point decimal where the culture uses one", "id,v\nx,3.5", "en-US", {{{"id", "x"}, {"v", 3.5f}}}},
      {"a point decimal stays text under a comma culture", "id,v\nx,3.5", "ru-RU", {{{"id", "x"}, {"v", "3.5"}}}},
      {"a quoted comma decimal under a comma culture", "id,v\nx,\"3,5\"", "ru-RU", {{{"id", "x"}, {"v", 3.5f}}}},
      {"leading zeros make a whole number", "id,v\nx,007", "", {{{"id", "x"}, {"v", 7}}}},
      {"an empty first cell skips the line", "id,v\n,text\nk,2", "", {{{"id", "k"}, {"v", 2}}}},
      {"every line-break form", "h\ra\nb\r\nc\n\rd", "", {{{"h", "a"}}, {{"h", "b"}}, {{"h", "c"}}, {{"h", "d"}}}},
      {"a blank line between rows", "h\na\n\nb\r\n\r\nc", "", {{{"h", "a"}}, {{"h", "b"}}, {{"h", "c"}}}},
      {"LF CR LF is one break and one empty line", "h\na\n\r\nb", "", {{{"h", "a"}}, {{"h", "b"}}}},
      {"header line only", "id,en\n", "", {}},
      {"no line break at all", "id,en", "", {}},
      {"empty text", "", "", {}},
      {"cells beyond the headers are ignored", "a,b\n1,2,3,4", "", {{{"a", 1}, {"b", 2}}}},
      {"a short line lacks the missing columns", "a,b,c\nx", "", {{{"a", "x"}}}},
      {"a repeated header names its later column", "k,k\n1,2\n3", "", {{{"k", 2}}, {{"k", 3}}}},
      {"headers stand as written", "\"id\",e\\n\nx,y", "", {{{"\"id\"", "x"}, {"e\\n", "y"}}}},
      {"quotes trimmed at the ends, backslashes dropped", "h,g\n\"\"a\"b\"\",c\\d\\", "", {{{"h", "a\"b"}, {"g", "cd"}}}},
      {"doubled quotes inside are kept", "h,g\n\"say \"\"hi\"\"\",2", "", {{{"h", "say \"\"hi"}, {"g", 2}}}},
      {"a cell of quotes only is empty text", "h,g\n\"\",x", "", {{{"h", ""}, {"g", "x"}}}},
      {"an unbalanced quote keeps the commas before it together", "h,g,i\na,b\"c,d", "", {{{"h", "a,b\"c"}, {"g", "d"}}}},
      {"a leading comma inside an unbalanced line does not skip it", "h,g\n,\"x,y", "", {{{"h", ",\"x"}, {"g", "y"}}}},
      {"signs and spaces around whole numbers", "a,b,c,d\n -12 ,+5,-0,\t3", "", {{{"a", -12}, {"b", 5}, {"c", 0}, {"d", 3}}}},
      {"beyond 32 bits a whole number is a decimal", "a,b\n2147483647,2147483648", "",
       {{{"a", 2147483647}, {"b", 2147483648.0f}}}},
      {"the smallest int", "a,b\n-2147483648,-2147483649", "", {{{"a", INT32_MIN}, {"b", -2147483649.0f}}}},
      {"exponents and bare decimal marks", "a,b,c,d,e\n1e5,.5,5.,-2.5E-3,.", "en-US",
       {{{"a", 1e5f}, {"b", 0.5f}, {"c", 5.0f}, {"d", -2.5e-3f}, {"e", "."}}}},
      {"group marks in the whole part", "a,b,c\n\"1,000\",\"1,000.25\",\",5\"", "en-US",
       {{{"a", 1000.0f}, {"b", 1000.25f}, {"c", ",5"}}}},
      {"no digits, no number", "a,b,c,d\n+,e5,1e,-", "", {{{"a", "+"}, {"b", "e5"}, {"c", "1e"}, {"d", "-"}}}},
      {"words of infinity stay text", "a,b\ninf,NaN", "", {{{"a", "inf"}, {"b", "NaN"}}}},
      {"text beyond ASCII", "id,ru\n1,Привет, мир", "", {{{"id", 1}, {"ru", "Привет"}}}},
      {"a no-break space groups digits under ru-RU", "a\n\"1\u00A0000,5\"", "ru-RU", {{{"a", 1000.5f}}}},
      {"out of range decimals become infinity or zero", "a,b\n1e50,1e-60", "", {{{"a", HUGE_VALF}, {"b", 0.0f}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both readers are held to the same written-out rows. Comparing them only with each other
    // would let a mistake they share go unseen.
    const auto fast = csvref::rowsOf(parseCsv(c.text, culture(c.culture)));
    EXPECT_TRUE(sameRows(fast, c.expected)) << "fast:\n" << show(fast) << "expected:\n" << show(c.expected);
    const auto ref = csvref::Reader(culture(c.culture)).read(c.text);
    EXPECT_TRUE(sameRows(ref, c.expected)) << "reference:\n" << show(ref) << "expected:\n" << show(c.expected);
  }
}

// Lookups by header, as the actions make them: a repeated header is read from its later column,
// and from the earlier one where a short line lacks the later.
TEST(CsvReader, ARepeatedHeaderIsReadFromItsLaterColumnWherePresent) {
  const auto t = parseCsv("id,en,en\n1,a,b\n2,c\n", culture(""));
  // Row 0 has both "en" cells and gives the later, b. Row 1 ends after its first "en" cell, so the
  // lookup falls back to c.
  EXPECT_EQ(t.value(0, "en"), Value("b"));
  EXPECT_EQ(t.value(1, "en"), Value("c"));
  EXPECT_EQ(t.value(0, "id"), Value(1));
  // Asking for a header the table lacks gives an empty value instead of an error.
  EXPECT_TRUE(t.value(0, "ru").isNone());
}

// Tables built from the pieces that decide splitting, trimming and numbers.
std::string generatedTable(std::mt19937& rng) {
  // Some pieces carry commas, quotes or backslashes of their own, so one piece can split a cell or
  // unbalance a line. The empty piece adds more chances of an empty cell.
  static const std::vector<std::string> pieces = {
      "a", "Play", "Hello world", "Привет", "мир", "ü", "日本", "🚗", " ", "\t", "\"", "\"\"", ",", ",,", "\\", "\\\"",
      "0", "007", "-12", "+5", "3.5", "3,5", "1e5", "-2.5E-3", ".5", "5.", "2147483648", "-2147483649", "1,000",
      "1\u00A0000", "e", "-", "+", "x\"y", "NaN", "",
  };
  static const std::vector<std::string> breaks = {"\n", "\r", "\r\n", "\n\r", "\n\n", "\r\r", "\r\n\r\n", "\n\r\n"};
  // A uniform index from 0 to n - 1. n must be at least 1, since n - 1 would wrap round for an
  // unsigned zero.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::string text;
  const std::size_t lines = 1 + pick(7);
  for (std::size_t l = 0; l < lines; ++l) {
    const std::size_t cells = 1 + pick(6);
    for (std::size_t c = 0; c < cells; ++c) {
      if (c) text += ',';
      // About one cell in four opens with a quote, and about one in five of those is left
      // unclosed, which produces the unbalanced lines where the two readers are likeliest to part.
      const bool quoted = pick(4) == 0;
      if (quoted) text += '"';
      for (std::size_t k = pick(4); k > 0; --k) text += pieces[pick(pieces.size())];
      if (quoted && pick(5) != 0) text += '"';
    }
    // Lines are always separated, but the last one gets a break only half the time, so tables both
    // with and without a final line break occur.
    if (l + 1 < lines || pick(2) == 0) text += breaks[pick(breaks.size())];
  }
  return text;
}

TEST(CsvReader, AgreesWithThePatternReferenceOnGeneratedTables) {
  // The fixed seed makes a failing table number repeatable with the same standard library; the
  // distributions may draw differently under another.
  std::mt19937 rng(20261225);
  const char* cultures[] = {"", "en-US", "ru-RU"};
  std::vector<csvref::Reader> refs;
  // Readers are added in the order of `cultures`, because the loop below uses one index for both.
  for (auto* c : cultures) refs.emplace_back(culture(c));
  int disagreements = 0;
  // Stops after five disagreements so that one systematic difference does not flood the log with
  // thousands of tables.
  for (int i = 0; i < 3000 && disagreements < 5; ++i) {
    const std::string text = generatedTable(rng);
    // Cultures take turns: table 0 uses the empty one, table 1 en-US, table 2 ru-RU, table 3 the
    // empty one again.
    const std::size_t k = static_cast<std::size_t>(i) % 3;
    const auto fast = csvref::rowsOf(parseCsv(text, culture(cultures[k])));
    const auto ref = refs[k].read(text);
    if (!sameRows(fast, ref)) {
      ++disagreements;
      ADD_FAILURE() << "table " << i << " (culture '" << cultures[k] << "'):\n"
                    << ::testing::PrintToString(text) << "\nfast:\n"
                    << show(fast) << "reference:\n"
                    << show(ref);
    }
  }
}

// ---- the shared source and csvRead ----

std::vector<Value> texts(test::Scene& s) { return s.var("A", "texts").as<engine::ArrayValue>()->items; }

// The final state tells which event was raised: FINISHED leads to Done, the failLoad event NO
// TABLE to Missing. A string array starts with "old", so a test can tell an array that was emptied
// from one never touched; other element types start empty, as "old" would not fit them.
std::string readerScene(const std::string& key, const std::string& elementType) {
  return test::machine(R"([{"name":"Read","actions":[{"type":"csvRead","key":")" + key +
                           R"(","array":{"var":"texts"},"failLoad":"NO TABLE"}],
                           "transitions":{"FINISHED":"Done","NO TABLE":"Missing"}},
                          {"name":"Done"},{"name":"Missing"}])",
                       R"([{"name":"texts","type":"array","elementType":")" + elementType + R"(","value":)" + (elementType == "string" ? R"(["old"])" : "[]") + "}]");
}

TEST(CsvRead, WithoutATableLogsAndFailsToLoad) {
  test::Scene s(readerScene("en", "string"));
  s.step();
  EXPECT_EQ(s.state("A"), "Missing");
  // The whole list is compared, so an additional error line would fail the test too.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: Запуск", "info: Нету файла", "info: Запуск Стоп"}));
  EXPECT_TRUE(texts(s).empty());
}

TEST(CsvRead, FillsTheArrayWithOneColumnInFileOrder) {
  test::Scene s(readerScene("en", "string"), testing::withCatalogue({.culture = "en-US"}));
  csvReader::setData(s.world, std::make_shared<devices::TextAsset>(
                                  "Languages_qavi", "id,en,ru\n1,Play,Играть\n2,Quit,Выйти\n,skipped,x\n3,42\n4\n"));
  s.step();
  EXPECT_EQ(s.state("A"), "Done");
  // Held in a variable of its own because `texts` points into it; a pointer into the temporary
  // from var() would dangle.
  const Value value = s.var("A", "texts");
  const auto* texts = value.as<engine::ArrayValue>();
  ASSERT_EQ(texts->elementType, engine::VarType::String);
  // A number in a text column is stored as its text; a row without the column as empty text.
  EXPECT_EQ(texts->items, (std::vector<Value>{"Play", "Quit", "42", ""}));
}

// 0.1 widened to a double would print as 0.10000000149011612, so the text must be made from the
// float. Above 2^24 floats are 2 apart, which is why 16777217.5 reads back as 16777218. Under
// ru-RU the quoted "0,1" is parsed as a number and written with a comma again.
TEST(CsvRead, DecimalsInATextArrayReadAsTheirOwnShortestForm) {
  // The cell is a single-precision number; its text is that number's shortest form in the
  // device's culture, not the digits of the double it widens to.
  struct Case {
    const char* culture;
    const char* table;
    std::vector<Value> texts;
  } cases[] = {
      {"en-US", "id,v\n1,0.1\n2,3.5\n3,-2.75e3\n4,1e20\n5,16777217.5\n", {"0.1", "3.5", "-2750", "1e+20", "16777218"}},
      {"ru-RU", "id,v\n1,\"0,1\"\n2,\"-2,5\"\n", {"0,1", "-2,5"}},
  };
  for (auto& c : cases) {
    test::Scene s(readerScene("v", "string"), testing::withCatalogue({.culture = c.culture}));
    csvReader::setData(s.world, std::make_shared<devices::TextAsset>("t", c.table));
    s.step();
    EXPECT_EQ(texts(s), c.texts) << c.culture;
  }
}

TEST(CsvRead, NumbersKeepTheirKindInANumberArray) {
  test::Scene s(readerScene("id", "int"));
  csvReader::setData(s.world, std::make_shared<devices::TextAsset>("t", "id,en\n007,a\n-3,b\n"));
  s.step();
  // 007 arrives as the int 7, so the leading zeros are lost before the array is filled.
  EXPECT_EQ(texts(s), (std::vector<Value>{7, -3}));
  // Two lines are what a successful read logs, one at its start and one at its stop.
  EXPECT_TRUE(s.lines().size() == 2);  // no action error
}

TEST(CsvRead, TextInANumberArrayIsReportedAndLeftAtZero) {
  test::Scene s(readerScene("en", "int"));
  csvReader::setData(s.world, std::make_shared<devices::TextAsset>("t", "id,en\n1,a\n2,5\n"));
  s.step();
  EXPECT_EQ(s.state("A"), "Done");
  // The misfit keeps its place as 0 instead of being left out, so later elements still line up
  // with their rows.
  EXPECT_EQ(texts(s), (std::vector<Value>{0, 5}));
  // The report follows the two usual lines as a third, and the action finishes all the same: a
  // misfit does not count as a failed load.
  ASSERT_EQ(s.lines().size(), 3u);
  EXPECT_NE(s.lines()[2].find("1 value(s) of column 'en' do not fit"), std::string::npos) << s.lines()[2];
}

TEST(CsvRead, AHeaderOnlyTableGivesAnEmptyArrayAndNoEvent) {
  test::Scene s(readerScene("en", "string"));
  csvReader::setData(s.world, std::make_shared<devices::TextAsset>("t", "id,en\n"));
  s.step();
  // A table without rows is still a table: the machine leaves through FINISHED and not through NO
  // TABLE, and "old" is cleared from the array.
  EXPECT_EQ(s.state("A"), "Done");
  EXPECT_TRUE(texts(s).empty());
}

}  // namespace
}  // namespace korvel::utilities
