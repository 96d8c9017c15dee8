// The economy of the service: statistics and leaderboards, catalogs and stores, purchases,
// inventory, virtual currencies and containers.

#include "platform/emulator/operations.hpp"
#include "platform/emulator/schema.hpp"

namespace korvel::emulator {

void economySchema(sql::Connection&) {}

std::vector<Operation> economyOperations() { return {}; }

}  // namespace korvel::emulator
