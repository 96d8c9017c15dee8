#include "platform/emulator/social_internal.hpp"

namespace korvel::emulator::social {

std::vector<Operation> tradingOperations() { return {}; }

}  // namespace korvel::emulator::social
