/*
 * Carries values between C++ and SQLite: numbers and flags travel as INTEGER, strings, paths and
 * file times as UTF-8 TEXT, byte vectors as BLOB. Paths and times are turned into text before
 * binding and back after reading, so they share BindText and ColumnText with plain strings. A
 * reader checks the column's storage class before it asks for the value, so SQLite is not made to
 * convert one class into another.
 */
#include "OrbDatabase/ColumnValues.h"

#include <sqlite3.h>

#include "OrbDatabase/FileTimeText.h"
#include "Platform/Text/CodePage.h"

namespace OrbDatabase::SQLite3 {
namespace {

// Must run before the sqlite3_column call that fetches the value: SQLite leaves the reported type
// undefined once it has converted the column.
bool IsType(sqlite3_stmt* statement, int column, int type) { return sqlite3_column_type(statement, column) == type; }

bool BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The path and time overloads pass
  // temporaries that are gone before the statement is stepped.
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  // Fetched before sqlite3_column_bytes, so that the count belongs to the UTF-8 form. SQLite owns
  // the pointer and drops it at the next step, reset or finalize, hence the copy.
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

bool BindNull(sqlite3_stmt* statement, int index) { return sqlite3_bind_null(statement, index) == SQLITE_OK; }

bool BindValue(sqlite3_stmt* statement, int index, std::int64_t value) {
  return sqlite3_bind_int64(statement, index, value) == SQLITE_OK;
}
bool BindValue(sqlite3_stmt* statement, int index, std::int32_t value) {
  return sqlite3_bind_int64(statement, index, value) == SQLITE_OK;
}
bool BindValue(sqlite3_stmt* statement, int index, bool value) {
  return sqlite3_bind_int64(statement, index, value ? 1 : 0) == SQLITE_OK;
}
bool BindValue(sqlite3_stmt* statement, int index, std::uint64_t value) {
  // SQLite integers are signed, so values from 2^63 up are stored as negative numbers:
  // 18446744073709551615 becomes -1, and the matching reader casts it back. SQL comparisons see
  // the negative number.
  return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}
bool BindValue(sqlite3_stmt* statement, int index, const std::string& value) { return BindText(statement, index, value); }
bool BindValue(sqlite3_stmt* statement, int index, const std::vector<std::uint8_t>& value) {
  return sqlite3_bind_blob64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}
bool BindValue(sqlite3_stmt* statement, int index, const OrbFileSystem::WinPath& value) {
  return BindText(statement, index, Platform::Utf16ToUtf8(value.native()));
}
bool BindValue(sqlite3_stmt* statement, int index, OrbCommon::FileTime value) {
  return BindText(statement, index, FormatFileTime(value));
}

bool ColumnIsNull(sqlite3_stmt* statement, int column) { return IsType(statement, column, SQLITE_NULL); }

void ReadValue(sqlite3_stmt* statement, int column, std::int64_t& value) {
  if (IsType(statement, column, SQLITE_INTEGER)) value = sqlite3_column_int64(statement, column);
}
void ReadValue(sqlite3_stmt* statement, int column, std::int32_t& value) {
  // Keeps the low 32 bits of a larger number: 4294967297 reads as 1.
  if (IsType(statement, column, SQLITE_INTEGER)) value = sqlite3_column_int(statement, column);
}
void ReadValue(sqlite3_stmt* statement, int column, bool& value) {
  if (IsType(statement, column, SQLITE_INTEGER)) value = sqlite3_column_int64(statement, column) != 0;
}
void ReadValue(sqlite3_stmt* statement, int column, std::uint64_t& value) {
  if (IsType(statement, column, SQLITE_INTEGER))
    value = static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
}
void ReadValue(sqlite3_stmt* statement, int column, std::string& value) {
  if (IsType(statement, column, SQLITE_TEXT)) value = ColumnText(statement, column);
}
void ReadValue(sqlite3_stmt* statement, int column, std::vector<std::uint8_t>& value) {
  if (!IsType(statement, column, SQLITE_BLOB)) return;
  // SQLite gives a null pointer for a blob of zero length; the range below is then empty and the
  // vector is cleared.
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  value.assign(bytes, bytes + (bytes ? size : 0));
}
void ReadValue(sqlite3_stmt* statement, int column, OrbFileSystem::WinPath& value) {
  if (IsType(statement, column, SQLITE_TEXT)) value = OrbFileSystem::WinPath(Platform::Utf8ToUtf16(ColumnText(statement, column)));
}
void ReadValue(sqlite3_stmt* statement, int column, OrbCommon::FileTime& value) {
  if (!IsType(statement, column, SQLITE_TEXT)) return;
  // Text that is no date and time reads as 1970-01-01 00:00:00, unlike a column of another storage
  // class, which leaves the value alone.
  value = ParseFileTime(ColumnText(statement, column))
              .value_or(OrbCommon::FileTimeFromTicks(OrbCommon::FileClock::kUnixEpochTicks));
}

}  // namespace OrbDatabase::SQLite3
