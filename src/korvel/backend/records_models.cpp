// The codec of the records of records_models.hpp, compiled once for the whole program.
#define KORVEL_INSTANTIATE_MODELS_RECORDS
#include "korvel/backend/records_models.hpp"
