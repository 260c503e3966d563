/*
 * Moves compiled statements between their users and a store keyed by SQL text: Take removes one,
 * Give resets it and puts it back, so a statement in use is not in the store. The lock covers the
 * map and the closed flag, while the SQLite calls run outside it. Close must come before the
 * connection closes, since sqlite3_close refuses while a statement is not finalized.
 */
#include "OrbDatabase/StatementCache.h"

#include <sqlite3.h>

#include <cctype>
#include <utility>
#include <vector>

namespace OrbDatabase {

StatementCache::~StatementCache() { Close(); }

sqlite3_stmt* StatementCache::Take(const std::string& sql) {
  std::lock_guard lock(m_mutex);
  const auto it = m_kept.find(sql);
  if (it == m_kept.end()) return nullptr;
  sqlite3_stmt* statement = it->second;
  m_kept.erase(it);
  return statement;
}

void StatementCache::Give(std::string sql, sqlite3_stmt* statement) {
  if (!statement) return;
  // A statement stopped between rows holds the read it began.
  sqlite3_reset(statement);
  // sqlite3_reset leaves the bindings in place, so the next user would otherwise inherit old
  // values.
  sqlite3_clear_bindings(statement);
  {
    std::lock_guard lock(m_mutex);
    if (!m_closed && m_kept.size() < kMaxKept) {
      m_kept.emplace(std::move(sql), statement);
      return;
    }
  }
  sqlite3_finalize(statement);
}

void StatementCache::Clear() {
  std::unordered_multimap<std::string, sqlite3_stmt*> kept;
  {
    std::lock_guard lock(m_mutex);
    kept.swap(m_kept);
  }
  for (auto& [sql, statement] : kept) sqlite3_finalize(statement);
}

void StatementCache::Close() {
  {
    std::lock_guard lock(m_mutex);
    // Set before Clear, so that a concurrent Give either puts its statement in the map before
    // Clear empties it, or sees the flag and finalizes.
    m_closed = true;
  }
  Clear();
}

bool StatementCache::IsKeptKind(std::string_view sql) {
  std::size_t at = 0;
  // Past white space and comments to the first word.
  for (;;) {
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    if (sql.substr(at, 2) == "--") {
      at = sql.find('\n', at);
      if (at == std::string_view::npos) return false;
    } else if (sql.substr(at, 2) == "/*") {
      at = sql.find("*/", at + 2);
      if (at == std::string_view::npos) return false;
      at += 2;
    } else {
      break;
    }
  }
  std::size_t end = at;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
  std::string word(sql.substr(at, end - at));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "SELECT" || word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE" ||
         word == "WITH";
}

std::size_t StatementCache::KeptCount() {
  std::lock_guard lock(m_mutex);
  return m_kept.size();
}

}  // namespace OrbDatabase
