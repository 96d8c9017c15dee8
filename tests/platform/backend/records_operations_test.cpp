#include "platform/backend/records.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvel::backend {
namespace {

// Every operation's request and answer has a wire form, and an empty one reads back to the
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

TEST(RecordsOperations, EveryOperationHasRecordsThatRoundTrip) {
#define KORVEL_TEST_OP_(Family, Name, Auth) expectDefaultRoundTrip(ops::Name);
  KORVEL_BACKEND_OPERATIONS(KORVEL_TEST_OP_)
#undef KORVEL_TEST_OP_
}

TEST(RecordsOperations, NamesAreUniqueAndFindable) {
  std::set<std::string> seen;
  for (const auto& op : kOperations) {
    // insert reports false for a repeat. The family is part of the key, so two families may share
    // a name.
    EXPECT_TRUE(seen.insert(std::string(op.family) + "/" + std::string(op.name)).second)
        << op.name;
    // Compares addresses: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(findOperation(op.family, op.name), &op);
  }
  EXPECT_EQ(findOperation("Client", "NoSuchOperation"), nullptr);
  // The operation exists, but under Profile; family and name must both match.
  EXPECT_EQ(findOperation("Client", "SetProfileLanguage"), nullptr);
  ASSERT_NE(findOperation("Profile", "SetProfileLanguage"), nullptr);
  EXPECT_EQ(findOperation("Profile", "SetProfileLanguage")->auth, OperationAuth::Entity);
  EXPECT_EQ(ops::LoginWithAndroidDeviceID.auth(), OperationAuth::None);
  EXPECT_EQ(ops::GetTitleData.auth(), OperationAuth::Session);
}

}  // namespace
}  // namespace korvel::backend
