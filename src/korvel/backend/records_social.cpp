// The codec of the records of records_social.hpp, compiled once for the whole program.
#define KORVEL_INSTANTIATE_SOCIAL_RECORDS
#include "korvel/backend/records_social.hpp"
