// One open SQLite database file. The connection runs in SQLite's serialized
// threading mode, so several threads may use it; a locked file is retried
// for up to 60000 ms before a statement fails with SQLITE_BUSY.
#pragma once

#include <memory>

#include "OrbFileSystem/WinPath.h"

struct sqlite3;

namespace OrbDatabase {

class StatementCache;

class SQLite3Manager {
 public:
  static constexpr int kBusyTimeoutMs = 60000;

  // Creates the missing folders above the file, then opens it read-write,
  // creating it when absent. Throws OrbExtendedStdException over
  // std::runtime_error when the folder cannot be made or the file cannot be
  // opened, std::filesystem::filesystem_error when the folder's state cannot
  // be told.
  explicit SQLite3Manager(const OrbFileSystem::WinPath& path);
  ~SQLite3Manager();

  SQLite3Manager(SQLite3Manager&& other) noexcept;
  SQLite3Manager& operator=(SQLite3Manager&& other) noexcept;
  SQLite3Manager(const SQLite3Manager&) = delete;
  SQLite3Manager& operator=(const SQLite3Manager&) = delete;

  // The connection; null after a move.
  sqlite3* Get() const { return m_connection; }
  const OrbFileSystem::WinPath& Path() const { return m_path; }
  // The compiled statements kept for reuse; null after a move. Statements
  // hold it, so that one given back after the close is finalized.
  const std::shared_ptr<StatementCache>& Statements() const { return m_statements; }

 private:
  // Closes the connection; a refusal is written to standard output.
  void Close() noexcept;

  sqlite3* m_connection = nullptr;
  OrbFileSystem::WinPath m_path;
  std::shared_ptr<StatementCache> m_statements;
};

// SQLite's text for a result code ("database is locked", ...).
const char* ErrorText(int code);

}  // namespace OrbDatabase
