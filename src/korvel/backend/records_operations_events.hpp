#pragma once
// The events operations, each listed once as X(Family, Name, Auth), with their typed handles
// ops::Name; records_operations.hpp has every operation together.

#include "korvel/backend/operation.hpp"
#include "korvel/backend/records_events.hpp"

// Telemetry events, server functions and content addresses.
#define KORVEL_BACKEND_EVENTS_OPERATIONS(X)                 \
  X(Client, WriteCharacterEvent, Session)                   \
  X(Client, WritePlayerEvent, Session)                      \
  X(Client, WriteTitleEvent, Session)                       \
  X(Client, ExecuteCloudScript, Session)                    \
  X(Client, GetContentDownloadUrl, Session)

namespace korvel::backend::ops {
KORVEL_BACKEND_EVENTS_OPERATIONS(KORVEL_BACKEND_DECLARE_OPERATION)
}  // namespace korvel::backend::ops
