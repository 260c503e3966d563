/*
 * Cuts path text into root name, root directory and names by index, without touching the disk.
 * RootNameLength finds where the root name ends and RootEnd skips the separators after it; the
 * other parts are cut from these two positions and returned as new objects. Of the methods here
 * only operator/= changes its object. compare walks both texts in place and falls back on
 * elements() when a relative part starts like a drive.
 */
#include "OrbFileSystem/WinPath.h"

namespace OrbFileSystem {
namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

std::size_t WinPath::RootNameLength() const {
  const std::u16string& t = m_text;
  if (t.size() >= 2 && t[1] == u':' && IsLetter(t[0])) return 2;
  if (t.size() >= 2 && IsSep(t[0]) && IsSep(t[1])) {
    // "\\?\", "\\.\": the prefix, with a drive after it when there is one.
    if (t.size() >= 4 && (t[2] == u'?' || t[2] == u'.') && IsSep(t[3])) {
      if (t.size() >= 6 && IsLetter(t[4]) && t[5] == u':') return 6;
      // Only "\\?" is the root name then, and the next separator is the root directory. In
      // "\\?\UNC\srv" both "UNC" and "srv" are therefore ordinary names.
      return 3;
    }
    // "\\srv\share\x" gives 5: the root name is "\\srv", and "share" is already a name.
    if (t.size() >= 3 && !IsSep(t[2])) {  // "\\server"
      std::size_t i = 2;
      while (i < t.size() && !IsSep(t[i])) ++i;
      return i;
    }
    return 0;
  }
  if (t.size() >= 4 && IsSep(t[0]) && t[1] == u'?' && t[2] == u'?' && IsSep(t[3])) return 3;  // "\??\"
  return 0;
}

std::size_t WinPath::RootEnd() const {
  std::size_t i = RootNameLength();
  while (i < m_text.size() && IsSep(m_text[i])) ++i;
  return i;
}

WinPath WinPath::root_name() const { return WinPath(m_text.substr(0, RootNameLength())); }

WinPath WinPath::root_directory() const {
  std::size_t n = RootNameLength();
  if (n < m_text.size() && IsSep(m_text[n])) return WinPath(m_text.substr(n, 1));
  return WinPath();
}

WinPath WinPath::root_path() const {
  std::size_t n = RootNameLength();
  // Takes one separator where RootEnd takes the whole run, so the root path of "C:\\a" is "C:\".
  if (n < m_text.size() && IsSep(m_text[n])) ++n;
  return WinPath(m_text.substr(0, n));
}

WinPath WinPath::relative_path() const { return WinPath(m_text.substr(RootEnd())); }

WinPath WinPath::filename() const {
  std::size_t start = RootEnd();
  // The first test also covers empty text, on which back() must not be called.
  if (start >= m_text.size() || IsSep(m_text.back())) return WinPath();
  std::size_t i = m_text.size();
  while (i > start && !IsSep(m_text[i - 1])) --i;
  return WinPath(m_text.substr(i));
}

WinPath WinPath::parent_path() const {
  std::size_t rootEnd = RootEnd();
  // A root, like an empty path, is its own parent, so a loop that climbs must stop once the parent
  // equals the path.
  if (rootEnd >= m_text.size()) return *this;
  std::size_t end = m_text.size();
  // A trailing separator stands for an empty name, so only the run goes: "C:\a\b\" gives "C:\a\b".
  // Otherwise the name goes first, then the run before it. Stopping at rootEnd keeps "C:\" as the
  // parent of "C:\a".
  if (!IsSep(m_text.back()))
    while (end > rootEnd && !IsSep(m_text[end - 1])) --end;
  while (end > rootEnd && IsSep(m_text[end - 1])) --end;
  return WinPath(m_text.substr(0, end));
}

bool WinPath::is_absolute() const { return has_root_name() && has_root_directory(); }

std::vector<std::u16string> WinPath::elements() const {
  std::vector<std::u16string> out;
  std::size_t n = RootNameLength();
  if (n) out.push_back(m_text.substr(0, n));
  if (n < m_text.size() && IsSep(m_text[n])) out.push_back(u"\\");
  std::size_t i = RootEnd();
  bool any = false;
  while (i < m_text.size()) {
    std::size_t j = i;
    while (j < m_text.size() && !IsSep(m_text[j])) ++j;
    out.push_back(m_text.substr(i, j - i));
    any = true;
    while (j < m_text.size() && IsSep(m_text[j])) ++j;
    i = j;
  }
  // any keeps a bare root such as "C:\" from gaining an empty name, since its last separator is
  // the root directory.
  if (any && IsSep(m_text.back())) out.push_back(u"");
  return out;
}

WinPath& WinPath::operator/=(const WinPath& right) {
  // Root names are compared exactly, so "c:x" replaces "C:\a", while "C:x" is joined to it as
  // "C:\a\x".
  if (right.is_absolute() || (right.has_root_name() && right.root_name().native() != root_name().native())) {
    m_text = right.m_text;
    return *this;
  }
  std::size_t rightRoot = right.RootNameLength();
  if (right.has_root_directory()) {
    m_text = m_text.substr(0, RootNameLength()) + right.m_text.substr(rightRoot);
    return *this;
  }
  // No separator follows a bare drive: "C:" / "x" is "C:x", still relative to the drive. An empty
  // right side leaves "C:\a" as "C:\a\".
  if (has_filename()) m_text += u'\\';
  m_text += right.m_text.substr(rightRoot);
  return *this;
}

namespace {

// A relative part that starts with a drive ("C:x" after a root) has a root
// name of its own; such texts take the general comparison.
bool StartsWithDrive(std::u16string_view text) { return text.size() >= 2 && text[1] == u':' && IsLetter(text[0]); }

}  // namespace

int WinPath::compare(const WinPath& other) const {
  if (m_text == other.m_text) return 0;
  const std::u16string_view ta = m_text, tb = other.m_text;
  const std::size_t na = RootNameLength(), nb = other.RootNameLength();
  if (int r = ta.substr(0, na).compare(tb.substr(0, nb))) return r < 0 ? -1 : 1;
  const bool da = na < ta.size() && IsSep(ta[na]), db = nb < tb.size() && IsSep(tb[nb]);
  if (da != db) return da ? 1 : -1;
  std::size_t ea = na, eb = nb;
  while (ea < ta.size() && IsSep(ta[ea])) ++ea;
  while (eb < tb.size() && IsSep(tb[eb])) ++eb;
  const std::u16string_view ra = ta.substr(ea), rb = tb.substr(eb);
  // After the root of "C:\D:x" comes "D:x", which relative_path() parses anew into "D:" and "x".
  // The walk below would see a single name, so elements() decides here.
  if (StartsWithDrive(ra) || StartsWithDrive(rb)) {
    const auto xa = relative_path().elements(), xb = other.relative_path().elements();
    for (std::size_t k = 0; k < xa.size() && k < xb.size(); ++k)
      if (int r = xa[k].compare(xb[k])) return r < 0 ? -1 : 1;
    if (xa.size() != xb.size()) return xa.size() < xb.size() ? -1 : 1;
    return 0;
  }
  // Name by name in one walk: a separator run ends a name, and a name that
  // ends first is the smaller one.
  std::size_t i = 0, j = 0;
  for (;;) {
    const bool endA = i == ra.size(), endB = j == rb.size();
    // What is left over makes a path greater, even a lone separator: "a" sorts before "a\".
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
    const bool sa = IsSep(ra[i]), sb = IsSep(rb[j]);
    if (sa && sb) {
      while (i < ra.size() && IsSep(ra[i])) ++i;
      while (j < rb.size() && IsSep(rb[j])) ++j;
      continue;
    }
    // The side at a separator has the shorter name, so "a\c" sorts before "ab" although a
    // backslash has a higher code than some characters.
    if (sa != sb) return sa ? -1 : 1;
    if (ra[i] != rb[j]) return ra[i] < rb[j] ? -1 : 1;
    ++i;
    ++j;
  }
}

}  // namespace OrbFileSystem
