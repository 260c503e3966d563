// How each tag type is bound to a statement and read from a result column.
// Binders answer whether SQLite took the value; readers leave the value at
// its default when the column's storage class does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrbCommon/FileClock.h"
#include "OrbDatabase/SqlTags.h"
#include "OrbFileSystem/WinPath.h"

// Declared rather than included: only pointers to it are used here, so users of this header do not
// need sqlite3.h.
struct sqlite3_stmt;

namespace OrbDatabase::SQLite3 {

// The member type of a tag type.
template <TagType Type>
struct TagValue;
template <> struct TagValue<TagType::Integer> { using type = std::int64_t; };
template <> struct TagValue<TagType::Int> { using type = std::int32_t; };
// Rows hand an enum back as its number. In the other direction AssignMember casts the program's
// enum to this type before it is bound.
template <> struct TagValue<TagType::Enum> { using type = std::int32_t; };
template <> struct TagValue<TagType::Bool> { using type = bool; };
template <> struct TagValue<TagType::SizeT> { using type = std::uint64_t; };
template <> struct TagValue<TagType::Text> { using type = std::string; };
template <> struct TagValue<TagType::Blob> { using type = std::vector<std::uint8_t>; };
template <> struct TagValue<TagType::Path> { using type = OrbFileSystem::WinPath; };
template <> struct TagValue<TagType::FileTime> { using type = OrbCommon::FileTime; };

// An optional tag keeps NULL apart from zero or empty text; with a plain one, a NULL column leaves
// the member as it was.
template <TagType Type, bool Optional>
using TagValueType =
    std::conditional_t<Optional, std::optional<typename TagValue<Type>::type>, typename TagValue<Type>::type>;

// Parameter indexes start at 1 in SQLite, while the column numbers of the readers start at 0.
bool BindNull(sqlite3_stmt* statement, int index);
bool BindValue(sqlite3_stmt* statement, int index, std::int64_t value);
bool BindValue(sqlite3_stmt* statement, int index, std::int32_t value);
// A bare character pointer would pick this overload, since pointer to bool is a standard
// conversion and std::string needs a user-defined one. BindRecord passes members that already have
// their tag's type.
bool BindValue(sqlite3_stmt* statement, int index, bool value);
bool BindValue(sqlite3_stmt* statement, int index, std::uint64_t value);
bool BindValue(sqlite3_stmt* statement, int index, const std::string& value);
bool BindValue(sqlite3_stmt* statement, int index, const std::vector<std::uint8_t>& value);
bool BindValue(sqlite3_stmt* statement, int index, const OrbFileSystem::WinPath& value);
bool BindValue(sqlite3_stmt* statement, int index, OrbCommon::FileTime value);
// Has to stay below the plain overloads: for built-in and standard types the call inside finds
// just those declared before it.
template <class T>
bool BindValue(sqlite3_stmt* statement, int index, const std::optional<T>& value) {
  return value ? BindValue(statement, index, *value) : BindNull(statement, index);
}

bool ColumnIsNull(sqlite3_stmt* statement, int column);
void ReadValue(sqlite3_stmt* statement, int column, std::int64_t& value);
void ReadValue(sqlite3_stmt* statement, int column, std::int32_t& value);
void ReadValue(sqlite3_stmt* statement, int column, bool& value);
void ReadValue(sqlite3_stmt* statement, int column, std::uint64_t& value);
void ReadValue(sqlite3_stmt* statement, int column, std::string& value);
void ReadValue(sqlite3_stmt* statement, int column, std::vector<std::uint8_t>& value);
void ReadValue(sqlite3_stmt* statement, int column, OrbFileSystem::WinPath& value);
void ReadValue(sqlite3_stmt* statement, int column, OrbCommon::FileTime& value);
template <class T>
void ReadValue(sqlite3_stmt* statement, int column, std::optional<T>& value) {
  if (ColumnIsNull(statement, column)) {
    // Clears a value left from an earlier read; the plain readers would keep it.
    value.reset();
    return;
  }
  // Starts from the type's empty value because the plain reader may not write to it. A column that
  // is not NULL but has another storage class thus gives a filled optional: the text 'abc' read as
  // an optional integer gives 0, not none.
  T present{};
  ReadValue(statement, column, present);
  value = std::move(present);
}

}  // namespace OrbDatabase::SQLite3
