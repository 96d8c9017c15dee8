// The title file: the example loads, and every kind of mistake is reported with the file, the
// JSON path and the problem.

#include "korvel/emulator/title_file.hpp"

#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

// Loads the example file and spot-checks its title. The pointer and the news count are asserted
// because the test cannot go on usefully without them.
TEST(TitleFileTest, ExampleLoads) {
  TitleCatalog titles = TitleCatalog::load(exampleTitleFile());
  const TitleConfig* t = titles.find("KRV1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->titleData.front(),
            (std::pair<std::string, std::string>{"motd", "Welcome to Korvel! Season 3 starts on Friday."}));
  EXPECT_EQ(t->publisherData.size(), 2u);
  ASSERT_EQ(t->news.size(), 2u);
  // Once a file is loaded, only the titles it lists exist. A catalog without a file behaves the
  // other way round, as the next test shows.
  EXPECT_EQ(titles.find("OTHER"), nullptr);
}

// A default catalog answers for any identifier with an empty title, so find does not return null
// here.
TEST(TitleFileTest, WithoutAFileEveryTitleIsEmpty) {
  TitleCatalog titles;
  ASSERT_NE(titles.find("ANY"), nullptr);
  EXPECT_TRUE(titles.find("ANY")->titleData.empty());
}

// Parses small broken texts and compares the start of each message. The paths follow JSON pointer
// form, so /titles/1/titleId is the identifier of the second title, which is where a duplicate is
// reported.
TEST(TitleFileTest, MistakesNameFilePathAndProblem) {
  // An expected text may stop early: the Timestamp row ends after the path, which leaves the
  // wording of the date problem open.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{", "t.json: not valid JSON"},
      {"[]", "t.json: /: expected an object"},
      {R"({"title": []})", "t.json: /title: unknown section"},
      {R"({"titles": {}})", "t.json: /titles: expected an array"},
      {R"({"titles": [{"titleData": {}}]})", "t.json: /titles/0: missing \"titleId\""},
      {R"({"titles": [{"titleId": ""}]})", "t.json: /titles/0/titleId: must not be empty"},
      {R"({"titles": [{"titleId": "A"}, {"titleId": "A"}]})", "t.json: /titles/1/titleId: title \"A\" appears twice"},
      {R"({"titles": [{"titleId": "A", "titledata": {}}]})", "t.json: /titles/0/titledata: unknown section of a title"},
      {R"({"titles": [{"titleId": "A", "titleData": {"motd": 5}}]})",
       "t.json: /titles/0/titleData/motd: expected a string"},
      {R"({"titles": [{"titleId": "A", "news": [{"NewsId": "n", "Timestamp": "yesterday"}]}]})",
       "t.json: /titles/0/news/0/Timestamp: "},
      {R"({"titles": [{"titleId": "A", "news": [{"Timestamp": "2026-01-01T00:00:00Z"}]}]})",
       "t.json: /titles/0/news/0: a news item needs a NewsId"},
      {R"({"titles": [{"titleId": "A", "news": [{"NewsId": "n"}]}]})",
       "t.json: /titles/0/news/0: a news item needs a Timestamp"},
      {R"({"titles": [{"titleId": "A", "clientAccess": {"addVirtualCurrency": 0}}]})",
       "t.json: /titles/0/clientAccess/addVirtualCurrency: expected true or false"},
      {R"({"titles": [{"titleId": "A", "clientAccess": {"mint": false}}]})",
       "t.json: /titles/0/clientAccess/mint: unknown switch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      TitleCatalog::parse(c.text, "t.json");
      // Reached only when parse did not throw, so a mistake that is let through fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const TitleFileError& e) {
      // Searching backwards from position 0 can only match at the very start, which makes this a
      // test for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
    }
  }
}

// Hostile nesting is refused before anything walks it (a deep "regions" used to overflow the
// stack at start-up), with the file and the depth in the message.
TEST(TitleFileTest, DeepNestingIsRefusedWithTheDepth) {
  // 100000 open brackets go far beyond the limit of 512, and the text is otherwise balanced, so
  // the depth is the only thing wrong with it.
  const std::string deep = R"({"titles": [{"titleId": "A", "regions": )" + std::string(100000, '[') +
                           std::string(100000, ']') + "}]}";
  try {
    TitleCatalog::parse(deep, "t.json");
    ADD_FAILURE() << "accepted";
  } catch (const TitleFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("t.json: nested deeper than 512 levels (line 1, column ", 0), 0u)
        << e.what();
  }
  // Brackets inside strings do not count.
  const std::string text = R"({"titles": [{"titleId": "A", "titleData": {"k": ")" + std::string(5000, '[') + R"("}}]})";
  // The string holds 5000 brackets, well over the limit, and must come back whole.
  EXPECT_EQ(TitleCatalog::parse(text, "t.json").find("A")->titleData.front().second.size(), 5000u);
}

// Currencies and the default catalog are not turned into fields checked here; they stay readable
// in the title's raw JSON for the code that needs them.
TEST(TitleFileTest, LaterSectionsAreKeptForTheirOperations) {
  TitleCatalog titles = TitleCatalog::parse(
      R"({"titles": [{"titleId": "A", "currencies": [{"code": "GC", "initial": 100}], "defaultCatalog": "main"}]})",
      "t.json");
  EXPECT_EQ(titles.find("A")->raw["currencies"][0]["code"], "GC");
}

// Errors in the file must come out of the service's constructor as the same TitleFileError that
// the parser throws, both for a bad value and for a file that does not exist.
TEST(TitleFileTest, ServiceReportsTheFileItCouldNotUse) {
  TempDir dir;
  Options o;
  o.titleFile = dir.file("broken.json", R"({"titles": [{"titleId": 1}]})");
  try {
    Service s(o);
    ADD_FAILURE() << "accepted";
  } catch (const TitleFileError& e) {
    // The message begins with the file's directory, which changes from run to run, so the text is
    // searched for anywhere in it.
    EXPECT_NE(std::string(e.what()).find("broken.json: /titles/0/titleId: expected a string"), std::string::npos)
        << e.what();
  }
  o.titleFile = dir.path() / "missing.json";
  EXPECT_THROW(Service{o}, TitleFileError);
}

}  // namespace
}  // namespace korvel::emulator::testing


namespace korvel::emulator::testing {
namespace {

// Every section is checked when the service starts, also those that operations read later, so a
// bad value stops the start naming its place instead of failing each request that uses it.
TEST(TitleFileTest, TheWholeFileIsCheckedWhenTheServiceStarts) {
  // Where a row's expected text ends with the path alone, the rest of the message is free, and it
  // may even point deeper, as for the catalog item.
  struct Case {
    const char* entry;  // members of the one title beside its titleId
    const char* expected;
  } cases[] = {
      {R"("currencies": [{"code": "GC", "initial": "lots"}])", "/titles/0/currencies/0/initial: expected an integer"},
      {R"("statistics": [{"name": "score", "aggregation": "Mean"}])", "/titles/0/statistics/0/aggregation: "},
      {R"("catalogs": [{"version": "main", "items": [{"ItemId": 7}]}])", "/titles/0/catalogs/0/items/0"},
      {R"("regions": [{"Region": "Moon"}])", "/titles/0/regions/0"},
      {R"("regions": {"Region": "USEast"})", "/titles/0/regions: expected an array"},
      {R"("functions": ["sendPushPlayer", 3])", "/titles/0/functions/1: expected a string"},
      {R"("characterTypes": "pilot")", "/titles/0/characterTypes: expected an array"},
      {R"("contentFolder": ["content/"])", "/titles/0/contentFolder: expected a string"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Fresh options for every row keep one case's settings from reaching the next.
    Options o = testOptions(std::make_shared<ManualClock>());
    o.titleFile = dir.file("t.json", std::string(R"({"titles": [{"titleId": "A", )") + c.entry + "}]}");
    try {
      Service service(o);
      ADD_FAILURE() << "started";
    } catch (const TitleFileError& e) {
      const std::string what = e.what();
      // The full file path comes first in the message, so the prefix is built from the same option
      // the service was given.
      EXPECT_EQ(what.rfind(o.titleFile->string() + ": " + c.expected, 0), 0u) << what;
    }
  }
}

}  // namespace
}  // namespace korvel::emulator::testing
