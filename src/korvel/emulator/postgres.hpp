#pragma once
// The PostgreSQL side of the storage (libpq), for several servers over one database.

#include <memory>
#include <string>

#include "korvel/emulator/storage.hpp"

namespace korvel::emulator::sql {

// Opens a connection to the database at a postgresql:// URL. Throws Error when it cannot; the
// message never shows the URL's password.
std::unique_ptr<Connection> openPostgres(const std::string& url);

// The statement as PostgreSQL reads it: `?` parameters numbered ($1, $2 ...), outside quotes
// and comments.
std::string numberedParameters(std::string_view sql);
// Table definitions written in SQLite's words, in PostgreSQL's (see storage.hpp).
std::string postgresTables(const std::string& script);

}  // namespace korvel::emulator::sql
