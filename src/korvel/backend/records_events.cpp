// The codec of the records of records_events.hpp, compiled once for the whole program.
#define KORVEL_INSTANTIATE_EVENTS_RECORDS
#include "korvel/backend/records_events.hpp"
