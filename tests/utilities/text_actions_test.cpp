/*
 * Runs text, date, value, array and keyboard actions inside small state machines and checks the
 * variables they store, whether they finish and what they log. Most tests build a single state on
 * object A with oneState, step the world once and read the result back through text and finished.
 * The functions behind some actions, keepCyrillic, parseDate and formatDate, are also called
 * directly with tables of cases. Where an action is given input it can't use, the tests expect the
 * target to stay unchanged, the action to stay unfinished and one line to be logged.
 */
#include <gtest/gtest.h>

#include "korvel/devices/keyboard/keyboard.hpp"
#include "korvel/devices/network_time/network_time.hpp"
#include "support/scene.hpp"
#include "korvel/utilities/date_text.hpp"
#include "korvel/utilities/text_actions.hpp"

namespace korvel::utilities {
namespace {

using test::oneState;
// The variable must exist and hold a string, since the result of as is dereferenced unchecked.
std::string text(test::Scene& s, const std::string& v) { return *s.var("A", v).as<std::string>(); }
// `i` is the action's place in the state's list. It looks at the active state, so it is of use
// only while the machine has not moved on.
bool finished(test::Scene& s, std::size_t i = 0) { return s.fsm("A").activeState()->actions()[i]->finished(); }

TEST(StringLatin, KeepsOnlyLowerCaseCyrillicLetters) {
  // Capitals, spaces and punctuation are dropped, so "Привет, мир" loses П, the comma and the
  // space. The letter ё has its own case because Unicode places it outside the а to я range.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Привет, мир", "риветмир"}, {"ёжик Ёж", "ёжикж"}, {"hello 123", ""}, {"", ""}, {"щъыьэюя", "щъыьэюя"}};
  for (auto& c : cases) EXPECT_EQ(keepCyrillic(c.in), c.out) << c.in;
  // Д is a capital and "!" no letter, so only "а" is kept, while `ch` still ends on the dropped
  // "!".
  auto s = oneState(R"({"type":"StringLatin","stringVariable":"Да!","ch":{"var":"ch"},"storeResult":{"var":"r"}})",
                R"([{"name":"ch","type":"string"},{"name":"r","type":"string"}])");
  s.step();
  EXPECT_EQ(text(s, "r"), "а");
  EXPECT_EQ(text(s, "ch"), "!") << "the last character examined";
}

TEST(DateText, ReadsTheCulturesFormsAndWritesPatterns) {
  using namespace std::chrono;
  const auto ru = *engine::Culture::find("ru-RU");
  const auto us = *engine::Culture::find("en-US");
  const auto& inv = engine::Culture::invariant();
  // 1 December 2026, a date whose day and month differ, so swapping them would show. It is the
  // expected reading and also the input of the formats below.
  const auto at = sys_days(2026y / 12 / 1) + 14h + 5min + 9s;
  // The ISO form is read even under ru-RU, but slashes are not, as that culture writes dots. 31
  // February doesn't exist, and 13:05 can't go with PM.
  struct Case {
    const char* text;
    const engine::Culture* culture;
    bool ok;
  } reads[] = {
      {"01.12.2026 14:05:09", &ru, true}, {"12/1/2026 2:05:09 PM", &us, true}, {"12/01/2026 14:05:09", &inv, true},
      {"2026-12-01T14:05:09", &ru, true}, {"12/01/2026 14:05:09", &ru, false}, {"31.02.2026", &ru, false},
      {"yesterday", &inv, false},         {"12/1/2026 13:05 PM", &us, false},
  };
  for (auto& c : reads) {
    auto d = parseDate(c.text, *c.culture);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    // Skips a failed parse, which the check above has reported, so the optional is not
    // dereferenced when empty.
    if (d && c.ok) {
      EXPECT_EQ(d->reading, at) << c.text;
    }
  }
  auto zoned = parseDate("2026-12-01T17:05:09+03:00", inv);
  ASSERT_TRUE(zoned && zoned->offsetMinutes);
  // +03:00 is 3 * 60 minutes.
  EXPECT_EQ(*zoned->offsetMinutes, 180);

  // A "/" stands for the culture's date separator, so ru-RU writes dots but keeps the pattern's
  // month-first order. Russian month names change case: "декабря" beside a day number, "декабрь"
  // without one. Quotes and a backslash mark literal text, and a lone "g" selects a standard
  // format.
  struct Format {
    const char* pattern;
    const engine::Culture* culture;
    const char* out;
  } formats[] = {
      {"MM/dd/yyyy HH:mm", &inv, "12/01/2026 14:05"}, {"MM/dd/yyyy HH:mm", &ru, "12.01.2026 14:05"},
      {"d MMMM yyyy, dddd", &ru, "1 декабря 2026, вторник"}, {"MMMM yyyy", &ru, "декабрь 2026"}, {"h:mm tt", &us, "2:05 PM"},
      {"'at' H\\h", &inv, "at 14h"}, {"g", &us, "12/1/2026 2:05 PM"}, {"yy-M-d s.fff", &inv, "26-12-1 9.000"},
  };
  // A refused pattern shows up as "?" in the failure message instead of dereferencing an empty
  // optional.
  for (auto& f : formats) EXPECT_EQ(formatDate(at, f.pattern, *f.culture).value_or("?"), f.out) << f.pattern;
  // An unknown pattern letter and an unclosed quote both give no result.
  EXPECT_FALSE(formatDate(at, "Q", inv));
  EXPECT_FALSE(formatDate(at, "'open", inv));
}

TEST(DateConvert, ConvertsInTheWorldsCultureAndReportsWhatIsNoDate) {
  auto s = oneState(R"({"type":"DateConvert","timeString":"01.12.2026 14:05","storeString":{"var":"r"}},
                   {"type":"DateConvert","timeString":"not a date","storeString":{"var":"bad"}})",
                R"([{"name":"r","type":"string"},{"name":"bad","type":"string","value":"kept"}])",
                {.culture = "ru-RU"});
  s.step();
  // Read day first as 1 December, then written month first with the culture's dots.
  EXPECT_EQ(text(s, "r"), "12.01.2026 14:05");
  // The variable starts as "kept", so a write on failure would be noticed.
  EXPECT_EQ(text(s, "bad"), "kept");
  EXPECT_FALSE(finished(s, 1)) << "a failed conversion does not finish";
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_NE(s.lines()[0].find("'not a date' is not a date in the current culture"), std::string::npos);
}

TEST(DateTimeToLocal, MovesUniversalTimeIntoTheDevicesZone) {
  auto s = oneState(R"({"type":"DateTimeToLocal","timeString":"12/1/2026 10:00:00 PM","storeString":{"var":"r"}},
                   {"type":"DateTimeToLocal","timeString":"2026-12-01T22:00:00+01:00","storeString":{"var":"z"}})",
                R"([{"name":"r","type":"string"},{"name":"z","type":"string"}])", {.culture = "en-US"});
  // Puts the device three hours ahead of UTC before the actions run.
  s.world.state<devices::DeviceClock>().set(std::nullopt, 180);
  s.step();
  // 22:00 UTC plus three hours passes midnight into 2 December.
  EXPECT_EQ(text(s, "r"), "12/2/2026 1:00:00 AM");
  // The text's own offset counts first: 22:00+01:00 is 21:00 UTC, and three hours more make
  // midnight.
  EXPECT_EQ(text(s, "z"), "12/2/2026 12:00:00 AM");
}

TEST(ValueActions, SmallTests) {
  // Zero counts as positive. Vector3Compare ignores y, as 100 passes against a limit of 1, and
  // needs the sizes of x and z strictly below the limit: 1 fails, and so does -2.
  struct Case {
    const char* action;
    bool expect;
  } cases[] = {
      {R"({"type":"IntToBool","integer1":3,"integerEquad":3,"storeResult":{"var":"b"}})", true},
      {R"({"type":"IntToBool","integer1":3,"storeResult":{"var":"b"}})", false},
      {R"({"type":"FloatPositive","floatVariable":0,"storeResult":{"var":"b"}})", true},
      {R"({"type":"FloatPositive","floatVariable":-0.001,"storeResult":{"var":"b"}})", false},
      {R"({"type":"Vector3Compare","vector3Variable":[0.5,100,-0.5],"floatComp":1,"result":{"var":"b"}})", true},
      {R"({"type":"Vector3Compare","vector3Variable":[1,0,0],"floatComp":1,"result":{"var":"b"}})", false},
      {R"({"type":"Vector3Compare","vector3Variable":[0,0,-2],"floatComp":1,"result":{"var":"b"}})", false},
  };
  for (auto& c : cases) {
    auto s = oneState(c.action, R"([{"name":"b","type":"bool","value":false}])");
    // Starts from the opposite answer, so an action that writes nothing fails the test.
    s.fsm("A").findVariable("b")->set(!c.expect);
    s.step();
    EXPECT_EQ(*s.var("A", "b").as<bool>(), c.expect) << c.action;
    EXPECT_TRUE(finished(s)) << c.action;
  }
}

TEST(ArrayTransTop, BringsOneElementToTheFront) {
  auto s = oneState(R"({"type":"ArrayTransTop","array":{"var":"a"},"index":2},{"type":"ArrayTransTop","array":{"var":"b"},"index":4})",
                R"([{"name":"a","type":"array","elementType":"string","value":["a","b","c","d"]},
                    {"name":"b","type":"array","elementType":"string","value":["x"]}])");
  s.step();
  std::vector<std::string> got;
  // Kept in a local because the loop walks items that belong to it.
  const auto a = s.var("A", "a");
  for (auto& v : a.as<engine::ArrayValue>()->items) got.push_back(*v.as<std::string>());
  // The others move back one place and keep their order; swapping "a" and "c" would give c, b, a,
  // d.
  EXPECT_EQ(got, (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(s.var("A", "b").as<engine::ArrayValue>()->items.size(), 1u);
  EXPECT_FALSE(finished(s, 1));
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_NE(s.lines()[0].find("Index 4 is outside the array of 1 element(s)"), std::string::npos);
}

TEST(SetTextIDTranslate, AsksTheTranslationMachineForTheText) {
  test::Scene s(R"({"name":"t","objects":[{"name":"Label","components":[
      {"type":"Fsm","name":"TextTranslate","variables":[{"name":"textID","type":"string"},{"name":"textUpdate","type":"string"}],
       "events":[{"name":"TextTranslate/Update"}],"states":[{"name":"Idle","actions":[],"transitions":{"TextTranslate/Update":"Shown"}},
        {"name":"Shown","actions":[]}]},
      {"type":"Fsm","name":"Caller","states":[{"name":"S","actions":[{"type":"SetTextIDTranslate","setID":"menu.play"}]}]}]},
    {"name":"Bare","components":[{"type":"Fsm","name":"Caller","states":[{"name":"S","actions":[{"type":"SetTextIDTranslate","setID":"x"}]}]}]}]})");
  // Within this one step Caller fills both variables of the TextTranslate machine on its own
  // object and sends the event that moves it from Idle to Shown.
  s.step();
  auto& tt = s.fsm("Label", "TextTranslate");
  EXPECT_EQ(*tt.findVariable("textID")->value().as<std::string>(), "menu.play");
  EXPECT_EQ(*tt.findVariable("textUpdate")->value().as<std::string>(), "menu.play");
  EXPECT_EQ(tt.activeStateName(), "Shown");
  // Bare has a Caller but no TextTranslate machine, so its action reports that and stays
  // unfinished.
  EXPECT_FALSE(s.fsm("Bare").activeState()->actions()[0]->finished());
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_NE(s.lines()[0].find("'Bare' has no state machine named TextTranslate"), std::string::npos);
}

TEST(KeyboardShowEvent, FiresOnlyWhileTheKeyboardIsShown) {
  for (bool shown : {false, true}) {
    test::Scene s(R"({"name":"t","objects":[{"name":"Kb","components":[{"type":"ScreenKeyboard","visible":)" +
                  std::string(shown ? "true" : "false") + R"(,"text":"abcdef","characterLimit":3}]},
        {"name":"A","components":[{"type":"Fsm","name":"M","states":[
          {"name":"S","actions":[{"type":"KeyboardShowEvent","isVisible":"SHOWN"},{"type":"KeyboardCharacterLimit"}],
           "transitions":{"SHOWN":"Up","FINISHED":"Down"}},{"name":"Up","actions":[]},{"name":"Down","actions":[]}]}]}]})");
    s.step();
    // Both outcomes have a transition, so the state reached tells whether SHOWN was sent or the
    // actions simply finished.
    EXPECT_EQ(s.state("A"), shown ? "Up" : "Down");
    EXPECT_EQ(devices::OnScreenKeyboard::of(s.world).text(), "abc") << "cut to the limit";
  }
}

}  // namespace
}  // namespace korvel::utilities
