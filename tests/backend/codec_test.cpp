/*
 * Checks the JSON codec for backend records in both directions, together with the
 * insertion-ordered map that objects decode into. Valid text is decoded, inspected and often
 * encoded again, and the result must equal the input byte for byte. A table of bad texts checks
 * the path and the reason an error reports. The last tests use thousands of keys, because map
 * lookup changes to an index as a map grows and decoding sizes maps ahead of time.
 */
#include "korvel/backend/codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korvel/backend/records.hpp"
#include "support/json.hpp"

namespace korvel::backend {
namespace {

// Parts left out are zero and milliseconds come last: at(2026, 12, 1, 10, 0, 0, 250) is written as
// 2026-12-01T10:00:00.250Z.
DateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
            unsigned ms = 0) {
  return DateTime::fromCivil(y, mo, d, h, mi, s, ms);
}

// Decoding then encoding again gives the same text: nothing is lost or reordered.
template <class T>
void expectStable(const std::string& text) {
  // The text must already be in the encoder's own form, with fields in record order, no spaces and
  // the plain fields present, or the comparison fails although the decoding is right. A failed
  // ASSERT leaves this helper only, not the test that called it.
  auto r = decode<T>(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(encode(r.value()), text);
}

// Plain fields are written even when empty, and optional ones only when set. The order on the wire
// is that of the record, not the order in which a test assigns the fields.
TEST(Codec, UnsetOptionalsStayOffTheWire) {
  ItemInstance item;
  item.ItemId = "sword";
  item.UnitPrice = 5;
  EXPECT_EQ(encode(item),
            R"({"ItemId":"sword","ItemInstanceId":"","ItemClass":"","Annotation":"",)"
            R"("CatalogVersion":"","BundleParent":"","DisplayName":"","UnitCurrency":"",)"
            R"("UnitPrice":5})");

  auto back = decode<ItemInstance>(encode(item));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back.value().PurchaseDate.has_value());
  EXPECT_FALSE(back.value().RemainingUses.has_value());
  EXPECT_FALSE(back.value().BundleContents.has_value());
  EXPECT_FALSE(back.value().CustomData.has_value());
}

// The encoder has to ask whether an optional is set, not whether its value is empty or zero;
// otherwise 0 remaining uses would come back as unset.
TEST(Codec, SetOptionalsTravelEvenWhenEmptyOrZero) {
  ItemInstance item;
  item.RemainingUses = 0;
  item.BundleContents = std::vector<std::string>{};
  item.CustomData = OrderedMap<std::string>{};
  auto back = decode<ItemInstance>(encode(item));
  ASSERT_TRUE(back.ok());
  // An unset optional never equals 0, so this line checks presence and value at once.
  EXPECT_EQ(back.value().RemainingUses, 0);
  ASSERT_TRUE(back.value().BundleContents.has_value());
  EXPECT_TRUE(back.value().BundleContents->empty());
  ASSERT_TRUE(back.value().CustomData.has_value());
}

TEST(Codec, InventoryRoundTripKeepsEverything) {
  GetUserInventoryResult inv;
  auto item = std::make_shared<ItemInstance>();
  item->ItemId = "chest";
  item->ItemInstanceId = "A1B2C3D4E5F60789";
  item->PurchaseDate = at(2026, 12, 1, 10, 0, 0, 250);
  item->Expiration = at(2027, 1, 1);
  item->RemainingUses = 3;
  item->UsesIncrementedBy = -1;
  // The largest 32-bit unsigned value: anywhere it passed through a signed 32-bit integer it would
  // come out as -1.
  item->UnitPrice = 4294967295u;
  item->BundleContents = std::vector<std::string>{"key", "gem"};
  // The keys are out of alphabetical order on purpose: a map that sorts would give a, m, z and
  // fail the check below.
  item->CustomData = OrderedMap<std::string>{{"z", "1"}, {"a", "2"}, {"m", "3"}};
  // The second item has nothing set, so a record holding only defaults makes the trip as well.
  inv.Inventory = {item, std::make_shared<ItemInstance>()};
  inv.VirtualCurrency = {{"GC", 100}, {"AU", -5}};
  auto recharge = std::make_shared<VirtualCurrencyRechargeTime>();
  recharge->RechargeMax = 50;
  recharge->RechargeTime = at(2026, 12, 1, 11);
  recharge->SecondsToRecharge = 3600;
  inv.VirtualCurrencyRechargeTimes = {{"GC", recharge}};

  const std::string text = encode(inv);
  auto r = decode<GetUserInventoryResult>(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& back = r.value();
  ASSERT_EQ(back.Inventory.size(), 2u);
  // The list holds shared pointers that may be null, so this has to stop the test before the lines
  // below dereference one.
  ASSERT_NE(back.Inventory[0], nullptr);
  EXPECT_EQ(back.Inventory[0]->PurchaseDate, at(2026, 12, 1, 10, 0, 0, 250));
  EXPECT_EQ(back.Inventory[0]->UnitPrice, 4294967295u);
  EXPECT_EQ(back.Inventory[0]->CustomData->keys(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(back.VirtualCurrency.keys(), (std::vector<std::string>{"GC", "AU"}));
  EXPECT_EQ(back.VirtualCurrency.at("AU"), -5);
  ASSERT_NE(back.VirtualCurrencyRechargeTimes.at("GC"), nullptr);
  EXPECT_EQ(back.VirtualCurrencyRechargeTimes.at("GC")->SecondsToRecharge, 3600);
  // Encoding the decoded record again covers the fields that have no check of their own here.
  EXPECT_EQ(encode(back), text);
  // Milliseconds are written only when there are some: the purchase date ends in .250Z, while the
  // whole-second expiration has no fraction.
  EXPECT_NE(text.find(R"("PurchaseDate":"2026-12-01T10:00:00.250Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("Expiration":"2027-01-01T00:00:00Z")"), std::string::npos);
}

TEST(Codec, MapsKeepTheOrderOfTheText) {
  auto r = decode<GetTitleDataResult>(R"({"Data":{"zeta":"1","alpha":"2","mid":"3"}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().Data.keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  expectStable<GetTitleDataResult>(R"({"Data":{"zeta":"1","alpha":"2","mid":"3"}})");
}

// JSON leaves repeated names to the reader, so this is the codec's own rule: the second "a"
// replaces the value where the first one stood, giving a=3, b=2, and does not move the key to the
// end.
TEST(Codec, RepeatedMapKeyKeepsFirstPlaceAndLastValue) {
  auto r = decode<GetTitleDataResult>(R"({"Data":{"a":"1","b":"2","a":"3"}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().Data.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.value().Data.at("a"), "3");
}

TEST(Codec, EnumsTravelByName) {
  PayForPurchaseResult pay;
  pay.Status = TransactionStatus::Succeeded;
  EXPECT_NE(encode(pay).find(R"("Status":"Succeeded")"), std::string::npos);

  auto byName = decode<TradeInfo>(R"({"Status":"Accepted"})");
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(byName.value().Status, TradeStatus::Accepted);

  // The value's number is understood as well (3 is the fourth name).
  auto byNumber = decode<PayForPurchaseResult>(R"({"Status":3})");
  ASSERT_TRUE(byNumber.ok());
  EXPECT_EQ(byNumber.value().Status, TransactionStatus::Succeeded);

  EXPECT_EQ(enumName(UserOrigination::FacebookInstantGamesId), "FacebookInstantGamesId");
  EXPECT_EQ(enumFromName<Region>("EUWest"), Region::EUWest);
  // Names must match in case. A name or number that fits nothing gives an empty result here and is
  // turned into an error by decode.
  EXPECT_EQ(enumFromName<Region>("euwest"), std::nullopt);
  EXPECT_EQ(enumFromNumber<Region>(2), Region::EUWest);
  EXPECT_EQ(enumFromNumber<Region>(7), std::nullopt);
  // A fixed count, so adding or removing a name in this enum has to be reflected here.
  EXPECT_EQ(enumCount<TransactionStatus>(), 20u);
  EXPECT_EQ(enumName(Currency::USD), "USD");
}

// The text lists its fields in the records' order and leaves unset optionals out, which is what
// lets the last line demand the very same text back.
TEST(Codec, NestedRecordsAndSharedParts) {
  const std::string text =
      R"({"SessionTicket":"T","BackendId":"B","NewlyCreated":true,)"
      R"("SettingsForUser":{"NeedsAttribution":true,"GatherDeviceInfo":false,)"
      R"("GatherFocusInfo":false},)"
      R"("LastLoginTime":"2026-11-30T08:15:00Z",)"
      R"("EntityToken":{"Entity":{"Id":"E1","Type":"title_player_account"},"EntityToken":"tok"},)"
      R"("InfoResultPayload":{"AccountInfo":{"BackendId":"B","Created":"2026-01-01T00:00:00Z",)"
      R"("Username":"u","TitleInfo":{"DisplayName":"D","Origination":"Android",)"
      R"("Created":"2026-01-01T00:00:00Z","isBanned":false}},)"
      R"("UserInventory":[],"UserDataVersion":4,"UserReadOnlyDataVersion":0,)"
      R"("TitleData":{"rate":"42"},)"
      R"("PlayerStatistics":[{"StatisticName":"score","Value":-7,"Version":2}]}})";
  auto r = decode<LoginResult>(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const LoginResult& login = r.value();
  EXPECT_TRUE(login.NewlyCreated);
  EXPECT_EQ(login.EntityToken->Entity->Id, "E1");
  ASSERT_NE(login.InfoResultPayload, nullptr);
  const auto& payload = *login.InfoResultPayload;
  ASSERT_NE(payload.AccountInfo, nullptr);
  EXPECT_EQ(payload.AccountInfo->TitleInfo->Origination, UserOrigination::Android);
  EXPECT_EQ(payload.AccountInfo->TitleInfo->isBanned, false);
  EXPECT_FALSE(payload.AccountInfo->SteamInfo.has_value());
  // The inventory is present but empty, while the currency map is missing from the text. The two
  // must stay apart, or encoding would add or lose a field.
  ASSERT_TRUE(payload.UserInventory.has_value());
  EXPECT_TRUE(payload.UserInventory->empty());
  EXPECT_FALSE(payload.UserVirtualCurrency.has_value());
  EXPECT_EQ(payload.PlayerStatistics->at(0)->Value, -7);
  EXPECT_EQ(encode(login), text);
}

// Unknown fields stand first, in the middle and last, one of them nested, so skipping must pass
// over a whole value and still find the next field. The known fields also arrive out of record
// order.
TEST(Codec, UnknownFieldsAreSkipped) {
  auto r = decode<StatisticValue>(
      R"({"Extra":{"deep":[1,{"x":null}]},"Value":5,"More":[],"StatisticName":"s",)"
      R"("Version":1,"Tail":"t"})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().StatisticName, "s");
  EXPECT_EQ(r.value().Value, 5);
  EXPECT_EQ(r.value().Version, 1u);
}

// For a plain field null means its default, for an optional it means unset. Inside a list a null
// keeps its place as a null pointer, so later items do not move up, and code that walks such a
// list has to test each pointer.
TEST(Codec, NullReadsAsAbsentOrDefault) {
  auto r = decode<ItemInstance>(
      R"({"ItemId":null,"RemainingUses":null,"UnitPrice":null,"BundleContents":null,)"
      R"("PurchaseDate":null})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().ItemId, "");
  EXPECT_FALSE(r.value().RemainingUses.has_value());
  EXPECT_FALSE(r.value().BundleContents.has_value());
  EXPECT_FALSE(r.value().PurchaseDate.has_value());

  auto list = decode<GetUserInventoryResult>(R"({"Inventory":[null,{"ItemId":"a"}]})");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().Inventory.size(), 2u);
  EXPECT_EQ(list.value().Inventory[0], nullptr);
  EXPECT_EQ(list.value().Inventory[1]->ItemId, "a");
}

TEST(Codec, FreeFormJsonKeepsItsShapeAndOrder) {
  // 18446744073709551615 is the largest unsigned 64-bit value. Held as a double it would become
  // 18446744073709551616, so whole numbers in free-form values must stay integers.
  const std::string text =
      R"({"CustomData":{"b":1,"a":[true,null,"x",-2,1.5],"n":{"k":18446744073709551615}},)"
      R"("ItemId":"i","VirtualCurrencyPrices":{"GC":10}})";
  auto r = decode<StoreItem>(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_NE(r.value().CustomData, nullptr);
  EXPECT_EQ((*r.value().CustomData)["a"][2], "x");
  EXPECT_EQ(encode(r.value()), text);

  WriteTitleEventRequest ev;
  ev.EventName = "e";
  // Body is optional and has to be given a map before anything is put into it.
  ev.Body = OrderedMap<std::shared_ptr<JsonValue>>{};
  ev.Body->insert_or_assign("second", std::make_shared<JsonValue>(JsonValue{{"k", "v"}}));
  ev.Body->insert_or_assign("first", nullptr);  // a value that was no JSON object
  EXPECT_EQ(encode(ev), R"({"EventName":"e","Body":{"second":{"k":"v"},"first":null}})");
}

TEST(Codec, NumbersAtTheEdges) {
  // These are the ends of the signed and unsigned 32-bit ranges; one step beyond them is an error,
  // as the table further down shows.
  expectStable<StatisticValue>(
      R"({"StatisticName":"s","Value":-2147483648,"Version":4294967295})");
  expectStable<StatisticValue>(R"({"StatisticName":"s","Value":2147483647,"Version":0})");

  ExecuteCloudScriptResult res;
  // The sum is 0.30000000000000004 when written out in full. An encoder that rounded to 15 digits
  // would write 0.3, a different double, and the exact comparison below would fail.
  res.ExecutionTimeSeconds = 0.1 + 0.2;  // not a short decimal: must read back bit for bit
  res.ProcessorTimeSeconds = 1e300;
  auto back = decode<ExecuteCloudScriptResult>(encode(res));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().ExecutionTimeSeconds, 0.1 + 0.2);
  EXPECT_EQ(back.value().ProcessorTimeSeconds, 1e300);

  // An integer in a double field is fine.
  auto whole = decode<ExecuteCloudScriptResult>(R"({"ExecutionTimeSeconds":2})");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value().ExecutionTimeSeconds, 2.0);
}

TEST(Codec, UnicodeAndEscapes) {
  auto r = decode<TitleNewsItem>(
      R"({"Title":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/","Body":"line\nnext\ttab"})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().Title, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ /");
  EXPECT_EQ(r.value().Body, "line\nnext\ttab");

  TitleNewsItem out;
  // The 13 counts bytes, with é taking two, and has to change whenever the text does.
  out.Title = std::string("caf\xC3\xA9 \x01 \"q\" \\", 13);
  out.Body = "bad \xFF\xC3 end";  // not UTF-8: repaired, never written raw
  const std::string text = encode(out);
  EXPECT_NE(text.find(R"("Title":"café \u0001 \"q\" \\")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("Body":"bad \ufffd\ufffd end")"), std::string::npos) << text;
  auto back = decode<TitleNewsItem>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Only the title can be compared with the original, since the repair changed the body for good.
  EXPECT_EQ(back.value().Title, out.Title);
}

// The path is a JSON Pointer to the value that failed, and is empty when the fault lies in the
// text as a whole or at the root. The reason is matched in part, the path in full.
struct ErrorCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters and
  // digits.
  const char* name;
  const char* json;
  const char* path;
  const char* reasonPart;
};

class CodecErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CodecErrors, NameThePathAndTheReason) {
  const ErrorCase& c = GetParam();
  // Every row is decoded as this one record, so the JSON in the table has to use its fields for
  // the error to arise at the place named.
  auto r = decode<GetUserInventoryResult>(c.json);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().path, c.path) << r.error().message();
  EXPECT_NE(r.error().reason.find(c.reasonPart), std::string::npos) << r.error().message();
}

// Type and range errors carry a path, with list positions counted from 0 and map keys escaped: /
// becomes ~1 and ~ becomes ~0, so a/b~c reads a~1b~0c. Malformed text gives an empty path however
// deep the fault lies. The range rows sit one step outside the limits, such as 4294967296 for an
// unsigned field, and 30 February has the right form but is no date.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecErrors,
    ::testing::Values(
        ErrorCase{"WrongType", R"({"Inventory":[{"ItemId":"a"},{"ItemId":5}]})",
                  "/Inventory/1/ItemId", "expected a string, got number"},
        ErrorCase{"ListNotArray", R"({"Inventory":{"ItemId":"a"}})", "/Inventory",
                  "expected an array, got object"},
        ErrorCase{"BadDate", R"({"Inventory":[{"PurchaseDate":"yesterday"}]})",
                  "/Inventory/0/PurchaseDate", "invalid date 'yesterday'"},
        ErrorCase{"ImpossibleDate", R"({"Inventory":[{"Expiration":"2026-02-30T00:00:00Z"}]})",
                  "/Inventory/0/Expiration", "invalid date"},
        ErrorCase{"NegativeUnsigned", R"({"Inventory":[{"UnitPrice":-1}]})",
                  "/Inventory/0/UnitPrice", "expected an integer from 0 to 4294967295, got -1"},
        ErrorCase{"UnsignedTooBig", R"({"Inventory":[{"UnitPrice":4294967296}]})",
                  "/Inventory/0/UnitPrice", "got 4294967296"},
        ErrorCase{"SignedTooBig", R"({"Inventory":[{"RemainingUses":2147483648}]})",
                  "/Inventory/0/RemainingUses", "from -2147483648 to 2147483647"},
        ErrorCase{"FractionForInteger", R"({"VirtualCurrency":{"GC":1.5}})", "/VirtualCurrency/GC",
                  "expected an integer"},
        ErrorCase{"MapKeyEscaped", R"({"VirtualCurrency":{"a/b~c":true}})",
                  "/VirtualCurrency/a~1b~0c", "expected an integer, got boolean"},
        ErrorCase{"DeepInRecordMap",
                  R"({"VirtualCurrencyRechargeTimes":{"GC":{"RechargeTime":7}}})",
                  "/VirtualCurrencyRechargeTimes/GC/RechargeTime", "expected a date string"},
        ErrorCase{"Truncated", R"({"Inventory":[{"ItemId":"a")", "", "malformed JSON"},
        ErrorCase{"TrailingText", R"({"Inventory":[]} x)", "", "malformed JSON"},
        ErrorCase{"Empty", "", "", "malformed JSON"},
        ErrorCase{"NotAnObject", "[1,2]", "", "expected an object, got array"},
        ErrorCase{"ScalarRoot", R"("text")", "", "expected an object, got string"},
        ErrorCase{"NullRoot", "null", "", "got null"},
        ErrorCase{"LoneSurrogate", R"({"Inventory":[{"ItemId":"\ud800"}]})", "",
                  "malformed JSON"},
        ErrorCase{"BeyondSixtyFourBits", R"({"Unknown":123456789012345678901234567890})", "",
                  "malformed JSON"},
        // Strings without escapes are taken from the text as they stand: still checked.
        ErrorCase{"RawControlCharacter", "{\"Inventory\":[{\"ItemId\":\"a\tb\"}]}", "", "malformed JSON"},
        ErrorCase{"BadUtf8", "{\"Inventory\":[{\"ItemId\":\"a\xC3(\"}]}", "", "malformed JSON"},
        // What a record does not read must be valid all the same.
        ErrorCase{"BadLiteralInAnUnknownField", R"({"Unknown":tru,"Inventory":[]})", "", "malformed JSON"},
        ErrorCase{"BadEscapeInAnUnknownField", R"({"Inventory":[{"Unknown":"\x"}]})", "", "malformed JSON"},
        ErrorCase{"TrailingBrace", R"({"Inventory":[]}})", "", "malformed JSON"},
        ErrorCase{"TwoValues", R"({"Inventory":[]} {"Inventory":[]})", "", "malformed JSON"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Lone scalars at the root are read too, and must be the whole text.
TEST(Codec, ScalarRoots) {
  EXPECT_EQ(decode<std::string>(R"( "a\u0062" )").value(), "ab");
  EXPECT_EQ(decode<std::int32_t>("-7").value(), -7);
  for (const char* bad : {R"("a" "b")", "1,2", "1]", "", "  "})
    EXPECT_FALSE(decode<std::string>(std::string_view(bad)).ok()) << bad;
}

TEST(Codec, BadEnumNameIsAnError) {
  auto r = decode<GetAccountInfoResult>(
      R"({"AccountInfo":{"TitleInfo":{"Origination":"Martian"}}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().path, "/AccountInfo/TitleInfo/Origination");
  EXPECT_NE(r.error().reason.find("unknown name 'Martian'"), std::string::npos);
  // The message is the path, a colon and the reason; with an enum the reason quotes the name that
  // was not found.
  EXPECT_EQ(r.error().message(),
            "/AccountInfo/TitleInfo/Origination: " + r.error().reason);

  // Numbers are accepted for enums, but one that belongs to no name fails just like an unknown
  // name.
  auto number = decode<TradeInfo>(R"({"Status":7})");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().path, "/Status");
}

// The envelope wraps a record in code, status and data. decodeData reads only the data member, yet
// reports paths from the envelope's root, so a fault in the first news item starts with
// /data/News/0.
TEST(Codec, EnvelopeData) {
  GetTitleNewsResult news;
  auto item = std::make_shared<TitleNewsItem>();
  item->NewsId = "n1";
  item->Timestamp = at(2026, 12, 1, 10);
  news.News = {item};
  const std::string envelope = encodeEnvelope(news);
  EXPECT_EQ(envelope,
            R"({"code":200,"status":"OK","data":{"News":[{"Body":"","NewsId":"n1",)"
            R"("Timestamp":"2026-12-01T10:00:00Z","Title":""}]}})");
  auto r = decodeData<GetTitleNewsResult>(envelope);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().News.at(0)->NewsId, "n1");

  // The data member may stand anywhere in the envelope.
  auto late = decodeData<GetTitleNewsResult>(R"({"data":{"News":[]},"code":200,"status":"OK"})");
  ASSERT_TRUE(late.ok());

  auto deep = decodeData<GetTitleNewsResult>(R"({"code":200,"data":{"News":[{"NewsId":1}]}})");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().path, "/data/News/0/NewsId");

  // An error envelope is well-formed but carries no data. That has to come back as a failure and
  // not as a record full of defaults.
  auto failure = decodeData<GetTitleNewsResult>(
      R"({"code":400,"status":"BadRequest","error":"InvalidParams","errorCode":1000})");
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().path, "");
  EXPECT_NE(failure.error().reason.find("no \"data\" member"), std::string::npos);

  // Unlike a null field inside a record, null data is an error. Its path is /data because the
  // member exists, whereas a missing member gives an empty path.
  auto nullData = decodeData<GetTitleNewsResult>(R"({"code":200,"data":null})");
  ASSERT_FALSE(nullData.ok());
  EXPECT_EQ(nullData.error().path, "/data");

  auto notObject = decodeData<GetTitleNewsResult>("[]");
  ASSERT_FALSE(notObject.ok());
  EXPECT_NE(notObject.error().reason.find("envelope"), std::string::npos);
}

TEST(Codec, DecodingSeveralTimesReusesNothingStale) {
  // The per-thread parser is reused: a second, shorter answer must not see the first's bytes.
  ASSERT_TRUE(decode<GetTitleDataResult>(R"({"Data":{"long-key-number-one":"value"}})").ok());
  auto r = decode<GetTitleDataResult>(R"({"Data":{}})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().Data.empty());
  // The text is cut off after a longer one was parsed. If old bytes behind its end were read, they
  // might close the braces and make it look complete.
  EXPECT_FALSE(decode<GetTitleDataResult>(R"({"Data":{)").ok());
}

TEST(Codec, TextInAStringIsReadInPlaceOrCopied) {
  // Bytes past the end of the text, inside the string's capacity, must never count.
  std::string roomy = R"({"Data":{"k":"v"}})";
  const std::size_t size = roomy.size();
  // Growing and then shrinking leaves closing braces in the memory behind the text while the
  // capacity stays large. A parser that ran past size() would meet them and report trailing text.
  roomy.append(200, '}');
  roomy.resize(size);
  // Makes sure that shrinking kept at least 64 spare bytes, since the case tested here depends on
  // that room.
  ASSERT_GE(roomy.capacity(), size + 64);
  auto inPlace = decode<GetTitleDataResult>(roomy);
  ASSERT_TRUE(inPlace.ok()) << inPlace.error().message();
  EXPECT_EQ(inPlace.value().Data.at("k"), "v");

  std::string tight = R"({"Data":{"k":"w"}})";
  tight.shrink_to_fit();
  auto copied = decodeData<GetTitleDataResult>(R"({"data":)" + tight + "}");
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(copied.value().Data.at("k"), "w");

  std::string truncated = R"({"Data":{"k":"v")";
  // The spare room must not hide that two closing braces are missing.
  truncated.reserve(512);
  EXPECT_FALSE(decode<GetTitleDataResult>(truncated).ok());
}

TEST(OrderedMapTest, InsertLookupErase) {
  OrderedMap<int> m;
  m["b"] = 1;
  m.insert_or_assign("a", 2);
  // emplace leaves an existing key alone, so b is still 1 here; insert_or_assign then sets it to
  // 3. Both return second as false because no entry was added, and b keeps its place before a.
  EXPECT_FALSE(m.emplace("b", 9).second);
  EXPECT_TRUE(m.insert_or_assign("b", 3).second == false);
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(m.at("b"), 3);
  // get answers a missing key with a null pointer, at throws for it.
  EXPECT_EQ(m.get("zz"), nullptr);
  EXPECT_THROW(m.at("zz"), std::out_of_range);
  EXPECT_TRUE(m.erase("b"));
  EXPECT_FALSE(m.erase("b"));
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"a"}));
}

// Past the size where keys are found through the index: every operation must agree with a
// plain reference (std::map of positions), through erasures, re-insertions, copies and moves.
TEST(OrderedMapTest, LargeMapsAgreeWithAReference) {
  OrderedMap<int> m;
  std::vector<std::pair<std::string, int>> ref;  // insertion order
  // A linear search over a plain vector: slow, but simple enough to serve as the measure for the
  // map.
  auto refFind = [&](const std::string& k) {
    return std::find_if(ref.begin(), ref.end(), [&](const auto& e) { return e.first == k; });
  };
  auto put = [&](const std::string& k, int v) {
    m.insert_or_assign(k, v);
    if (auto it = refFind(k); it != ref.end())
      it->second = v;
    else
      ref.emplace_back(k, v);
  };
  // 7 and 1000 share no factor, so every run of 1000 steps meets each key once, in the order k0,
  // k7, k14 and so on. Three rounds write each key three times: k7 gets 1, 1001 and finally 2001,
  // and stays in second place.
  for (int i = 0; i < 3000; ++i) put("k" + std::to_string(i * 7 % 1000), i);  // repeats keep first place
  // Removes 334 of the 1000 keys, scattered through the insertion order. The entries behind each
  // one move up, so the positions held for lookup must follow, or a later get would return a
  // neighbour's value.
  for (int i = 0; i < 1000; i += 3) {
    EXPECT_TRUE(m.erase("k" + std::to_string(i)));
    ref.erase(refFind("k" + std::to_string(i)));
  }
  // Keys added after erasures must go to the end and be found there; 666 + 40 makes 706 entries.
  for (int i = 0; i < 40; ++i) put("again" + std::to_string(i), -i);
  OrderedMap<int> copy = m;
  // The moved map takes over the copy's entries and must still find its keys, and changes to it
  // must have nothing to do with m.
  OrderedMap<int> moved = std::move(copy);
  for (const OrderedMap<int>* map : {&m, &moved}) {
    // ASSERT, since the loop below indexes the map's entries by the reference's size.
    ASSERT_EQ(map->size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
      EXPECT_EQ(map->entries()[i].first, ref[i].first);
      ASSERT_NE(map->get(ref[i].first), nullptr) << ref[i].first;
      EXPECT_EQ(*map->get(ref[i].first), ref[i].second);
    }
    EXPECT_FALSE(map->contains("k0"));
    EXPECT_FALSE(map->contains("absent"));
  }
  EXPECT_TRUE(m == moved);
  // A reserved map indexes from its first entry.
  OrderedMap<int> reserved;
  reserved.reserve(100);
  for (int i = 0; i < 60; ++i) reserved["r" + std::to_string(i)] = i;
  for (int i = 0; i < 60; ++i) EXPECT_EQ(reserved.at("r" + std::to_string(i)), i);
  EXPECT_EQ(reserved.size(), 60u);
  m.clear();
  // k1 survived the erasures, 1 being no multiple of 3, so it was present until clear. Finding it
  // now would mean that the lookup data was not emptied together with the entries.
  EXPECT_FALSE(m.contains("k1"));
  m["x"] = 1;
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"x"}));
}

// An object with many keys, some repeated, decodes in text order with the last value of each
// key, for typed maps and free-form objects alike.
TEST(Codec, ObjectsWithManyKeysKeepOrderAndLastValues) {
  // Both texts receive the same members, one for a typed map and one for a free-form object, so
  // the two decoding paths can be held to the same result.
  std::string typed = R"({"Data":{)", free = R"({"ItemId":"i","CustomData":{)";
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const std::string entry = "\"k" + std::to_string(i) + "\":\"" + std::to_string(i) + "\",";
    typed += entry;
    free += entry;
  }
  // Each entry ends in a comma, so this repeated key also completes the list. The text now has
  // 20001 members but 20000 different keys.
  typed += R"("k5":"again"}})";
  free += R"("k5":"again"}})";
  auto r = decode<GetTitleDataResult>(typed);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r.value().Data.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(r.value().Data.entries()[5].first, "k5");
  EXPECT_EQ(r.value().Data.at("k5"), "again");
  EXPECT_EQ(r.value().Data.at("k19999"), "19999");
  // k5 came last in the text, yet the last entry is still k19999: a repeat changes the value and
  // not the place.
  EXPECT_EQ(r.value().Data.entries().back().first, "k19999");

  auto s = decode<StoreItem>(free);
  ASSERT_TRUE(s.ok()) << s.error().message();
  const JsonValue& data = *s.value().CustomData;
  ASSERT_EQ(data.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(data.begin().key(), "k0");
  EXPECT_EQ(data["k5"], "again");
  EXPECT_EQ(std::next(data.begin(), 5).key(), "k5");
}

// A map followed by much more text is sized from its own members only; around the sizes where
// the index starts and grows, every key is kept, a repeated one in its first place.
struct MapThenList {
  OrderedMap<std::string> Data;
  std::vector<std::string> Rest;
};
// Gives this test-only record its fields for the codec, in the order they are written.
KORVEL_RECORD(MapThenList, Data, Rest)

TEST(Codec, MapsAreSizedByTheirOwnMembers) {
  // The sizes put cases on both sides of 16 and of 1024, next to an empty map and one with a
  // single key.
  for (const int n : {0, 1, 16, 17, 1023, 1024, 1025, 3000}) {
    std::string text = R"({"Data":{)";
    for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":\"" + std::to_string(i) + "\",";
    // Closes the map after the trailing comma by repeating k0. With n at 0 there is no comma and
    // no key to repeat, so the map is closed at once.
    if (n > 0) text += R"("k0":"last"},"Rest":[)";
    else text += R"(},"Rest":[)";
    // 20000 strings follow the map, so a capacity guessed from the length of the remaining text
    // would come out far too large and fail the last check.
    for (int i = 0; i < 20000; ++i) text += std::string(i ? "," : "") + "\"filler text after the map " + std::to_string(i) + "\"";
    text += "]}";
    auto r = decode<MapThenList>(text);
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().message();
    const auto& data = r.value().Data;
    ASSERT_EQ(data.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(r.value().Rest.size(), 20000u);
    // Starts at 1 because k0 was given a second value, which is checked on its own below.
    for (int i = 1; i < n; ++i) {
      ASSERT_EQ(data.entries()[static_cast<std::size_t>(i)].first, "k" + std::to_string(i));
      ASSERT_EQ(data.at("k" + std::to_string(i)), std::to_string(i));
    }
    if (n > 0) {
      EXPECT_EQ(data.entries()[0].first, "k0");
      EXPECT_EQ(data.at("k0"), "last");
    }
    EXPECT_LE(data.entries().capacity(), static_cast<std::size_t>(n) + 1) << n;  // counted: the repeat too
  }
}

}  // namespace
}  // namespace korvel::backend
