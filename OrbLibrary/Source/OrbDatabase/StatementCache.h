// The compiled statements of one connection kept for reuse by their text:
// a statement given back is reset and its bindings cleared, and the next
// statement of the same text takes it instead of compiling the text again.
// Statements in use are never shared; two of one text at once are two
// compiled statements. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3_stmt;

namespace OrbDatabase {

class StatementCache {
 public:
  // At most this many statements are kept; more given back are finalized.
  static constexpr std::size_t kMaxKept = 64;

  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A kept statement of exactly this text, or null.
  sqlite3_stmt* Take(const std::string& sql);
  // Resets the statement and keeps it for the text, or finalizes it when
  // the cache is full or closed.
  void Give(std::string sql, sqlite3_stmt* statement);
  // Finalizes the kept statements (the schema is being changed).
  void Clear();
  // Finalizes the kept statements; those given back later are finalized.
  // Called before the connection closes.
  void Close();

  std::size_t KeptCount();

  // Whether statements of the text may be kept: queries and row changes,
  // whose compiled form SQLite renews after a change of the schema. Any
  // other text (a schema change, a pragma, a transaction) is compiled each
  // time, so that what it refuses is refused as before.
  static bool IsKeptKind(std::string_view sql);

 private:
  std::mutex m_mutex;
  std::unordered_multimap<std::string, sqlite3_stmt*> m_kept;
  bool m_closed = false;
};

}  // namespace OrbDatabase
