#pragma once
// The ticket check of `net-relay --auth URL`, against the back-end service over HTTP.

#include <memory>
#include <string>

#include "korvel/net/relay.hpp"

namespace korvel::relayapp {

std::shared_ptr<net::TicketCheck> backendTicketCheck(const std::string& url);

}  // namespace korvel::relayapp
