/*
 * Checks the error catalogue and the JSON envelope that carries replies between client and
 * service. The catalogue tests expand the shared error list into a table, then compare the lookup
 * functions and the written document against it, while a handful of numbers are pinned by hand.
 * The envelope tests build text with okEnvelope or errorEnvelope, or write it out literally, and
 * read it back through parseEnvelope as a Reply holding either data or an error. Malformed input
 * must also come back as a Reply with a named error. The tests share only the constant table, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "korvel/backend/envelope.hpp"
#include "korvel/backend/errors.hpp"
#include "support/json.hpp"

namespace korvel::backend {
namespace {

using korvel::testing::parseJson;

struct Row {
  ErrorCode code;
  int number;
  int status;
};

// Each catalogue entry becomes one Row and a trailing comma, which the braced list below accepts.
// The message is dropped here, so the loop over kRows asks defaultMessage for it instead. An entry
// added to the list joins both table-driven tests without an edit here.
#define KORVEL_X(name, number, status, message) Row{ErrorCode::name, number, status},
constexpr Row kRows[] = {KORVEL_BACKEND_ERRORS(KORVEL_X)};
#undef KORVEL_X

TEST(Errors, NamesAndNumbersAreUniqueAndRoundTrip) {
  std::set<std::string_view> names;
  std::set<int> numbers;
  for (const Row& row : kRows) {
    std::string_view name = errorName(row.code);
    ASSERT_FALSE(name.empty());
    // insert().second is false when the value was already in the set, so a name or number shared
    // by two entries fails at the second one.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(numbers.insert(row.number).second) << row.number;
    EXPECT_EQ(errorFromName(name), row.code);
    EXPECT_EQ(errorFromNumber(row.number), row.code);
    EXPECT_EQ(httpStatusFor(row.code), row.status);
    EXPECT_FALSE(defaultMessage(row.code).empty()) << name;
  }
}

// Stored logs and peers compare numbers: these must never move.
TEST(Errors, PublishedNumbersAreStable) {
  // Written as literals because a check against kRows would follow the list and still pass after a
  // renumbering.
  EXPECT_EQ(static_cast<int>(ErrorCode::InternalServerError), 1000);
  EXPECT_EQ(static_cast<int>(ErrorCode::NotAuthenticated), 1100);
  EXPECT_EQ(static_cast<int>(ErrorCode::AccountNotFound), 1200);
  EXPECT_EQ(static_cast<int>(ErrorCode::InvalidUsernameOrPassword), 1201);
  EXPECT_EQ(static_cast<int>(ErrorCode::InsufficientFunds), 1403);
  EXPECT_EQ(static_cast<int>(ErrorCode::TradeNotFound), 1500);
  EXPECT_EQ(static_cast<int>(ErrorCode::ConnectionError), 9000);
  EXPECT_EQ(errorName(ErrorCode::AccountNotFound), "AccountNotFound");
  EXPECT_EQ(httpStatusFor(ErrorCode::NotAuthenticated), 401);
  EXPECT_EQ(httpStatusFor(ErrorCode::ItemNotFound), 404);
}

// Peers and other engineers read the numbers from the document; it must list each one.
TEST(Errors, DocumentListsEveryNameWithItsNumberAndStatus) {
  std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/docs/errors.md");
  ASSERT_TRUE(in) << "docs/errors.md is missing";
  std::stringstream text;
  text << in.rdbuf();
  for (const Row& row : kRows) {
    // The match is exact down to the backticks and single spaces: NotAuthenticated needs "|
    // `NotAuthenticated` | 1100 | 401 |". Row order is free, and further columns may follow the
    // status, since the line is only searched for as a substring.
    std::string line = "| `" + std::string(errorName(row.code)) + "` | " +
                       std::to_string(row.number) + " | " + std::to_string(row.status) + " |";
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
  }
}

TEST(Errors, UnknownNamesAndNumbersAreAbsent) {
  EXPECT_FALSE(errorFromName("SomethingNew"));
  EXPECT_FALSE(errorFromName(""));
  // Lookup by name is case-sensitive: "AccountNotFound" is known, its lower-case form is not.
  EXPECT_FALSE(errorFromName("accountnotfound"));
  EXPECT_FALSE(errorFromNumber(0));
  // A number outside the catalogue gives an empty name but still a usable HTTP status, 500.
  EXPECT_EQ(errorName(static_cast<ErrorCode>(4242)), "");
  EXPECT_EQ(httpStatusFor(static_cast<ErrorCode>(4242)), 500);
}

TEST(Errors, MakeErrorFillsNameNumberAndMessage) {
  Error e = makeError(ErrorCode::WrongPrice);
  EXPECT_EQ(e.name, "WrongPrice");
  EXPECT_EQ(e.code, 1404);
  EXPECT_FALSE(e.message.empty());
  EXPECT_TRUE(e.is(ErrorCode::WrongPrice));
  EXPECT_EQ(e.known(), ErrorCode::WrongPrice);
  EXPECT_EQ(makeError(ErrorCode::WrongPrice, "price is 5").message, "price is 5");
  // Unlike errorName, which gives an empty name for 4242, makeError falls back to
  // InternalServerError, so the error it builds still has a name.
  EXPECT_EQ(makeError(static_cast<ErrorCode>(4242)).name, "InternalServerError");
}

TEST(Envelope, OkEnvelopeRoundTripsItsData) {
  std::string env = okEnvelope(R"({"BackendId":"A1"})");
  // Compared as text, so member order and the lack of whitespace are fixed as well as the content.
  EXPECT_EQ(env, R"({"code":200,"status":"OK","data":{"BackendId":"A1"}})");
  Reply r = parseEnvelope(200, env);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.data(), R"({"BackendId":"A1"})");
  Reply copy = r;  // data() is a view into the copy's own text
  // Replacing r drops its text; a view in the copy that still pointed there would dangle.
  r = Reply();
  EXPECT_EQ(copy.data(), R"({"BackendId":"A1"})");
}

TEST(Envelope, ErrorEnvelopeRoundTripsItsError) {
  // The quotes and the newline must be escaped on the way out and restored on the way back, or the
  // comparison of the whole Error below fails.
  Error e = makeError(ErrorCode::AccountNotFound, "no \"such\" user\n");
  std::string env = errorEnvelope(e, 404);
  auto j = parseJson(env);
  EXPECT_EQ(j["code"], 404);
  EXPECT_EQ(j["status"], "Not Found");
  EXPECT_EQ(j["error"], "AccountNotFound");
  EXPECT_EQ(j["errorCode"], 1200);
  EXPECT_EQ(j["errorMessage"], "no \"such\" user\n");
  Reply r = parseEnvelope(404, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), e);
  EXPECT_EQ(r.httpCode(), 404);
}

// The byte 0xff never occurs in UTF-8, and parseEnvelope refuses a body that is not UTF-8, so
// errorEnvelope cannot copy the message through unchanged. Only the name is compared, because the
// message need not return byte for byte.
TEST(Envelope, ErrorEnvelopeSurvivesInvalidUtf8InMessage) {
  std::string env = errorEnvelope(makeError(ErrorCode::InvalidParams, "bad \xff byte"), 400);
  Reply r = parseEnvelope(400, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name, "InvalidParams");
}

// data() gives the value's text as it was sent: "[1, 2]" keeps its inner space, while the blanks
// after null are left out. Members may come in another order, and unknown ones such as "extra" are
// ignored.
TEST(Envelope, DataMayBeAnyJsonValue) {
  struct Case {
    const char* body;
    const char* data;
  } cases[] = {
      {R"({"code":200,"status":"OK","data":[1, 2]})", "[1, 2]"},
      {R"({"code":200,"status":"OK","data":"text"})", R"("text")"},
      {R"({"code":200,"status":"OK","data":null  })", "null"},
      {R"({"data":{"a":{"b":[]}} ,"code":200,"extra":true})", R"({"a":{"b":[]}})"},
      {R"({"code":200,"data":[ ] })", "[ ]"},
      {"  {\"code\":200,\"data\":{}}\n", "{}"},
      // valid JSON whose range is the record decoder's business, not the envelope's
      {R"({"code":200,"data":[18446744073709551616123, 1e400, -0.5E-3]})",
       "[18446744073709551616123, 1e400, -0.5E-3]"},
      {R"({"code":200,"data":{"u":"\u00e9\ud83d\ude00"}})", R"({"u":"\u00e9\ud83d\ude00"})"},
  };
  for (const Case& c : cases) {
    Reply r = parseEnvelope(200, c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().message;
    EXPECT_EQ(r.data(), c.data) << c.body;
  }
}

TEST(Envelope, UnknownErrorNameIsKeptAsSent) {
  Reply r = parseEnvelope(
      400, R"({"code":400,"status":"Bad Request","error":"BrandNewThing","errorCode":77,"errorMessage":"m"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name, "BrandNewThing");
  EXPECT_EQ(r.error().code, 77);
  EXPECT_EQ(r.error().message, "m");
}

// A missing errorCode is filled from the catalogue by name, but a missing message stays empty
// rather than becoming the default one.
TEST(Envelope, KnownNameWithoutNumberGetsOurNumber) {
  Reply r = parseEnvelope(400, R"({"code":400,"error":"InsufficientFunds"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 1403);
  EXPECT_EQ(r.error().message, "");
}

TEST(Envelope, AnythingElseIsInvalidResponse) {
  struct Case {
    int http;
    const char* body;
  } cases[] = {
      {200, ""},
      {200, "<html>hi</html>"},
      {200, "[1,2]"},
      {200, R"("just text")"},
      {200, R"({"code":200,"status":"OK"})"},                      // no data, no error
      {200, R"({"code":200,"data":{"a":1})"},                      // truncated
      {200, R"({"code":200,"data":{}} trailing)"},                 // trailing bytes
      {200, R"({"code":200,"data":{}}{"code":200,"data":{}})"},    // two documents
      {200, R"({"code":"200","data":{}})"},                        // code not a number
      {200, R"({"code":400,"data":{}})"},                          // data with failure code
      {500, R"({"code":200,"data":{}})"},                          // data with failure status
      {400, R"({"code":400,"error":7})"},                          // error not a string
      {400, R"({"code":400,"error":""})"},                         // empty error name
      {400, R"({"code":400,"error":"X","errorCode":"n"})"},        // number not a number
      // broken inside the data member
      {200, R"({"code":200,"data":{"a":tru}})"},
      {200, R"({"code":200,"data":[1,,2]})"},
      {200, R"({"code":200,"data":[01]})"},
      {200, R"({"code":200,"data":{"a":"\x"}})"},
      {200, R"({"code":200,"data":{"a":}})"},
      {200, R"({"code":200,"data":nul})"},
      {200, "{\"code\":200,\"data\":{\"a\":\"\xff\"}}"},  // not UTF-8
  };
  for (const Case& c : cases) {
    Reply r = parseEnvelope(c.http, c.body);
    // Stops at the first body wrongly accepted, since the lines below read error(), which only a
    // failed reply has reason to hold.
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().name, "InvalidResponse") << c.body;
    EXPECT_EQ(r.error().code, 9002);
    EXPECT_EQ(r.body(), c.body);  // the raw answer is kept for diagnostics
  }
}

TEST(Envelope, DeepNestingIsRefusedNotOverflowed) {
  // The brackets balance, so depth alone is the reason for refusal. A parser that recursed once
  // per level without a limit could exhaust the stack at 100000 levels.
  std::string deep = R"({"code":200,"data":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  Reply r = parseEnvelope(200, deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name, "InvalidResponse");
}

// Status 503 decides the name when the body is no envelope; similar HTML under status 200 is
// InvalidResponse.
TEST(Envelope, GatewayUnavailableIsServiceUnavailable) {
  Reply r = parseEnvelope(503, "<html>down for maintenance</html>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name, "ServiceUnavailable");
}

TEST(Envelope, SuccessDataBuildsAWholeEnvelope) {
  Reply r = Reply::successData(R"({"x":1})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.data(), R"({"x":1})");
  // body() must be a full envelope and not just the data, so that it can be parsed again like a
  // received answer.
  EXPECT_TRUE(parseEnvelope(200, r.body()).ok());
}

}  // namespace
}  // namespace korvel::backend
