#pragma once
// Every back-end record, request and answer, with its JSON codec, and the list of operations
// (docs/wire.md describes the wire form and lists the records by topic).

#include "korvel/backend/codec.hpp"
#include "korvel/backend/datetime.hpp"
#include "korvel/backend/records_account.hpp"
#include "korvel/backend/records_competition.hpp"
#include "korvel/backend/records_economy.hpp"
#include "korvel/backend/records_events.hpp"
#include "korvel/backend/records_models.hpp"
#include "korvel/backend/records_operations.hpp"
#include "korvel/backend/records_social.hpp"
