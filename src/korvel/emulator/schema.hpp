#pragma once
// The service's database schema, as an ordered list of migrations. A database records how many
// it has seen (SQLite: PRAGMA user_version; PostgreSQL: the table schema_version); opening it
// applies the rest. Append, never edit: databases written by an older build must keep opening.

#include <vector>

#include "korvel/emulator/storage.hpp"

namespace korvel::emulator {

const std::vector<sql::Migration>& schemaMigrations();

// The tables of each operation group, one migration each, in their groups' own files.
void economySchema(sql::Connection& c);
void socialSchema(sql::Connection& c);

}  // namespace korvel::emulator
