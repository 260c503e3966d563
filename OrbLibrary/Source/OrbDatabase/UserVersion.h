// The schema generation of a database file: its user_version pragma.
#pragma once

#include "OrbDatabase/SQLite3Manager.h"

namespace OrbDatabase {

// The generation; 0 when the pragma gives no row.
int GetUserVersion(SQLite3Manager& db);
// Writes the generation; the result code of the step is not looked at.
void SetUserVersion(SQLite3Manager& db, int version);

}  // namespace OrbDatabase
