// The only texts that may replace a run-time placeholder ("<version_tag>",
// "<table_name_tag>") of a statement: an integer, a table name fixed in the
// program, or an identifier quoted by QuotedIdentifier. Values never go into
// SQL text; they are bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "OrbDataStructure/FixedString.h"

namespace OrbDatabase::SQLite3 {

constexpr bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

class SqlFragment {
 public:
  // The decimal digits, a minus sign first for a negative value.
  static SqlFragment Integer(std::int64_t value) { return SqlFragment(std::to_string(value)); }

  // A table or column name written in the program.
  template <OrbDataStructure::FixedString Name>
  static SqlFragment ConstantName() {
    static_assert(IsPlainIdentifier(Name.view()), "a constant name is a plain identifier");
    return SqlFragment(std::string(Name.view()));
  }

  // Any name, such as one read from a database, as a quoted identifier:
  // enclosed in double quotes, each embedded double quote doubled. A name
  // holding NUL cannot be written and throws std::invalid_argument.
  static SqlFragment QuotedIdentifier(std::string_view name);

  const std::string& Text() const { return m_text; }

 private:
  explicit SqlFragment(std::string text) : m_text(std::move(text)) {}
  std::string m_text;
};

}  // namespace OrbDatabase::SQLite3
