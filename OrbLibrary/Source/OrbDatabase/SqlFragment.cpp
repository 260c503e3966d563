/*
 * Quotes a name so that SQLite reads it as one identifier; NUL is refused first because it would
 * end the SQL text early.
 */
#include "OrbDatabase/SqlFragment.h"

#include <stdexcept>

namespace OrbDatabase::SQLite3 {

SqlFragment SqlFragment::QuotedIdentifier(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) throw std::invalid_argument("SQL identifier holds NUL");
  std::string text;
  text.reserve(name.size() + 2);
  text += '"';
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  text += '"';
  return SqlFragment(std::move(text));
}

}  // namespace OrbDatabase::SQLite3
