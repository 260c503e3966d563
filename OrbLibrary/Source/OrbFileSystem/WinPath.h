// A lexical path in Windows form, with the decomposition, iteration, join
// and comparison rules of the standard path type on Windows: a root name
// ("C:", "\\server", or with a "\\?\" prefix "\\?\C:" and "\\?\UNC\server"),
// a root directory ("\" or "/"), then names. Both "\" and "/" separate;
// runs of separators count as one; a trailing separator gives a final empty
// element. The text is kept as given.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace OrbFileSystem {

class WinPath {
 public:
  WinPath() = default;
  WinPath(std::u16string text) : m_text(std::move(text)) {}
  WinPath(std::u16string_view text) : m_text(text) {}
  WinPath(const char16_t* text) : m_text(text ? text : u"") {}

  const std::u16string& native() const { return m_text; }
  std::u16string wstring() const { return m_text; }
  bool empty() const { return m_text.empty(); }

  WinPath root_name() const;
  WinPath root_directory() const;
  WinPath root_path() const;
  WinPath relative_path() const;
  WinPath parent_path() const;
  WinPath filename() const;
  bool has_root_name() const { return !root_name().empty(); }
  bool has_root_directory() const { return !root_directory().empty(); }
  bool has_root_path() const { return !root_path().empty(); }
  bool has_relative_path() const { return !relative_path().empty(); }
  bool has_filename() const { return !filename().empty(); }
  // A root name and a root directory ("C:\x"; "\x" and "C:x" are relative).
  bool is_absolute() const;

  // The elements in order: root name, root directory (as "\"), then names;
  // a trailing separator adds an empty name.
  std::vector<std::u16string> elements() const;

  // The standard join: an absolute right side or one with another root name
  // replaces the left; a right side with a root directory keeps only the
  // left root name; otherwise a separator goes between where needed.
  WinPath& operator/=(const WinPath& right);
  friend WinPath operator/(WinPath left, const WinPath& right) { return left /= right; }

  // Element by element, the names compared exactly.
  int compare(const WinPath& other) const;
  friend bool operator==(const WinPath& a, const WinPath& b) { return a.compare(b) == 0; }
  friend std::strong_ordering operator<=>(const WinPath& a, const WinPath& b) { return a.compare(b) <=> 0; }

 private:
  std::size_t RootNameLength() const;
  std::size_t RootEnd() const;  // after the root name and its separators

  std::u16string m_text;
};

}  // namespace OrbFileSystem
