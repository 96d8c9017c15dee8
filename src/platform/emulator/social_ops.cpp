// Trading and gifts, game servers and matchmaking, telemetry events, server functions, content
// addresses, friends and player tags, and characters.

#include "platform/emulator/operations.hpp"
#include "platform/emulator/schema.hpp"

namespace korvel::emulator {

void socialSchema(sql::Connection&) {}

std::vector<Operation> socialOperations() { return {}; }

}  // namespace korvel::emulator
