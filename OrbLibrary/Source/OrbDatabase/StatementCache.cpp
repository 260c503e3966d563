#include "OrbDatabase/StatementCache.h"

#include <sqlite3.h>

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

void StatementCache::Close() {
  std::unordered_multimap<std::string, sqlite3_stmt*> kept;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    kept.swap(m_kept);
  }
  for (auto& [sql, statement] : kept) sqlite3_finalize(statement);
}

std::size_t StatementCache::KeptCount() {
  std::lock_guard lock(m_mutex);
  return m_kept.size();
}

}  // namespace OrbDatabase
