/*
 * Checks that values survive the trip into network bytes and back, and that malformed bytes are
 * refused. A typical case fills a Bytes buffer through a Writer, then walks the same buffer with a
 * Reader and compares what comes out. Reads return a bool and store the value through a reference,
 * so the cases for bad input look at the bool alone. Writing is finished before a Reader is made
 * over the buffer, since a growing buffer may move its bytes. The last case stands apart and
 * checks how a message's send time becomes seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvel/net/codec.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::net {
namespace {

using engine::Value;

TEST(NetCodec, ColourIsSixteenLittleEndianFloatBytes) {
  std::uint8_t b[16];
  encodeColor16({0.5f, 0.25f, 1.0f, 1.0f}, b);
  // 0.5f is 0x3F000000, so with the lowest byte first it reads 00 00 00 3F; 0.25f is 0x3E800000
  // and 1.0f is 0x3F800000. Comparing raw bytes fixes the layout itself, which a round trip alone
  // would not.
  const std::uint8_t expected[16] = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E,
                                     0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(0, std::memcmp(b, expected, 16));
  EXPECT_EQ(decodeColor16(b), (engine::Color{0.5f, 0.25f, 1.0f, 1.0f}));
}

TEST(NetCodec, EveryValueKindRoundTrips) {
  const std::vector<Value> values = {
      Value{}, Value(true), Value(-7), Value(2.5f), Value("héllo"), Value(engine::Vector2{1, 2}),
      Value(engine::Vector3{1, 2, 3}), Value(engine::Quaternion{0, 0, 0.5f, 0.5f}), Value(engine::Rect{1, 2, 3, 4}),
      Value(engine::Color{0.1f, 0.2f, 0.3f, 0.4f}),
      Value(engine::ArrayValue{engine::VarType::Int, {Value(1), Value(2)}})};
  Bytes buf;
  Writer w(buf);
  writeValues(w, values);
  Reader r(buf);
  std::vector<Value> back;
  ASSERT_TRUE(readValues(r, back));
  // Nothing may be left over: a reader that consumed too little could still have returned the
  // right values.
  EXPECT_TRUE(r.atEnd());
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(engine::equal(back[i], values[i])) << i;
}

TEST(NetCodec, ObjectsTravelAsNothingAndEnumsAsNumbers) {
  Bytes buf;
  Writer w(buf);
  w.writeValue(engine::ObjectRef(std::make_shared<engine::Material>("m")));
  w.writeValue(engine::EnumValue{3});
  Reader r(buf);
  Value a, b;
  ASSERT_TRUE(r.readValue(a) && r.readValue(b));
  // The object still takes a place in the stream, as an empty value, so the enum after it is read
  // from the right position.
  EXPECT_TRUE(a.isNone());
  EXPECT_EQ(*b.as<int>(), 3);
}

// An int array may carry floats from another device; they convert towards zero, and the
// ones an int cannot hold (NaN, infinities, beyond its range) take defined values.
TEST(NetCodec, FloatsInAnIntArrayConvertEvenWhenNoIntHoldsThem) {
  const float inf = std::numeric_limits<float>::infinity();
  // Fractions are cut off, so -2.9 gives -2 and not -3. 3e9 lies above the largest 32-bit int,
  // 2147483647, and is clamped to it; NaN becomes 0.
  const std::vector<std::pair<float, int>> cases = {
      {2.9f, 2}, {-2.9f, -2}, {std::nanf(""), 0}, {inf, std::numeric_limits<int>::max()},
      {-inf, std::numeric_limits<int>::min()}, {3e9f, std::numeric_limits<int>::max()},
      {-3e9f, std::numeric_limits<int>::min()}};
  for (const auto& [in, expected] : cases) {
    Bytes buf;
    Writer w(buf);
    // The header announces one int element and a float is written in its place, a mismatch that
    // needs the parts written by hand.
    w.beginArray(engine::VarType::Int, 1);
    w.writeFloat(in);
    Reader r(buf);
    Value v;
    ASSERT_TRUE(r.readValue(v)) << in;
    const auto* array = v.as<engine::ArrayValue>();
    ASSERT_TRUE(array && array->items.size() == 1) << in;
    EXPECT_EQ(*array->items[0].as<int>(), expected) << in;
  }
}

TEST(NetCodec, ReadingAnotherKindFailsAndStaysFailed) {
  Bytes buf;
  Writer w(buf);
  w.writeInt(5);
  w.writeBool(true);
  Reader r(buf);
  float f;
  EXPECT_FALSE(r.readFloat(f));
  bool b;
  EXPECT_FALSE(r.readBool(b));  // sticky: the position is no longer trusted
  EXPECT_FALSE(r.ok());
}

TEST(NetCodec, TruncatedOrLyingInputNeverReadsPastTheEnd) {
  Bytes buf;
  Writer w(buf);
  writeValues(w, std::vector<Value>{Value("a long enough text"), Value(engine::Vector3{1, 2, 3})});
  // Tries each proper prefix, from no bytes at all to one byte short of the whole.
  for (std::size_t n = 0; n < buf.size(); ++n) {
    Reader r(ByteView(buf.data(), n));
    std::vector<Value> out;
    EXPECT_FALSE(readValues(r, out)) << "cut at " << n;
  }
  // An array that claims four billion elements in a few bytes is refused before allocating.
  const Bytes lie = {static_cast<std::uint8_t>(Tag::Array), 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  Reader r(lie);
  Value v;
  EXPECT_FALSE(r.readValue(v));
  // An unknown tag, a bool that is neither 0 nor 1, bytes where a value is expected.
  for (Bytes bad : {Bytes{200}, Bytes{static_cast<std::uint8_t>(Tag::Bool), 7},
                    Bytes{static_cast<std::uint8_t>(Tag::Bytes), 0, 0, 0, 0}}) {
    Reader rb(bad);
    EXPECT_FALSE(rb.readValue(v));
  }
}

TEST(NetCodec, ArraysKeepTheirElementKind) {
  Bytes buf;
  Writer w(buf);
  w.beginArray(engine::VarType::Float, 2);
  w.writeFloat(1.5f);
  // The announced count of two is met, but the second element is a string in a float array, so the
  // whole array fails.
  w.writeString("not a number");
  Reader r(buf);
  Value v;
  EXPECT_FALSE(r.readValue(v));
}

TEST(NetCodec, RoomOptionsRoundTrip) {
  RoomOptions o;
  o.maxPlayers = 4;
  o.isVisible = false;
  o.customRoomProperties = {{"map", Value("docks")}, {"mode", Value(2)}};
  o.customRoomPropertiesForLobby = {"map"};
  // emptyRoomTtl and publishUserId are left unset: the checks below need them to come back without
  // a value, not as zero or false.
  o.playerTtl = 3000;
  o.cleanupCacheOnLeave = false;
  o.plugins = {"p1"};
  Bytes buf;
  Writer w(buf);
  proto::writeRoomOptions(w, o);
  Reader r(buf);
  RoomOptions back;
  ASSERT_TRUE(proto::readRoomOptions(r, back));
  EXPECT_EQ(back.maxPlayers, 4);
  EXPECT_FALSE(back.isVisible);
  EXPECT_EQ(back.customRoomProperties.size(), 2u);
  EXPECT_EQ(back.playerTtl, 3000);
  EXPECT_FALSE(back.emptyRoomTtl.has_value());
  EXPECT_EQ(back.cleanupCacheOnLeave, false);
  EXPECT_FALSE(back.publishUserId.has_value());
  EXPECT_EQ(back.plugins, std::vector<std::string>{"p1"});
}

TEST(NetMessageInfo, TimestampReadsTheSendTimeAsUnsigned) {
  MessageInfo info;
  // As a signed int this is -2147482148. Read as unsigned it is 2147485148 milliseconds, or
  // 2147485.148 seconds.
  info.sentServerTime = static_cast<std::int32_t>(0x80000000u + 1500u);
  EXPECT_DOUBLE_EQ(info.timestamp(), (2147483648.0 + 1500.0) / 1000.0);
  EXPECT_GT(info.timestamp(), 0);
  EXPECT_TRUE(MessageInfo{}.isEmpty());
}

}  // namespace
}  // namespace korvel::net
