// The round trip of the records of the competition, economy, matchmaking, events and social
// operations (the account operations' are in records_operations_test.cpp).

#include <gtest/gtest.h>

#include "korvel/backend/records_operations_competition.hpp"
#include "korvel/backend/records_operations_economy.hpp"
#include "korvel/backend/records_operations_events.hpp"
#include "korvel/backend/records_operations_social.hpp"
#include "round_trip.hpp"

namespace korvel::backend {
namespace {

TEST(RecordsOperations, EveryGameOperationHasRecordsThatRoundTrip) {
#define KORVEL_TEST_OP_(Family, Name, Auth) expectDefaultRoundTrip(ops::Name);
  KORVEL_BACKEND_COMPETITION_OPERATIONS(KORVEL_TEST_OP_)
  KORVEL_BACKEND_ECONOMY_OPERATIONS(KORVEL_TEST_OP_)
  KORVEL_BACKEND_MATCHMAKING_OPERATIONS(KORVEL_TEST_OP_)
  KORVEL_BACKEND_EVENTS_OPERATIONS(KORVEL_TEST_OP_)
  KORVEL_BACKEND_SOCIAL_OPERATIONS(KORVEL_TEST_OP_)
#undef KORVEL_TEST_OP_
}

}  // namespace
}  // namespace korvel::backend
