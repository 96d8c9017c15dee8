// The codec of the records of records_account.hpp, compiled once for the whole program.
#define KORVEL_INSTANTIATE_ACCOUNT_RECORDS
#include "korvel/backend/records_account.hpp"
