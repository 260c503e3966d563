/*
 * Runs the life of a compiled statement: taken from the connection's cache or compiled, reset and
 * stepped for each run, then given back or finalized. Compile records in m_cache and m_text which
 * way the statement must end, and Release acts on that pair. The templates in the header do the
 * binding and reading between BeginExecute or BeginQuery and the step.
 */
#include "OrbDatabase/PreparedStatement.h"

#include <sqlite3.h>

#include <cstdio>
#include <source_location>
#include <stdexcept>
#include <string>

#include "OrbDatabase/StatementCache.h"
#include "OrbLog/OrbLog.h"

namespace OrbDatabase::SQLite3 {

StatementHandle::StatementHandle(SQLite3Manager& db, std::string_view sql, std::size_t parameters) {
  Compile(db, sql, parameters);
}

StatementHandle::StatementHandle(SQLite3Manager& db, std::string_view sql, std::string_view tag,
                                 const SqlFragment& replacement, std::size_t parameters) {
  std::string text(sql);
  // An empty tag would match at each position and the loop would never end.
  if (!tag.empty()) {
    // The search goes on behind the inserted text, so a fragment that contains the tag is not
    // expanded again.
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + replacement.Text().size()))
      text.replace(at, tag.size(), replacement.Text());
  }
  Compile(db, text, parameters);
}

void StatementHandle::Compile(SQLite3Manager& db, std::string_view sql, std::size_t parameters) {
  if (const std::shared_ptr<StatementCache>& cache = db.Statements(); cache && !StatementCache::IsKeptKind(sql)) {
    // What this text changes may make a kept statement's text refused:
    // those kept before it are dropped, and those given back until it ends.
    cache->Clear();
    // m_text stays empty here, which tells Release to finalize the statement and clear the cache
    // once more.
    m_cache = cache;
  } else if (cache) {
    std::string text(sql);
    // A kept statement was compiled from this very text: its parameters were counted then.
    sqlite3_stmt* kept = cache->Take(text);
    // Set for a newly compiled statement too, so that its first release puts it into the cache
    // under this text.
    m_cache = cache;
    m_text = std::move(text);
    if (kept) {
      m_statement = kept;
      return;
    }
  }
  sqlite3_stmt* statement = nullptr;
  const int result = sqlite3_prepare_v2(db.Get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_finalize(statement);
    const std::string message = fmt::format("SQLite Error {}: {}\nQuery String: {}", result, sqlite3_errstr(result), sql);
    OrbLogger(u"OrbLibrary").Error("{}", message);
    throw OrbException::OrbExtendedStdException<std::runtime_error>(std::source_location::current(), message);
  }
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != parameters) {
    // m_statement is not set yet, so nothing else would finalize it. A fragment that changes the
    // number of placeholders also ends here.
    sqlite3_finalize(statement);
    throw std::logic_error("SQL text has other parameters than its tags: " + std::string(sql));
  }
  m_statement = statement;
}

StatementHandle& StatementHandle::operator=(StatementHandle&& other) noexcept {
  if (this != &other) {
    Release();
    // The other handle is left with neither statement nor cache, so its destructor has nothing to
    // give back.
    m_statement = std::exchange(other.m_statement, nullptr);
    m_cache = std::move(other.m_cache);
    m_text = std::move(other.m_text);
  }
  return *this;
}

StatementHandle::~StatementHandle() { Release(); }

void StatementHandle::Release() noexcept {
  sqlite3_stmt* statement = std::exchange(m_statement, nullptr);
  if (m_cache && m_text.empty()) {
    sqlite3_finalize(statement);
    try {
      m_cache->Clear();
    } catch (...) {
    }
  } else if (m_cache && statement) {
    // Release is noexcept: when the cache throws, the statement is finalized here instead.
    try {
      m_cache->Give(std::move(m_text), statement);
    } catch (...) {
      sqlite3_finalize(statement);
    }
  } else {
    sqlite3_finalize(statement);
  }
  m_cache.reset();
  m_text.clear();
}

// The reset comes first because SQLite refuses to bind to a statement that was stepped and not
// reset. Clearing sets the parameters to NULL, so no value of an earlier run carries over when a
// bind fails.
int StatementHandle::BeginExecute() {
  if (const int code = sqlite3_reset(m_statement); code != SQLITE_OK) return code;
  if (const int code = sqlite3_clear_bindings(m_statement); code != SQLITE_OK) return code;
  return 0;
}

void StatementHandle::BeginQuery() {
  if (sqlite3_reset(m_statement) == SQLITE_OK) sqlite3_clear_bindings(m_statement);
}

int StatementHandle::Step() { return sqlite3_step(m_statement); }

// The code is returned after an error as well. QueryOne answers none for both an error and an
// empty result; RowCursor::Code() tells them apart.
int StatementHandle::StepQuery() {
  const int code = sqlite3_step(m_statement);
  if (code != SQLITE_ROW && code != SQLITE_DONE) {
    std::printf("SQLite Error %d: %s\n", code, sqlite3_errstr(code));
    std::fflush(stdout);
  }
  return code;
}

void StatementHandle::ReportBindFailure() {
  std::fputs("??? ?\?!\n", stdout);
  std::fflush(stdout);
}

namespace Details {

void ThrowColumnMismatch() {
  throw OrbException::OrbExtendedStdException<std::runtime_error>(
      std::source_location::current(), "SQLite Error: mismatch between read_row and sql columns");
}

// Gives 0 for a statement that returns no rows, such as an UPDATE without RETURNING.
int ColumnCount(sqlite3_stmt* statement) { return sqlite3_column_count(statement); }

}  // namespace Details
}  // namespace OrbDatabase::SQLite3
