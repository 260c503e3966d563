/*
 * Gives CString forms to the text primitives and adds replacement, regex matching and a growing
 * list of NUL-terminated entries. The primitives return raw buffers, which Adopt copies into a
 * CString and frees.
 */
#include "OrbCommon/CStringUtil.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <regex>
#include <string>

#include "OrbCommon/StringUtil.h"

namespace OrbCommon {
namespace {

// Takes ownership of a primitive's buffer.
template <class Char>
CStringT<Char> Adopt(Char* buffer) {
  CStringT<Char> text(buffer);
  ::operator delete(buffer);
  return text;
}

// UTF-16 to the UTF-32 of wchar_t, which std::regex understands; unpaired
// surrogates stay as they are.
std::wstring ToWide32(const CString& text) {
  std::wstring out;
  const int n = text.GetLength();
  for (int i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

CString LowerUnits(CString text) {
  // Lowering goes unit by unit and keeps the length, so an index into the result is also valid in
  // the original text.
  WCHAR* p = text.GetBuffer();
  for (int i = 0; i < text.GetLength(); ++i)
    if (p[i] < 0xD800 || p[i] >= 0xE000) p[i] = static_cast<WCHAR>(std::towlower(p[i]));
  return text;
}

}  // namespace

CStringA WideToAnsi(CString text) { return Adopt(::WideToAnsi(text.GetString())); }

CString Utf8ToWide(CStringA text) { return Adopt(::Utf8ToWide(text.GetString())); }

CStringA WideToUtf8(CString text) { return Adopt(::WideToUtf8(text.GetString())); }

std::int64_t StringToInt(CString text) { return ::StringToInt(text, 10); }

CString ReplaceFirst(CString text, CString search, CString replacement, bool caseSensitive) {
  CString result = text;
  CString working = caseSensitive ? text : LowerUnits(text);
  CString wanted = caseSensitive ? search : LowerUnits(search);
  // Found in the lowered copy but applied to the untouched text, so the rest keeps its case:
  // "WORLD" in "Hello World" gives 6.
  const int at = working.Find(wanted.GetString());
  if (at < 0) return result;
  result.Delete(at, search.GetLength());
  result.Insert(at, replacement.GetString());
  return result;
}

bool RegexMatch(CString text, CString pattern) {
  const std::wregex expression(ToWide32(pattern), std::regex_constants::ECMAScript);
  return std::regex_match(ToWide32(text), expression);
}

}  // namespace OrbCommon

// If malloc fails, the capacity of 0 sends the first Append to realloc, which allocates afresh
// from a null buffer.
CDoubleNullTerminatedString::CDoubleNullTerminatedString()
    : buffer(static_cast<WCHAR*>(std::malloc(kInitialCapacity * sizeof(WCHAR)))),
      length(0),
      capacity(buffer ? kInitialCapacity : 0),
      attached(false) {}

CDoubleNullTerminatedString::~CDoubleNullTerminatedString() {
  if (!attached) std::free(buffer);
}

void CDoubleNullTerminatedString::Append(CString entry) {
  const std::int32_t entryLength = entry.GetLength();
  // The >= keeps one unit free for the closing NUL: in an empty list of capacity 8192 an entry of
  // 8190 fits, and one of 8191 grows it to 16384.
  if (length + entryLength + 1 >= capacity) {
    std::int64_t grown = capacity > 0 ? capacity : kInitialCapacity;
    while (length + entryLength + 1 >= grown) grown *= 2;
    // Computed in 64 bits so that the doubling cannot wrap; past this limit the entry is not
    // added.
    if (grown > INT32_MAX) return;
    auto* larger = static_cast<WCHAR*>(std::realloc(buffer, static_cast<std::size_t>(grown) * sizeof(WCHAR)));
    if (!larger) return;  // the list stays as it was
    buffer = larger;
    capacity = static_cast<std::int32_t>(grown);
  }
  std::memcpy(buffer + length, entry.GetString(), static_cast<std::size_t>(entryLength) * sizeof(WCHAR));
  buffer[length + entryLength] = 0;
  length += entryLength + 1;
}
