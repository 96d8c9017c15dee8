// Content download addresses: only files inside the title's content folder.

#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

using ContentTest = ServiceTest;

TEST_P(ContentTest, OnlyFilesInsideTheContentFolderHaveAnAddress) {
  Player p = device("p");
  Json url = ok(as(p, "GetContentDownloadUrl", {{"Key", "tracks.txt"}, {"HttpMethod", "GET"}, {"ThruCDN", true}}));
  const std::string u = url["URL"];
  EXPECT_EQ(u.rfind("file://", 0), 0u);
  EXPECT_NE(u.find("examples/content/tracks.txt"), std::string::npos);

  struct Case {
    const char* key;
    const char* error;
  } cases[] = {
      {"missing.txt", "ContentNotFound"}, {"../title.json", "InvalidParams"}, {"/etc/passwd", "InvalidParams"},
      {"a/../../title.json", "InvalidParams"}, {"", "InvalidParams"}, {".", "ContentNotFound"},
  };
  for (const Case& k : cases) EXPECT_EQ(as(p, "GetContentDownloadUrl", {{"Key", k.key}}).error(), k.error) << k.key;
  EXPECT_EQ(as(p, "GetContentDownloadUrl", {{"Key", "tracks.txt"}, {"HttpMethod", "DELETE"}}).error(), "InvalidParams");
}

KORVEL_ON_EVERY_STORE(ContentTest);

}  // namespace
}  // namespace korvel::emulator::testing
