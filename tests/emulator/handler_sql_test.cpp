// Handlers hold the rules and call the stores; SQL text belongs to the stores (stores_sql.cpp),
// the schema and the drivers. This reads the handler files and finds any SQL left in them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace korvel::emulator::testing {
namespace {

// Handler files whose SQL has not moved into a store yet. A file leaves this table when its
// statements do; the test fails for a listed file that has none left, so the table stays true.
const std::set<std::string> kNotMovedYet = {
    "account_ops.cpp",       "combined_info.cpp", "economy_statistics.cpp", "login_ops.cpp",
    "social_characters.cpp", "social_events.cpp", "social_friends.cpp",     "social_games.cpp",
};

bool isHandlerFile(const std::string& name) {
  static const std::regex handler(R"((.*_ops|economy_.*|social_.*|combined_info)\.cpp)");
  return std::regex_match(name, handler);
}

TEST(HandlerSql, HandlerFilesHoldNoSql) {
  // A statement's opening word in a string, or a statement run on a connection.
  const std::regex sql(R"re("\s*(SELECT|INSERT|UPDATE|DELETE|WITH|CREATE|DROP|ALTER)\s|\bdb\s*\.\s*(query|exec)\s*\()re");  // upper case, as every statement here is written
  int handlers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KORVEL_SOURCE_DIR "/src/korvel/emulator")) {
    const std::string name = entry.path().filename().string();
    if (!isHandlerFile(name)) continue;
    ++handlers;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const bool hasSql = std::regex_search(text, sql);
    if (kNotMovedYet.count(name))
      EXPECT_TRUE(hasSql) << name << " holds no SQL any more: take it out of kNotMovedYet";
    else
      EXPECT_FALSE(hasSql) << name << " holds SQL: move it into a store";
  }
  EXPECT_GT(handlers, 0);
}

}  // namespace
}  // namespace korvel::emulator::testing
