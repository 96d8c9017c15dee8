// The operation list, and the round trip of the account operations' records (the other topics'
// are in records_game_operations_test.cpp).

#include "korvel/backend/records_operations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "round_trip.hpp"

namespace korvel::backend {
namespace {

TEST(RecordsOperations, EveryAccountOperationHasRecordsThatRoundTrip) {
// The list macro applies this to each of its entries, so an operation added to the list is tested
// without an edit here. Only Name is used.
#define KORVEL_TEST_OP_(Family, Name, Auth) expectDefaultRoundTrip(ops::Name);
  KORVEL_BACKEND_ACCOUNT_OPERATIONS(KORVEL_TEST_OP_)
#undef KORVEL_TEST_OP_
}

TEST(RecordsOperations, NamesAreUniqueAndFindable) {
  std::set<std::string> seen;
  for (const auto& op : kOperations) {
    // insert() reports false for a duplicate. The key includes the family, so two families may
    // share a name.
    EXPECT_TRUE(seen.insert(std::string(op.family) + "/" + std::string(op.name)).second)
        << op.name;
    // Compares addresses: the lookup must return the entry in kOperations itself, which is why the
    // loop binds by reference.
    EXPECT_EQ(findOperation(op.family, op.name), &op);
  }
  EXPECT_EQ(findOperation("Client", "NoSuchOperation"), nullptr);
  // The name exists, but under Profile, so the family must match too.
  EXPECT_EQ(findOperation("Client", "SetProfileLanguage"), nullptr);
  ASSERT_NE(findOperation("Profile", "SetProfileLanguage"), nullptr);
  EXPECT_EQ(findOperation("Profile", "SetProfileLanguage")->auth, OperationAuth::Entity);
  EXPECT_EQ(ops::LoginWithAndroidDeviceID.auth(), OperationAuth::None);
  EXPECT_EQ(ops::GetTitleData.auth(), OperationAuth::Session);
}

}  // namespace
}  // namespace korvel::backend
