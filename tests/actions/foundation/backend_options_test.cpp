// The back-end action skeleton's declared options: the lines, the order of line and outputs,
// finishing on failure, and setting the title identifier.

#include <gtest/gtest.h>

#include <string>

#include "option_variants.hpp"
#include "support/backend_fixture.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::BackendFixture;
using korvel::testing::Lines;
using korvel::testing::Machine;
using namespace variants;

class BackendVariations : public BackendFixture {
 public:  // the case table takes pointers to run<…>, which a protected member does not allow
  struct Outcome {
    Lines lines;
    std::string state;
    bool finished = false;
    std::size_t linesAtWrite = 0;
  };

  template <const BackendOptions& O>
  Outcome run(bool succeed) {
    if (succeed) script->reply("GetTitleData", R"({"Data":{"k":"v"}})");
    else script->fail("GetTitleData", "AccountNotFound");
    auto m = machine<Variant<O>>([](Variant<O>& a, Machine&) {
      a.log = true;
      a.titleID = std::string("T9");
    });
    answer();
    Outcome out{infoLines(), m.state(), m.finished(), m->linesAtWrite};
    world->log.clear();
    return out;
  }
};

TEST_F(BackendVariations, LinesFollowTheDeclaredOptions) {
  struct Case {
    const char* name;
    Outcome (BackendVariations::*run)(bool);
    std::string success, failure;
  };
  const Case cases[] = {
      {"plain", &BackendVariations::run<kPlain>, "TARQLog - Doing Things was successful (Client)!",
       "TARQLog - There was an error Doing Things (Client)! The error is: 'AccountNotFound'!"},
      {"no client tag", &BackendVariations::run<kNoClientTag>, "TARQLog - Doing Things was successful!",
       "TARQLog - There was an error Doing Things! The error is: 'AccountNotFound'!"},
      {"no client tag on error", &BackendVariations::run<kNoClientTagOnError>,
       "TARQLog - Doing Things was successful (Client)!",
       "TARQLog - There was an error Doing Things! The error is: 'AccountNotFound'!"},
      {"other error phrase", &BackendVariations::run<kOtherErrorPhrase>,
       "TARQLog - Doing Things was successful (Client)!",
       "TARQLog - There was an error doing the things (Client)! The error is: 'AccountNotFound'!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((this->*c.run)(true).lines, Lines{c.success}) << c.name;
    EXPECT_EQ((this->*c.run)(false).lines, Lines{c.failure}) << c.name;
  }
}

TEST_F(BackendVariations, TheSuccessLineMayComeBeforeTheOutputs) {
  EXPECT_EQ(run<kPlain>(true).linesAtWrite, 0u);
  EXPECT_EQ(run<kLineFirst>(true).linesAtWrite, 1u);
}

TEST_F(BackendVariations, WithoutALogFlagThereIsNoSuccessLineAndFailureMayFinish) {
  auto ok = run<kFinishOnFailure>(true);
  EXPECT_TRUE(ok.lines.empty());  // `log` is not a parameter: never a success line
  EXPECT_EQ(ok.state, "FINISHED");
  auto failed = run<kFinishOnFailure>(false);
  EXPECT_EQ(failed.lines.size(), 1u);
  EXPECT_TRUE(failed.finished);
  EXPECT_EQ(failed.state, "FINISHED");  // errorEvent empty: FINISHED follows it
}

TEST_F(BackendVariations, TitleIdentifierIsSetOnlyWhenDeclared) {
  run<kPlain>(true);
  EXPECT_EQ(client->titleId(), "");
  run<kSetsTitle>(true);
  EXPECT_EQ(client->titleId(), "T9");
  EXPECT_EQ(script->last().titleId, "T9");  // set before the request went out
}

}  // namespace
}  // namespace korvel::actions
