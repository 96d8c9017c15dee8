// Trading and gifts, game servers and matchmaking, telemetry events, server functions, content
// addresses, friends and player tags, and characters. Each topic lives in its own social_*.cpp;
// this file holds what they share and joins their operations.

#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator {

namespace social {

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json* titleSection(const Call& c, const char* name) {
  if (!c.title || !c.title->raw.is_object()) return nullptr;
  auto it = c.title->raw.find(name);
  return it == c.title->raw.end() ? nullptr : &*it;
}

}  // namespace social

std::vector<Operation> socialOperations() {
  std::vector<Operation> all;
  for (auto group : {social::eventOperations, social::tradingOperations, social::friendOperations,
                     social::characterOperations, social::gameOperations, social::contentOperations})
    for (Operation& op : group()) all.push_back(std::move(op));
  return all;
}

}  // namespace korvel::emulator
