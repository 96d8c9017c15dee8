// The codec of the records of records_economy.hpp, compiled once for the whole program.
#define KORVEL_INSTANTIATE_ECONOMY_RECORDS
#include "korvel/backend/records_economy.hpp"
