// The codec of the records of records_competition.hpp, compiled once for the whole program.
#define KORVEL_INSTANTIATE_COMPETITION_RECORDS
#include "korvel/backend/records_competition.hpp"
