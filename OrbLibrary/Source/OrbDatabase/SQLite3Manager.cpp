/*
 * Opens a database file and owns its connection together with the cache of compiled statements.
 * The constructor translates the path, makes the folder, opens the file and only then sets the
 * members, so a failure on the way throws with nothing stored. Moves hand over connection and
 * cache together, and Close ends the cache before the connection.
 */
#include "OrbDatabase/SQLite3Manager.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <utility>

#include "OrbDatabase/StatementCache.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/PathMap.h"

namespace OrbDatabase {
namespace {

constexpr char16_t kLogTag[] = u"OrbLibrary";

// The default argument is evaluated at the call, so the exception carries the caller's location
// rather than this one.
[[noreturn]] void Fail(const std::string& text, const std::source_location& location = std::source_location::current()) {
  OrbLogger(kLogTag).Error("{}", text);
  throw OrbException::OrbExtendedStdException<std::runtime_error>(location, text);
}

}  // namespace

// The text belongs to SQLite and must not be freed.
const char* ErrorText(int code) { return sqlite3_errstr(code); }

SQLite3Manager::SQLite3Manager(const OrbFileSystem::WinPath& path) : m_path(path) {
  // Connections are shared between threads: the library must serialize.
  if (sqlite3_threadsafe() != 1) Fail("SQLite Error: the SQLite library is not built for serialized use");

  std::string native;
  if (Platform::ToNativePath(path.native(), native) != 0)
    Fail(fmt::format("SQLITE Error {}: {}", SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)));

  const std::filesystem::path folder = std::filesystem::path(native).parent_path();
  // A bare file name has no parent path, and there is no folder to make.
  if (!folder.empty()) {
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    // A missing folder can also set the error code, so not_found is let through to be created
    // below.
    if (error && status.type() != std::filesystem::file_type::not_found)
      throw std::filesystem::filesystem_error("SQLite3Manager", folder, error);
    if (status.type() == std::filesystem::file_type::not_found) {
      std::filesystem::create_directories(folder, error);
      // Judged by the error, not the return value, which is also false when the folder has
      // appeared in the meantime.
      if (error)
        Fail(fmt::format("SQLite Error: Could not create DB file(Error {}: {})", error.value(), error.message()));
    }
  }

  sqlite3* connection = nullptr;
  const int result = sqlite3_open_v2(native.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (result != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it has to be closed. The
    // destructor will not do it, since the constructor throws.
    sqlite3_close(connection);
    Fail(fmt::format("SQLITE Error {}: {}", result, sqlite3_errstr(result)));
  }
  m_connection = connection;
  m_statements = std::make_shared<StatementCache>();
  sqlite3_busy_timeout(m_connection, kBusyTimeoutMs);
}

SQLite3Manager::~SQLite3Manager() { Close(); }

SQLite3Manager::SQLite3Manager(SQLite3Manager&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)),
      m_path(std::move(other.m_path)),
      m_statements(std::move(other.m_statements)) {}

SQLite3Manager& SQLite3Manager::operator=(SQLite3Manager&& other) noexcept {
  if (this != &other) {
    // Ends the connection held so far before its pointer is overwritten.
    Close();
    m_connection = std::exchange(other.m_connection, nullptr);
    m_path = std::move(other.m_path);
    m_statements = std::move(other.m_statements);
  }
  return *this;
}

void SQLite3Manager::Close() noexcept {
  if (!m_connection) return;
  // Comes before sqlite3_close, which answers SQLITE_BUSY while a statement of the connection is
  // not finalized.
  if (m_statements) m_statements->Close();
  m_statements.reset();
  const int result = sqlite3_close(m_connection);
  if (result != SQLITE_OK) {
    // Printed rather than thrown, because the destructor and the move assignment end here.
    std::printf("SQLITE Error %d: %s\n", result, sqlite3_errstr(result));
    std::fflush(stdout);
  }
  m_connection = nullptr;
}

}  // namespace OrbDatabase
