# The database access layer over the system's SQLite library.
find_package(SQLite3 REQUIRED)
set(ORB_MODULE_LIBS SQLite::SQLite3)
