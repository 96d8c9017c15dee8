#pragma once
// Every back-end record, request and answer, with its JSON codec, and the list of operations
// (docs/wire.md describes the wire form and lists the records by topic).

#include "platform/backend/codec.hpp"
#include "platform/backend/datetime.hpp"
#include "platform/backend/records_account.hpp"
#include "platform/backend/records_competition.hpp"
#include "platform/backend/records_economy.hpp"
#include "platform/backend/records_events.hpp"
#include "platform/backend/records_models.hpp"
#include "platform/backend/records_operations.hpp"
#include "platform/backend/records_social.hpp"
