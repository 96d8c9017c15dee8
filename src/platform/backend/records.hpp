#pragma once
// Every back-end record, request and answer, with its JSON codec (docs/wire.md lists them).

#include "platform/backend/codec.hpp"
#include "platform/backend/datetime.hpp"
#include "platform/backend/records_account.hpp"
#include "platform/backend/records_models.hpp"
#include "platform/backend/records_events.hpp"
