#pragma once
// The round trip the operation tests ask of every request and answer.

#include <gtest/gtest.h>

#include <string>

#include "korvel/backend/codec.hpp"
#include "korvel/backend/operation.hpp"

namespace korvel::backend {

// The operation's request and answer have a wire form, and an empty one reads back to the
// same text: a record whose field list is missing or wrong fails to compile or to round-trip.
template <class Req, class Res>
void expectDefaultRoundTrip(const Operation<Req, Res>& op) {
  SCOPED_TRACE(std::string(op.name()));
  const std::string req = encode(Req{});
  auto reqBack = decode<Req>(req);
  ASSERT_TRUE(reqBack.ok()) << reqBack.error().message();
  EXPECT_EQ(encode(reqBack.value()), req);
  const std::string res = encodeEnvelope(Res{});
  auto resBack = decodeData<Res>(res);
  ASSERT_TRUE(resBack.ok()) << resBack.error().message();
  EXPECT_EQ(encodeEnvelope(resBack.value()), res);
}

}  // namespace korvel::backend
