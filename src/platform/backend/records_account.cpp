// The codec of the records of records_account.hpp, compiled once for the whole program.
#define KORVEL_INSTANTIATE_ACCOUNT_RECORDS
#include "platform/backend/records_account.hpp"
