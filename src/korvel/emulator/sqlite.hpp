#pragma once
// The SQLite side of the storage: a file (WAL, synchronous=FULL) or a private in-memory database.

#include <memory>
#include <string>

#include "korvel/emulator/storage.hpp"

namespace korvel::emulator::sql {

// Opens a connection; `file` false for ":memory:". Throws Error when it cannot.
std::unique_ptr<Connection> openSqlite(const std::string& path, bool file);

}  // namespace korvel::emulator::sql
