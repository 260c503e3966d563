#include "OrbDatabase/UserVersion.h"

#include "OrbDatabase/PreparedStatement.h"

namespace OrbDatabase {

int GetUserVersion(SQLite3Manager& db) {
  auto row = SQLite3::PreparedStatement<"PRAGMA user_version/*:int*/;">(db).QueryOne();
  return row ? row->Get<"user_version">() : 0;
}

void SetUserVersion(SQLite3Manager& db, int version) {
  SQLite3::PreparedStatement<"PRAGMA user_version = <version_tag>;">(db, "<version_tag>",
                                                                     SQLite3::SqlFragment::Integer(version))
      .Execute();
}

}  // namespace OrbDatabase
