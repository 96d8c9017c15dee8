// Handlers hold the rules and call the stores; SQL text belongs to the stores (stores_sql.cpp),
// the schema and the drivers. This reads the handler files and finds any SQL left in them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace korvel::emulator::testing {
namespace {

bool isHandlerFile(const std::string& name) {
  static const std::regex handler(R"((.*_ops|economy_.*|social_.*|combined_info)\.cpp)");
  return std::regex_match(name, handler);
}

TEST(HandlerSql, HandlerFilesHoldNoSql) {
  // A statement's opening word in a string, a script, or a statement run on a connection.
  const std::regex sql(
      R"re("\s*(SELECT|INSERT|UPDATE|DELETE|WITH|CREATE|DROP|ALTER)\s|R"sql\(|\b(db|db_)\s*\.\s*(query|exec|script)\s*\()re");
  int handlers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KORVEL_SOURCE_DIR "/src/korvel/emulator")) {
    const std::string name = entry.path().filename().string();
    if (!isHandlerFile(name)) continue;
    ++handlers;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_FALSE(std::regex_search(text, sql)) << name << " holds SQL: move it into a store";
  }
  EXPECT_GT(handlers, 0);
  // The check sees SQL where it belongs, so it would see it in a handler too.
  for (const char* store : {"stores_sql.cpp", "schema.cpp"}) {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR "/src/korvel/emulator/") + store);
    EXPECT_TRUE(std::regex_search(std::string{std::istreambuf_iterator<char>(in), {}}, sql)) << store;
  }
}

}  // namespace
}  // namespace korvel::emulator::testing
