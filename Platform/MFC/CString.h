// CString (UTF-16) and CStringA (bytes): the class library's string classes
// with the operations the client calls. Value semantics; indexes and lengths
// are in code units of the string's own character type.
//
// Narrow text converts to and from wide text through the calling thread's
// ANSI code page. Case operations (MakeUpper, MakeLower, CompareNoCase) fold
// the ASCII letters only, as the C runtime does in its default locale.
// Trim without arguments removes the white space 0x09-0x0D and 0x20.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Text/Printf.h"
#include "Platform/Win32/Types.h"

template <class XCHAR>
class CStringT;

namespace Platform::Detail {
// Conversions between the two string kinds through the thread's ANSI code page.
std::u16string NarrowToWide(const char* text, std::size_t length);
std::string WideToNarrow(const char16_t* text, std::size_t length);

// Chooses the conversion at compile time. For equal types it is a plain copy of length units,
// embedded NULs included.
template <class To, class From>
std::basic_string<To> ConvertText(const From* text, std::size_t length) {
  if constexpr (std::is_same_v<To, From>) {
    return std::basic_string<To>(text, length);
  } else if constexpr (std::is_same_v<To, char16_t>) {
    return NarrowToWide(text, length);
  } else {
    return WideToNarrow(text, length);
  }
}

// Works on the code unit alone; anything outside a-z, accented letters included, comes back
// unchanged.
template <class C>
constexpr C AsciiUpper(C c) {
  return (c >= C('a') && c <= C('z')) ? static_cast<C>(c - C('a') + C('A')) : c;
}
template <class C>
constexpr C AsciiLower(C c) {
  return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c - C('A') + C('a')) : c;
}
template <class C>
constexpr bool IsTrimSpace(C c) {
  return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}
}  // namespace Platform::Detail

// Holds its text in one std::basic_string, so lengths don't depend on a terminator. A null text
// pointer counts as empty in construction, assignment and comparison. Positions out of range are
// pulled into range by Left, Right, Mid and Insert, while GetAt and SetAt throw.
template <class XCHAR>
class CStringT {
 public:
  static_assert(std::is_same_v<XCHAR, char> || std::is_same_v<XCHAR, char16_t>);
  using XCHAR_TYPE = XCHAR;
  using YCHAR = std::conditional_t<std::is_same_v<XCHAR, char>, char16_t, char>;
  using PXSTR = XCHAR*;
  using PCXSTR = const XCHAR*;
  using PCYSTR = const YCHAR*;
  using StdString = std::basic_string<XCHAR>;
  using StdView = std::basic_string_view<XCHAR>;

  CStringT() = default;
  CStringT(const CStringT&) = default;
  CStringT(CStringT&&) noexcept = default;
  CStringT& operator=(const CStringT&) = default;
  CStringT& operator=(CStringT&&) noexcept = default;

  // A string_view can't be built from a null pointer, hence the test.
  CStringT(PCXSTR text) : m_str(text ? StdView(text) : StdView()) {}
  // Reads exactly length units, past a NUL if there is one, so text must have that many.
  CStringT(PCXSTR text, int length) : m_str(text && length > 0 ? StdString(text, length) : StdString()) {}
  CStringT(XCHAR ch, int repeat = 1) : m_str(repeat > 0 ? static_cast<std::size_t>(repeat) : 0u, ch) {}
  CStringT(StdView text) : m_str(text) {}
  CStringT(const StdString& text) : m_str(text) {}
  CStringT(StdString&& text) noexcept : m_str(std::move(text)) {}
  // Text of the other width, converted through the thread's ANSI code page.
  CStringT(PCYSTR text) {
    // Measured up to the first NUL; the overload with a length takes the count from the caller.
    if (text) m_str = ConvertFrom(text, std::char_traits<YCHAR>::length(text));
  }
  CStringT(PCYSTR text, int length) {
    if (text && length > 0) m_str = ConvertFrom(text, static_cast<std::size_t>(length));
  }
  // Passes the full length, so an embedded NUL doesn't cut the text.
  CStringT(const CStringT<YCHAR>& other) : m_str(ConvertFrom(other.GetString(), other.GetLength())) {}

  CStringT& operator=(PCXSTR text) {
    m_str = text ? StdView(text) : StdView();
    return *this;
  }
  CStringT& operator=(PCYSTR text) { return *this = CStringT(text); }
  CStringT& operator=(const CStringT<YCHAR>& other) { return *this = CStringT(other); }
  CStringT& operator=(XCHAR ch) {
    m_str.assign(1, ch);
    return *this;
  }

  // Length and access.
  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  PCXSTR GetString() const { return m_str.c_str(); }
  // The pointer stays valid until the string is changed or destroyed.
  operator PCXSTR() const { return m_str.c_str(); }
  // Throws std::out_of_range for a negative index and for index == GetLength(), so the terminator
  // can't be read this way.
  XCHAR GetAt(int index) const { return m_str.at(CheckedIndex(index)); }
  void SetAt(int index, XCHAR ch) { m_str.at(CheckedIndex(index)) = ch; }
  XCHAR operator[](int index) const { return GetAt(index); }

  // Interoperation with the standard library.
  const StdString& Str() const { return m_str; }
  StdView View() const { return m_str; }

  // Substrings.
  CStringT Left(int count) const {
    // Left(-1) is empty, and a count beyond the end gives the whole text.
    return CStringT(m_str.substr(0, static_cast<std::size_t>(Clamp(count, 0, GetLength()))));
  }
  CStringT Right(int count) const {
    int n = Clamp(count, 0, GetLength());
    return CStringT(m_str.substr(m_str.size() - static_cast<std::size_t>(n)));
  }
  CStringT Mid(int first) const { return Mid(first, GetLength()); }
  CStringT Mid(int first, int count) const {
    first = Clamp(first, 0, GetLength());
    // Limits count by what is left after first, so first + count is never computed and can't
    // overflow. For hello, Mid(3, 10) gives lo and Mid(-2, 3) gives hel.
    count = Clamp(count, 0, GetLength() - first);
    return CStringT(m_str.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
  }
  // The leading run made up of units from chars: 12ab with 0123456789 gives 12.
  CStringT SpanIncluding(PCXSTR chars) const {
    return Left(static_cast<int>(Span(chars, true)));
  }
  // The text before the first unit found in chars, or all of it when none occurs.
  CStringT SpanExcluding(PCXSTR chars) const {
    return Left(static_cast<int>(Span(chars, false)));
  }

  // Searching. Each returns a zero-based index or -1.
  int Find(XCHAR ch, int start = 0) const {
    if (start < 0 || start >= GetLength()) return -1;
    return ToIndex(m_str.find(ch, static_cast<std::size_t>(start)));
  }
  int Find(PCXSTR sub, int start = 0) const {
    // Unlike the search for one character, start == GetLength() is allowed; an empty sub is found
    // there.
    if (!sub || start < 0 || start > GetLength()) return -1;
    return ToIndex(m_str.find(sub, static_cast<std::size_t>(start)));
  }
  int ReverseFind(XCHAR ch) const { return ToIndex(m_str.rfind(ch)); }
  int FindOneOf(PCXSTR chars) const {
    if (!chars) return -1;
    return ToIndex(m_str.find_first_of(chars));
  }

  // Editing. Replace and Remove return the number of replacements or
  // removals, Insert and Delete the new length.
  int Replace(XCHAR oldCh, XCHAR newCh) {
    int count = 0;
    for (XCHAR& c : m_str)
      if (c == oldCh) {
        c = newCh;
        ++count;
      }
    return count;
  }
  int Replace(PCXSTR oldText, PCXSTR newText) {
    // An empty oldText would match at each position without moving on, and the loop below would
    // not end.
    if (!oldText || !*oldText) return 0;
    StdView from(oldText);
    StdView to = newText ? StdView(newText) : StdView();
    int count = 0;
    StdString out;
    std::size_t pos = 0;
    // Searches the original text from behind the last hit, so inserted text isn't matched again.
    // Replacing aa by b in aaa gives ba with a count of 1. Since out is built apart, both
    // arguments may point into this string.
    for (std::size_t hit; (hit = m_str.find(from, pos)) != StdString::npos; pos = hit + from.size()) {
      out.append(m_str, pos, hit - pos).append(to);
      ++count;
    }
    if (count) {
      out.append(m_str, pos, StdString::npos);
      m_str.swap(out);
    }
    return count;
  }
  int Remove(XCHAR ch) {
    std::size_t before = m_str.size();
    std::erase(m_str, ch);
    return static_cast<int>(before - m_str.size());
  }
  int Insert(int index, XCHAR ch) {
    m_str.insert(static_cast<std::size_t>(Clamp(index, 0, GetLength())), 1, ch);
    return GetLength();
  }
  int Insert(int index, PCXSTR text) {
    // A negative index inserts at the front, one beyond the end appends.
    if (text) m_str.insert(static_cast<std::size_t>(Clamp(index, 0, GetLength())), text);
    return GetLength();
  }
  int Delete(int index, int count = 1) {
    index = std::max(index, 0);
    if (count > 0 && index < GetLength()) {
      // erase stops at the end by itself: Delete(3, 10) on hello leaves hel and returns 3.
      m_str.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
    }
    return GetLength();
  }
  void Truncate(int length) {
    // Only shortens; a larger or negative length changes nothing.
    if (length >= 0 && length < GetLength()) m_str.resize(static_cast<std::size_t>(length));
  }

  // Trimming the right end first leaves fewer units to shift when the left end is erased.
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& Trim(XCHAR ch) { return TrimRight(ch).TrimLeft(ch); }
  CStringT& Trim(PCXSTR chars) { return TrimRight(chars).TrimLeft(chars); }
  CStringT& TrimLeft() {
    return TrimLeftIf([](XCHAR c) { return Platform::Detail::IsTrimSpace(c); });
  }
  CStringT& TrimLeft(XCHAR ch) {
    return TrimLeftIf([ch](XCHAR c) { return c == ch; });
  }
  CStringT& TrimLeft(PCXSTR chars) {
    // A null set is treated as empty and trims nothing; it doesn't stand for white space.
    StdView set = chars ? StdView(chars) : StdView();
    return TrimLeftIf([set](XCHAR c) { return set.find(c) != StdView::npos; });
  }
  CStringT& TrimRight() {
    return TrimRightIf([](XCHAR c) { return Platform::Detail::IsTrimSpace(c); });
  }
  CStringT& TrimRight(XCHAR ch) {
    return TrimRightIf([ch](XCHAR c) { return c == ch; });
  }
  CStringT& TrimRight(PCXSTR chars) {
    StdView set = chars ? StdView(chars) : StdView();
    return TrimRightIf([set](XCHAR c) { return set.find(c) != StdView::npos; });
  }

  CStringT& MakeUpper() {
    for (XCHAR& c : m_str) c = Platform::Detail::AsciiUpper(c);
    return *this;
  }
  CStringT& MakeLower() {
    for (XCHAR& c : m_str) c = Platform::Detail::AsciiLower(c);
    return *this;
  }
  CStringT& MakeReverse() {
    std::reverse(m_str.begin(), m_str.end());
    return *this;
  }

  // Ordinal comparison by code unit; CompareNoCase folds A-Z only.
  int Compare(PCXSTR text) const {
    int r = View().compare(text ? StdView(text) : StdView());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  int CompareNoCase(PCXSTR text) const {
    StdView other = text ? StdView(text) : StdView();
    std::size_t n = std::min(m_str.size(), other.size());
    for (std::size_t i = 0; i < n; ++i) {
      // Unsigned, so that in a CStringA the byte 0xE9 sorts after z (0x7A) even where char is
      // signed.
      auto a = static_cast<std::make_unsigned_t<XCHAR>>(Platform::Detail::AsciiLower(m_str[i]));
      auto b = static_cast<std::make_unsigned_t<XCHAR>>(Platform::Detail::AsciiLower(other[i]));
      if (a != b) return a < b ? -1 : 1;
    }
    // Equal over the common length, the shorter string comes first: ab before ABC.
    return m_str.size() == other.size() ? 0 : (m_str.size() < other.size() ? -1 : 1);
  }

  // Appending.
  CStringT& Append(PCXSTR text) {
    if (text) m_str.append(text);
    return *this;
  }
  CStringT& Append(PCXSTR text, int length) {
    if (text && length > 0) m_str.append(text, static_cast<std::size_t>(length));
    return *this;
  }
  CStringT& Append(const CStringT& text) {
    // Takes the stored length, so embedded NULs are appended too; the form with a bare pointer
    // stops at the first.
    m_str.append(text.m_str);
    return *this;
  }
  CStringT& AppendChar(XCHAR ch) {
    m_str.push_back(ch);
    return *this;
  }
  CStringT& operator+=(const CStringT& text) { return Append(text); }
  CStringT& operator+=(PCXSTR text) { return Append(text); }
  CStringT& operator+=(XCHAR ch) { return AppendChar(ch); }
  CStringT& operator+=(PCYSTR text) { return Append(CStringT(text)); }

  // printf-style formatting with the Microsoft rules (see Platform/Text/Printf.h).
  template <class... Args>
  void Format(PCXSTR format, const Args&... args) {
    // The new text is complete before it replaces the old, so an argument may point into this same
    // string.
    m_str = Platform::Text::Sprintf<XCHAR>(format ? format : EmptyText(), args...);
  }
  template <class... Args>
  void AppendFormat(PCXSTR format, const Args&... args) {
    m_str += Platform::Text::Sprintf<XCHAR>(format ? format : EmptyText(), args...);
  }
  void FormatV(PCXSTR format, va_list args) {
    m_str = Platform::Text::FormatPrintfV(format ? format : EmptyText(), args);
  }
  void AppendFormatV(PCXSTR format, va_list args) {
    m_str += Platform::Text::FormatPrintfV(format ? format : EmptyText(), args);
  }

  // Direct buffer access. The buffer holds at least minLength units and a
  // terminator; ReleaseBuffer(-1) takes the length up to the first NUL.
  PXSTR GetBuffer() { return m_str.data(); }
  PXSTR GetBuffer(int minLength) {
    // Raises the length itself to minLength, with NUL units behind the old text, so GetLength()
    // counts them until ReleaseBuffer. After GetBuffer(10) and writing hello with its NUL,
    // ReleaseBuffer() sets the length to 5.
    if (minLength > GetLength()) m_str.resize(static_cast<std::size_t>(minLength));
    return m_str.data();
  }
  PXSTR GetBufferSetLength(int length) {
    m_str.resize(static_cast<std::size_t>(std::max(length, 0)));
    return m_str.data();
  }
  void ReleaseBuffer(int newLength = -1) {
    if (newLength < 0) {
      m_str.resize(std::char_traits<XCHAR>::length(m_str.c_str()));
    } else {
      // Never lengthens: a value beyond the current length is cut back to it.
      m_str.resize(std::min(static_cast<std::size_t>(newLength), m_str.size()));
    }
  }
  // A negative length means 0 here, not a search for the NUL.
  void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(std::max(newLength, 0)); }
  void Preallocate(int length) {
    if (length > 0) m_str.reserve(static_cast<std::size_t>(length));
  }

  // Splits at any of the delimiter characters, skipping leading ones. Returns
  // the token at start and moves start past it; when no token is left the
  // result is empty and start becomes -1.
  CStringT Tokenize(PCXSTR delimiters, int& start) const {
    // start can be GetLength() + 1 after a token that ended the text; this test turns that into
    // -1.
    if (start < 0 || start > GetLength()) {
      start = -1;
      return CStringT();
    }
    // Without delimiters the rest of the text is one token, and the call after it ends the walk.
    if (!delimiters || !*delimiters) {
      if (start < GetLength()) {
        CStringT rest = Mid(start);
        start = GetLength();
        return rest;
      }
      start = -1;
      return CStringT();
    }
    std::size_t from = m_str.find_first_not_of(delimiters, static_cast<std::size_t>(start));
    if (from == StdString::npos) {
      start = -1;
      return CStringT();
    }
    std::size_t to = m_str.find_first_of(delimiters, from);
    if (to == StdString::npos) to = m_str.size();
    // Steps over the delimiter. For ,a,,b split at a comma, start goes 0, 3, 6 and then -1, and
    // the tokens are a and b: empty ones between delimiters don't appear.
    start = static_cast<int>(to) + 1;
    return CStringT(m_str.substr(from, to - from));
  }

  // As friends defined in the class, these are found through a CStringT argument and still accept
  // implicit conversions for the other one.
  friend CStringT operator+(const CStringT& a, const CStringT& b) { return CStringT(a.m_str + b.m_str); }
  friend CStringT operator+(const CStringT& a, PCXSTR b) { return CStringT(a).Append(b); }
  friend CStringT operator+(PCXSTR a, const CStringT& b) { return CStringT(a).Append(b); }
  friend CStringT operator+(const CStringT& a, XCHAR b) { return CStringT(a).AppendChar(b); }
  friend CStringT operator+(XCHAR a, const CStringT& b) { return CStringT(a).Append(b); }

  friend bool operator==(const CStringT& a, const CStringT& b) { return a.m_str == b.m_str; }
  // Compare reads null as empty text, so an empty string equals a null pointer.
  friend bool operator==(const CStringT& a, PCXSTR b) { return a.Compare(b) == 0; }
  friend auto operator<=>(const CStringT& a, const CStringT& b) { return a.m_str <=> b.m_str; }
  friend auto operator<=>(const CStringT& a, PCXSTR b) { return a.View() <=> (b ? StdView(b) : StdView()); }

 private:
  template <class From>
  static StdString ConvertFrom(const From* text, std::size_t length) {
    return Platform::Detail::ConvertText<XCHAR>(text, length);
  }
  static PCXSTR EmptyText() {
    // An array of XCHAR serves both widths, where a literal would fit only one.
    static const XCHAR empty[1] = {0};
    return empty;
  }
  static int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
  static int ToIndex(std::size_t pos) { return pos == StdString::npos ? -1 : static_cast<int>(pos); }
  std::size_t CheckedIndex(int index) const {
    return index < 0 ? m_str.size() : static_cast<std::size_t>(index);  // at() throws for both
  }
  std::size_t Span(PCXSTR chars, bool including) const {
    // A null set holds nothing: no unit is included, and none stops the exclusion.
    if (!chars) return including ? 0 : m_str.size();
    std::size_t pos = including ? m_str.find_first_not_of(chars) : m_str.find_first_of(chars);
    // At npos no unit ended the run, so it covers the whole text.
    return pos == StdString::npos ? m_str.size() : pos;
  }
  template <class Pred>
  CStringT& TrimLeftIf(Pred pred) {
    // Counts first and erases once, so the rest is shifted a single time.
    std::size_t n = 0;
    while (n < m_str.size() && pred(m_str[n])) ++n;
    m_str.erase(0, n);
    return *this;
  }
  template <class Pred>
  CStringT& TrimRightIf(Pred pred) {
    std::size_t n = m_str.size();
    while (n > 0 && pred(m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
  }

  StdString m_str;
};

using CString = CStringT<char16_t>;
using CStringW = CStringT<char16_t>;
using CStringA = CStringT<char>;

// Other files link to the instantiations in CString.cpp. Member templates such as Format aren't
// covered and are instantiated where they are used.
extern template class CStringT<char>;
extern template class CStringT<char16_t>;

// Readable values in test failure messages (UTF-8 for CString).
void PrintTo(const CStringT<char16_t>& s, std::ostream* os);
// googletest finds both overloads by argument-dependent lookup, so they have to stay in the
// namespace of CStringT.
void PrintTo(const CStringT<char>& s, std::ostream* os);

template <class XCHAR>
struct std::hash<CStringT<XCHAR>> {
  // Hashes the whole text by code unit, matching operator==: strings that differ in case are
  // different keys.
  std::size_t operator()(const CStringT<XCHAR>& s) const noexcept {
    return std::hash<std::basic_string_view<XCHAR>>{}(s.View());
  }
};
