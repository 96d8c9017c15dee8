// Trading: parameters, the request lists of the general and gift forms, the trade holders of the
// answers, lines, and the two trade readers.

#include "korvel/actions/backend/economy/trading_actions.hpp"

#include <gtest/gtest.h>

#include "social_support.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::Lines;
using korvel::testing::Machine;
using korvel::testing::SocialFixture;
using nlohmann::json;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// A trade nobody has taken: the accepted fields, FilledAt, CancelledAt and InvalidatedAt are
// absent. The first reader test depends on these gaps to show that a reader writes empty values
// for them, so adding such a field here would break it.
constexpr const char* kOpenTrade = R"({"Trade":{"TradeId":"TR1","OfferingPlayerId":"P1","Status":"Open",
  "OfferedInventoryInstanceIds":["i1"],"OfferedCatalogItemIds":["sword"],"RequestedCatalogItemIds":["shield"],
  "AllowedPlayerIds":["P2"],"OpenedAt":"2026-12-01T10:00:00Z"}})";
// The same trade after P2 took it. Status, AcceptedPlayerId, j7 and FilledAt differ from
// kOpenTrade, which lets the index reader test tell which of two holders was read.
constexpr const char* kAcceptedTrade = R"({"Trade":{"TradeId":"TR1","OfferingPlayerId":"P1","Status":"Filled",
  "OfferedInventoryInstanceIds":["i1"],"OfferedCatalogItemIds":["sword"],"RequestedCatalogItemIds":["shield"],
  "AllowedPlayerIds":["P2"],"AcceptedPlayerId":"P2","AcceptedInventoryInstanceIds":["j7"],
  "OpenedAt":"2026-12-01T10:00:00Z","FilledAt":"2026-12-01T11:30:00Z"}})";

// Adds one helper to the shared fixture, so the reader tests can start from a filled holder
// without first running an action that fetches a trade.
class TradingActions : public SocialFixture {
 public:
  // A trade holder decoded from an answer's "Trade".
  static std::shared_ptr<cm::TradeInfo> tradeHolder(const char* answer) {
    // The answer must decode as a TradeResult, because the value is taken without a check. The two
    // constants above meet this.
    auto r = backend::decode<backend::TradeResult>(answer);
    return cm::TradeInfo::create(r.value().Trade);
  }
};

// Parameters are compared as text, name:type:direction, in declared order, so a rename, a changed
// type or a swap of two parameters fails here. The closing parameters are added by withClosing,
// which keeps the table to what is particular to each action.
TEST_F(TradingActions, EachActionDeclaresItsParametersInOrder) {
  using korvel::testing::withClosing;
  // The thirteen outputs that both readers share. Both expected lists are built from this one, so
  // the readers are held to the same names in the same order.
  const Lines readerOut = {"status:string:out", "tradeID:string:out", "offeringPlayerID:string:out",
                           "offeredInventoryInstanceIds:array:out", "offeredCatalogItemIds:array:out",
                           "requestedCatalogItemIds:array:out", "allowedPlayerIds:array:out",
                           "acceptedPlayerID:string:out", "acceptedInventoryInstanceIds:array:out",
                           "openedAt:string:out", "filledAt:string:out", "cancelledAt:string:out",
                           "invalidatedAt:string:out"};
  // The array and the index come before the shared outputs and storeTradeInfo after them: 2 + 13 +
  // 1 = 16 entries before the closing ones.
  Lines fromIndex = {"tradeInfos:array:in<TradeInfo>", "index:int:in"};
  fromIndex.insert(fromIndex.end(), readerOut.begin(), readerOut.end());
  fromIndex.push_back("storeTradeInfo:object:out<TradeInfo>");
  // The object reader takes the holder itself and has no storeTradeInfo, so it has 1 + 13 = 14
  // entries before the closing ones.
  Lines fromObject = {"tradeInfo:object:in<TradeInfo>"};
  fromObject.insert(fromObject.end(), readerOut.begin(), readerOut.end());
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientOpenTrade",
       {"instanceIDs:array:in", "requestIDs:array:in", "secondPlayerId:string:in", "tradeInfo:object:out<TradeInfo>"}},
      {"TARQActionsClientOpenPodarok",
       {"instanceID:string:in", "requestID:string:in", "secondPlayerId:string:in", "tradeInfo:object:out<TradeInfo>"}},
      {"TARQActionsClientAcceptTrade",
       {"offeringPlayerID:string:in", "tradeID:string:in", "acceptedInstanceIds:array:in",
        "tradeInfo:object:out<TradeInfo>"}},
      {"TARQActionsClientAcceptPodarok",
       {"offeringPlayerID:string:in", "tradeID:string:in", "instanceID:string:in", "tradeInfo:object:out<TradeInfo>"}},
      {"TARQActionsClientCancelTrade", {"tradeID:string:in", "tradeInfo:object:out<TradeInfo>"}},
      {"TARQActionsClientGetTradeStatus",
       {"offeringPlayerID:string:in", "tradeID:string:in", "tradeInfo:object:out<TradeInfo>"}},
      {"TARQActionsClientGetPlayerTrades",
       {"statusFilter:plain enum TradeStatus:in", "openedTrades:array:out<TradeInfo>",
        "acceptedTrades:array:out<TradeInfo>"}},
      {"TARQActionsClientGetTradeInfoProperties", fromObject},
      {"TARQActionsClientGetTradeInfoPropertiesFromIndex", fromIndex},
  };
  for (const auto& [name, expected] : cases) {
    // The lookup goes by the name as text, so an action that compiles but is not registered in the
    // catalogue is caught as well.
    const auto* type = korvel::testing::catalogue().actions.find(name);
    // A fatal check, since the lines below dereference the type. One missing name therefore ends
    // the test before the later rows are looked at.
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->category, "backend") << name;
    EXPECT_EQ(korvel::testing::describeParameters(*type), withClosing(expected)) << name;
  }
  // The value an untouched action starts with. The "trades, default" request in the next test
  // comes from it.
  EXPECT_EQ(TARQActionsClientGetPlayerTrades{}.statusFilter, backend::TradeStatus::Invalid);
}

// Bodies are compared as parsed JSON: the order of keys and the spacing do not count, but the
// order inside a list does, and so does the difference between [] and [""].
TEST_F(TradingActions, RequestsBuildTheirListsFromArraysOrFromOneText) {
  struct Case {
    const char* name;
    // Each request is wrapped in a function, so building the table runs no action; the loop at the
    // end runs them one by one.
    std::function<json()> run;
    const char* body;
  };
  const Case cases[] = {
      // Two offered instances in order; no requested items; an empty allowed player still counts.
      {"open", [&] { return requestOf<TARQActionsClientOpenTrade>("OpenTrade", {{"instanceIDs", {"i1", "i2"}}}); },
       R"({"OfferedInventoryInstanceIds":["i1","i2"],"RequestedCatalogItemIds":[],"AllowedPlayerIds":[""]})"},
      {"open, full",
       [&] {
         // All three inputs are set here. Compared with the row above, RequestedCatalogItemIds
         // goes from [] to two entries in the given order, and AllowedPlayerIds from [""] to
         // ["P2"].
         return requestOf<TARQActionsClientOpenTrade>(
             "OpenTrade", {{"instanceIDs", {"i1"}}, {"requestIDs", {"shield", "helm"}}, {"secondPlayerId", "P2"}});
       },
       R"({"OfferedInventoryInstanceIds":["i1"],"RequestedCatalogItemIds":["shield","helm"],"AllowedPlayerIds":["P2"]})"},
      // The gift form sends one entry per list, even an empty one.
      {"gift", [&] { return requestOf<TARQActionsClientOpenPodarok>("OpenTrade", {{"instanceID", "i1"}}); },
       R"({"OfferedInventoryInstanceIds":["i1"],"RequestedCatalogItemIds":[""],"AllowedPlayerIds":[""]})"},
      {"accept",
       [&] {
         // The general form passes its array on unchanged: j1 and j2 arrive as two entries in the
         // same order.
         return requestOf<TARQActionsClientAcceptTrade>(
             "AcceptTrade", {{"offeringPlayerID", "P1"}, {"tradeID", "TR1"}, {"acceptedInstanceIds", {"j1", "j2"}}});
       },
       R"({"AcceptedInventoryInstanceIds":["j1","j2"],"OfferingPlayerId":"P1","TradeId":"TR1"})"},
      {"accept gift",
       [&] {
         // The single text is wrapped into a list of one, so "j1" becomes ["j1"]. The next row
         // leaves it unset and gets [""], a list with one empty entry, and the two ids are sent as
         // empty texts rather than left out.
         return requestOf<TARQActionsClientAcceptPodarok>(
             "AcceptTrade", {{"offeringPlayerID", "P1"}, {"tradeID", "TR1"}, {"instanceID", "j1"}});
       },
       R"({"AcceptedInventoryInstanceIds":["j1"],"OfferingPlayerId":"P1","TradeId":"TR1"})"},
      {"accept gift, empty",
       [&] { return requestOf<TARQActionsClientAcceptPodarok>("AcceptTrade", json::object()); },
       R"({"AcceptedInventoryInstanceIds":[""],"OfferingPlayerId":"","TradeId":""})"},
      {"cancel", [&] { return requestOf<TARQActionsClientCancelTrade>("CancelTrade", {{"tradeID", "TR1"}}); },
       R"({"TradeId":"TR1"})"},
      {"status",
       [&] {
         // Looking up a trade sends the offering player's id beside the trade's, while cancelling
         // sends the trade's id alone.
         return requestOf<TARQActionsClientGetTradeStatus>("GetTradeStatus",
                                                           {{"offeringPlayerID", "P1"}, {"tradeID", "TR1"}});
       },
       R"({"OfferingPlayerId":"P1","TradeId":"TR1"})"},
      // The filter always travels, by name; a new action asks for status 0.
      {"trades, open",
       [&] { return requestOf<TARQActionsClientGetPlayerTrades>("GetPlayerTrades", {{"statusFilter", "Open"}}); },
       R"({"StatusFilter":"Open"})"},
      {"trades, default",
       [&] { return requestOf<TARQActionsClientGetPlayerTrades>("GetPlayerTrades", json::object()); },
       R"({"StatusFilter":"Invalid"})"},
  };
  // All rows are checked on this one line, so the case name in the message is what tells them
  // apart.
  for (const auto& c : cases) EXPECT_EQ(c.run(), parseJson(c.body)) << c.name;
}

// Each call pairs an action with its operation, a good answer, and the lines expected for success
// and failure. The calls that name no error code at the end expect InvalidParams in their failure
// line.
TEST_F(TradingActions, LinesUseEachOperationsPhrase) {
  using korvel::testing::errorLine;
  using korvel::testing::successLine;
  expectLines<TARQActionsClientOpenTrade>("OpenTrade", kOpenTrade, successLine("Opening Trade"),
                                          errorLine("Opening Trade", "TradeItemNotOwned"), "TradeItemNotOwned");
  // The gift form uses the same operation and the same phrase as the general form, so the two
  // cannot be told apart in the log.
  expectLines<TARQActionsClientOpenPodarok>("OpenTrade", kOpenTrade, successLine("Opening Trade"),
                                            errorLine("Opening Trade", "InvalidParams"));
  expectLines<TARQActionsClientAcceptTrade>("AcceptTrade", kAcceptedTrade, successLine("Accepting Trade"),
                                            errorLine("Accepting Trade", "TradeItemsMismatch"), "TradeItemsMismatch");
  expectLines<TARQActionsClientAcceptPodarok>("AcceptTrade", kAcceptedTrade, successLine("Accepting Trade"),
                                              errorLine("Accepting Trade", "InvalidParams"));
  expectLines<TARQActionsClientCancelTrade>("CancelTrade", kOpenTrade, successLine("Cancelling Trade"),
                                            errorLine("Cancelling Trade", "TradeNotFound"), "TradeNotFound");
  expectLines<TARQActionsClientGetTradeStatus>("GetTradeStatus", kOpenTrade, successLine("Getting Trade Status"),
                                               errorLine("Getting Trade Status", "InvalidParams"));
  // An answer with neither trade list still counts as a success.
  expectLines<TARQActionsClientGetPlayerTrades>("GetPlayerTrades", "{}", successLine("Getting Player Trades"),
                                                errorLine("Getting Player Trades", "InvalidParams"));
}

TEST_F(TradingActions, AOneTradeAnswerArrivesInANewHolderAndAFailureLeavesTheOldOne) {
  // Answers for one operation are used up in the order they are queued: the first entry gets the
  // trade, the second gets the failure.
  script->reply("OpenTrade", kOpenTrade).fail("OpenTrade", "TradeItemNotOwned");
  auto m = machine<TARQActionsClientOpenTrade>([](TARQActionsClientOpenTrade& a, Machine& m) {
    m.bind(a.tradeInfo, "trade");
    a.errorEvent = m.event("ERR");
  });
  answer();
  // This reference keeps the first holder alive, so the comparison at the end is with that very
  // object and not with a new one at a reused address.
  auto first = m.object("trade");
  auto* h = dynamic_cast<cm::TradeInfo*>(first.get());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->tradeInfo(), nullptr);
  EXPECT_EQ(h->tradeInfo()->TradeId, "TR1");

  // Entering Run again by hand sends the second request, the one that fails.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  EXPECT_EQ(m.state(), "ERR");
  // References are compared, not contents: a fresh holder that also carried TR1 would fail here.
  EXPECT_EQ(m.object("trade"), first);
}

TEST_F(TradingActions, PlayerTradesFillBothArraysWithNewHoldersOrEmptyThem) {
  // The lists differ in length and ids, so outputs that were swapped would show up as C under
  // "opened".
  script->reply("GetPlayerTrades", R"({"OpenedTrades":[{"TradeId":"A"},{"TradeId":"B"}],
                                       "AcceptedTrades":[{"TradeId":"C"}]})")
      .reply("GetPlayerTrades", R"({"OpenedTrades":[],"AcceptedTrades":[]})");
  auto m = machine<TARQActionsClientGetPlayerTrades>([](TARQActionsClientGetPlayerTrades& a, Machine& m) {
    m.bind(a.openedTrades, "opened");
    m.bind(a.acceptedTrades, "accepted");
  });
  answer();
  // Reads the trade ids through the holders of an array variable. An element of another class
  // gives "?" and so fails the comparison with a readable value instead of dereferencing null.
  auto ids = [&](const std::string& var) {
    Lines out;
    for (const auto& v : m.items(var)) {
      auto* h = dynamic_cast<cm::TradeInfo*>(v.as<engine::ObjectRef>()->get());
      out.push_back(h ? h->tradeInfo()->TradeId : "?");
    }
    return out;
  };
  EXPECT_EQ(ids("opened"), (Lines{"A", "B"}));
  EXPECT_EQ(ids("accepted"), Lines{"C"});

  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  // The first run left A and B here and C in the other array. An answer with empty lists has to
  // replace them, not leave them standing.
  EXPECT_TRUE(m.items("opened").empty());
  EXPECT_TRUE(m.items("accepted").empty());
}

// ---- readers ----

TEST_F(TradingActions, TheReaderWritesAnOpenTradeWithEmptyDatesAndEmptyAcceptedLists) {
  auto m = machine<TARQActionsClientGetTradeInfoProperties>(
      [](TARQActionsClientGetTradeInfoProperties& a, Machine& m) {
        // The reader's only source is this holder. No answer is queued in the script, because
        // reading a trade sends no request.
        m.bind(a.tradeInfo, "trade").set(engine::ObjectRef(tradeHolder(kOpenTrade)));
        m.bind(a.status, "status");
        m.bind(a.tradeID, "id");
        m.bind(a.offeringPlayerID, "offering");
        m.bind(a.requestedCatalogItemIds, "requested");
        m.bind(a.allowedPlayerIds, "allowed");
        // Starting from "stale" separates the two outcomes that look alike otherwise: writing an
        // empty list and writing nothing at all.
        m.bind(a.acceptedInventoryInstanceIds, "accepted")
            .set(engine::ArrayValue{engine::VarType::String, {engine::Value("stale")}});
        m.bind(a.openedAt, "opened");
        m.bind(a.filledAt, "filled").set(std::string("stale"));
        m.bind(a.cancelledAt, "cancelled");
        m.bind(a.invalidatedAt, "invalidated");
      });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(m.text("status"), "Open");
  EXPECT_EQ(m.text("id"), "TR1");
  EXPECT_EQ(m.text("offering"), "P1");
  EXPECT_EQ(m.texts("requested"), Lines{"shield"});
  EXPECT_EQ(m.texts("allowed"), Lines{"P2"});
  EXPECT_TRUE(m.items("accepted").empty());  // the record has no accepted list
  // Month first, no leading zeros and a 12-hour clock. The hour stays 10 as in the UTC text, so no
  // shift to local time takes place.
  EXPECT_EQ(m.text("opened"), "12/1/2026 10:00:00 AM");
  // The absent date replaced "stale" with empty text.
  EXPECT_EQ(m.text("filled"), "");
  EXPECT_EQ(m.text("cancelled"), "");
  EXPECT_EQ(m.text("invalidated"), "");
  EXPECT_TRUE(world->log.entries().empty());
}

TEST_F(TradingActions, TheIndexReaderWritesAnAcceptedTradeAndHandsOutTheSameHolder) {
  auto open = tradeHolder(kOpenTrade), accepted = tradeHolder(kAcceptedTrade);
  auto m = machine<TARQActionsClientGetTradeInfoPropertiesFromIndex>(
      [&](TARQActionsClientGetTradeInfoPropertiesFromIndex& a, Machine& m) {
        m.bind(a.tradeInfos, "trades")
            .set(engine::ArrayValue{
                engine::VarType::Object,
                {engine::Value(engine::ObjectRef(open)), engine::Value(engine::ObjectRef(accepted))}});
        // The index counts from zero, so 1 picks the accepted trade. Reading the first element
        // instead would give "Open" and no accepted player.
        a.index = 1;
        m.bind(a.status, "status");
        m.bind(a.offeredInventoryInstanceIds, "offered");
        m.bind(a.offeredCatalogItemIds, "offeredCatalog");
        m.bind(a.acceptedPlayerID, "acceptedBy");
        m.bind(a.acceptedInventoryInstanceIds, "acceptedItems");
        m.bind(a.filledAt, "filled");
        m.bind(a.storeTradeInfo, "store");
      });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(m.text("status"), "Filled");
  EXPECT_EQ(m.texts("offered"), Lines{"i1"});
  EXPECT_EQ(m.texts("offeredCatalog"), Lines{"sword"});
  EXPECT_EQ(m.text("acceptedBy"), "P2");
  EXPECT_EQ(m.texts("acceptedItems"), Lines{"j7"});
  EXPECT_EQ(m.text("filled"), "12/1/2026 11:30:00 AM");
  // The stored value is the reference taken from the array, so a copy with equal fields would not
  // pass.
  EXPECT_EQ(m.object("store"), engine::ObjectRef(accepted));
}

// Three ways to end up without a trade: no element at the index, an element of another class, and
// a holder with no record in it. Each must give one error and leave the outputs untouched.
TEST_F(TradingActions, AReaderWithoutATradeReportsItAndWritesNothing) {
  struct Case {
    const char* name;
    // A function rather than plain data, because a case may set both the array and the index.
    std::function<void(TARQActionsClientGetTradeInfoPropertiesFromIndex&, Machine&)> set;
  };
  const Case cases[] = {
      {"index past the end",
       [](auto& a, Machine& m) {
         // One element means that 0 is the only valid index, so 1 is the first one out of range.
         m.bind(a.tradeInfos, "trades")
             .set(engine::ArrayValue{engine::VarType::Object,
                                     {engine::Value(engine::ObjectRef(tradeHolder(kOpenTrade)))}});
         a.index = 1;
       }},
      {"another holder class",
       [](auto& a, Machine& m) {
         m.bind(a.tradeInfos, "trades").set(engine::ArrayValue{
             engine::VarType::Object, {engine::Value(engine::ObjectRef(cm::CharacterResult::create(
                                          std::make_shared<backend::CharacterResult>())))}});
       }},
      {"an empty holder",
       [](auto& a, Machine& m) {
         // The class is right here but no record was given to create(), so checking the class
         // alone does not catch this case.
         m.bind(a.tradeInfos, "trades")
             .set(engine::ArrayValue{engine::VarType::Object,
                                     {engine::Value(engine::ObjectRef(cm::TradeInfo::create()))}});
       }},
  };
  for (const auto& c : cases) {
    // The log belongs to the world, which the cases share. Without clearing it the second case
    // would count two errors.
    world->log.clear();
    auto m = machine<TARQActionsClientGetTradeInfoPropertiesFromIndex>(
        [&](TARQActionsClientGetTradeInfoPropertiesFromIndex& a, Machine& m) {
          c.set(a, m);
          // "kept" would be lost even if the reader wrote an empty text, so it proves that nothing
          // was written.
          m.bind(a.tradeID, "id").set(std::string("kept"));
          m.bind(a.storeTradeInfo, "store");
        });
    frames(1);
    EXPECT_EQ(m.text("id"), "kept") << c.name;
    // In the last two cases there is an element at the index, yet it is not handed out either,
    // since it carries no trade.
    EXPECT_EQ(m.object("store"), nullptr) << c.name;
    EXPECT_EQ(actionErrors().size(), 1u) << c.name;
    EXPECT_EQ(m.state(), "FINISHED") << c.name;  // a misconfiguration does not stall the machine
  }
}

}  // namespace
}  // namespace korvel::actions
