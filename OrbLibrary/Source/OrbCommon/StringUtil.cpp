/*
 * Converts text between code pages, trims and splits it, and turns integers into text and back.
 * The ANSI and wide variants share templates, so a change to trimming or splitting reaches both
 * string types. Number parsing first trims and drops grouping commas, then hands the rest to a
 * strict digit parser that reports leftovers. No state is kept between calls.
 */
#include "OrbCommon/StringUtil.h"

#include <cstring>
#include <limits>
#include <new>

#include "Platform/Text/CodePage.h"

namespace {

// Raw storage from the global operator new, as the callers release it with ::operator delete;
// delete[] would not match.
template <class T>
T* AllocateUnits(int units) {
  return static_cast<T*>(::operator new(static_cast<std::size_t>(units) * sizeof(T)));
}

// Converts in two passes: the first asks for the size, the second fills the buffer. The length -1
// makes both passes include the terminating NUL, so the result needs no extra unit.
WCHAR* MultiByteToNewWide(UINT codePage, const char* text) {
  int units = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  WCHAR* out = AllocateUnits<WCHAR>(units);
  if (MultiByteToWideChar(codePage, 0, text, -1, out, units) <= 0) {
    ::operator delete(out);
    return nullptr;
  }
  return out;
}

char* WideToNewMultiByte(UINT codePage, const WCHAR* text) {
  int units = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (units <= 0) return nullptr;
  char* out = AllocateUnits<char>(units);
  if (WideCharToMultiByte(codePage, 0, text, -1, out, units, nullptr, nullptr) <= 0) {
    ::operator delete(out);
    return nullptr;
  }
  return out;
}

template <class C>
bool IsTrimSpace(C c) {
  return c == C(' ') || c == C('\t') || c == C('\r') || c == C('\n');
}

// The front is deleted before the length is taken again, so text made up of white space is already
// empty when the back is scanned.
template <class S>
S Trim(S text) {
  int length = text.GetLength();
  int front = 0;
  while (front < length && IsTrimSpace(text[front])) ++front;
  text.Delete(0, front);
  int back = text.GetLength();
  while (back > 0 && IsTrimSpace(text[back - 1])) --back;
  text.Truncate(back);
  return text;
}

// With separator ",", the source "a,b" yields "a" and keeps "b", while ",b" yields an empty token.
// An empty token therefore does not mean the source is used up.
template <class S>
S PopToken(S& source, const S& separator) {
  // An empty separator leaves the source unchanged, so a loop that waits for the source to become
  // empty must not pass one.
  if (separator.IsEmpty()) return S();
  int pos = source.Find(separator.GetString());
  if (pos < 0) {
    S token = source;
    source.Empty();
    return token;
  }
  S token = source.Left(pos);
  source = source.Mid(pos + separator.GetLength());
  return token;
}

bool IsSupportedBase(std::uint8_t base) { return base == 2 || base == 8 || base == 10 || base == 16; }

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Above all supported bases, so the digit loop stops here just as it does at a letter too large
  // for the base.
  return 99;
}

// Wider than IsTrimSpace: the range from tab to CR also takes in vertical tab and form feed.
bool IsCrtSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The C runtime's unsigned 64-bit text-to-integer conversion: optional white
// space, one sign, in base 16 an optional 0x prefix; saturates on overflow.
// Returns false when characters are left over after the number.
bool ParseUnsigned(const CString& text, unsigned base, std::uint64_t& value) {
  const int length = text.GetLength();
  int i = 0;
  while (i < length && IsCrtSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // The prefix is skipped only when a hex digit follows. "0x1F" reads 1 and then 1 * 16 + 15 = 31,
  // but a bare "0x" reads as 0 with "x" left over, which makes the parse fail.
  if (base == 16 && i + 1 < length && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
      i + 2 < length && DigitValue(text[i + 2]) < 16) {
    i += 2;
  }
  const int firstDigit = i;
  std::uint64_t result = 0;
  bool overflow = false;
  for (; i < length; ++i) {
    int d = DigitValue(text[i]);
    if (d >= static_cast<int>(base)) break;
    // Tests whether result * base + d would pass the maximum without computing it, since the
    // unsigned product would wrap unnoticed. Scanning goes on after an overflow so that leftover
    // characters are still detected.
    if (result > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) overflow = true;
    result = result * base + static_cast<unsigned>(d);
  }
  if (i == firstDigit) {  // no digits: nothing was converted
    value = 0;
    return length == 0;
  }
  if (overflow) {
    value = std::numeric_limits<std::uint64_t>::max();
  } else {
    value = negative ? (0 - result) : result;
  }
  return i == length;
}

}  // namespace

WCHAR* AnsiToWide(const char* text) { return MultiByteToNewWide(CP_THREAD_ACP, text); }
char* WideToAnsi(const WCHAR* text) { return WideToNewMultiByte(CP_THREAD_ACP, text); }
WCHAR* Utf8ToWide(const char* text) { return MultiByteToNewWide(CP_UTF8, text); }
char* WideToUtf8(const WCHAR* text) { return WideToNewMultiByte(CP_UTF8, text); }

CStringA TrimA(CStringA text) { return Trim(std::move(text)); }
CString TrimW(CString text) { return Trim(std::move(text)); }

std::string_view TrimViewA(std::string_view text) {
  while (!text.empty() && IsTrimSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimSpace(text.back())) text.remove_suffix(1);
  return text;
}

CStringA PopTokenA(CStringA& source, CStringA separator) { return PopToken(source, separator); }
CString PopTokenW(CString& source, CString separator) { return PopToken(source, separator); }

// Only base 10 writes a sign. The other bases show the 64-bit two's complement pattern, so -1 in
// base 16 is "0x" and sixteen "F".
CString IntToString(std::int64_t value, std::uint8_t groupSize, std::uint8_t base) {
  if (!IsSupportedBase(base)) return CString();

  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  CString sign;
  if (base == 10 && value < 0) {
    sign = u"-";
    // Unsigned negation also holds for the smallest value, whose magnitude 2^63 does not fit in a
    // signed 64-bit integer.
    magnitude = 0 - magnitude;
  }
  CString digits;
  // Digits come out lowest first and are reversed afterwards; the do loop gives zero its one
  // digit.
  do {
    digits.AppendChar(u"0123456789ABCDEF"[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  digits.MakeReverse();

  CString prefix = base == 8 ? CString(u"0") : (base == 16 ? CString(u"0x") : CString());
  if (groupSize == 0) return prefix + sign + digits;

  const int d = digits.GetLength();
  // Subtracting 1 keeps the leading group between 1 and groupSize digits, so no comma comes first.
  // For 1234567 in groups of 3, d is 7, n is 2 and lead is 1, giving "1,234,567"; for 123456, n is
  // 1 and lead is 3.
  const int n = (d - 1) / groupSize;
  const int lead = d - n * groupSize;
  CString result = prefix + sign + digits.Left(lead);
  for (int k = 0; k < n; ++k) {
    result.AppendChar(u',');
    result += digits.Mid(lead + k * groupSize, groupSize);
  }
  return result;
}

std::int64_t StringToInt(CString text, std::uint8_t base) {
  if (!IsSupportedBase(base)) return 0;
  text = TrimW(std::move(text));
  text.Remove(u',');
  bool negate = false;
  if (!text.IsEmpty() && text[0] == u'-') {
    // A minus sign is accepted in base 10 only, matching what IntToString writes.
    if (base != 10) return 0;
    text.Delete(0, 1);
    negate = true;
  }
  if (text.IsEmpty()) return 0;
  std::uint64_t value = 0;
  if (!ParseUnsigned(text, base, value)) return 0;
  if (negate) value = 0 - value;
  // Values above the signed maximum wrap, so sixteen "F" in base 16 read back as -1.
  return static_cast<std::int64_t>(value);
}

bool IsNumber(CString text) {
  text = TrimW(std::move(text));
  text.Remove(u',');
  text.MakeUpper();
  // The text is in upper case by now, so "nan" matches too. These words match only as a whole:
  // "-INFINITY" goes to the state machine and is rejected at "I".
  if (text == u"NAN" || text == u"INFINITY") return true;
  if (text.IsEmpty()) return false;

  // "1.5E-3" passes through IntDigits, IntDot, FracDigits, AfterE, AfterExpSign and ExpDigits.
  // LeadingDot and IntDot differ because "." alone is no number while "5." is one.
  enum State { Start, AfterSign, IntDigits, LeadingDot, IntDot, FracDigits, AfterE, AfterExpSign, ExpDigits };
  State state = Start;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    const bool sign = c == u'+' || c == u'-';
    const bool digit = c >= u'0' && c <= u'9';
    const bool dot = c == u'.';
    const bool e = c == u'E';
    switch (state) {
      case Start:
        if (sign) state = AfterSign;
        else if (digit) state = IntDigits;
        else if (dot) state = LeadingDot;
        else return false;
        break;
      case AfterSign:
        if (digit) state = IntDigits;
        else if (dot) state = LeadingDot;
        else return false;
        break;
      case IntDigits:
        if (digit) state = IntDigits;
        else if (dot) state = IntDot;
        else if (e) state = AfterE;
        else return false;
        break;
      case LeadingDot:
        if (digit) state = FracDigits;
        else return false;
        break;
      case IntDot:
      case FracDigits:
        if (digit) state = FracDigits;
        else if (e) state = AfterE;
        else return false;
        break;
      case AfterE:
        if (sign) state = AfterExpSign;
        else if (digit) state = ExpDigits;
        else return false;
        break;
      case AfterExpSign:
      case ExpDigits:
        if (digit) state = ExpDigits;
        else return false;
        break;
    }
  }
  // Ending in another state means something is missing, such as the digits after "1E" or after a
  // lone sign.
  return state == IntDigits || state == IntDot || state == FracDigits || state == ExpDigits;
}

// Returns a pointer into text, valid as long as the caller's buffer. An empty pattern matches at
// the start.
const char* StrStrNoCase(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  if (!*pattern) return text;
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  const unsigned char first = fold(static_cast<unsigned char>(*pattern));
  const std::size_t rest = std::strlen(pattern + 1);
  auto restMatches = [&](const char* p) {
    for (std::size_t i = 0; i < rest; ++i) {
      // The test for NUL ends the comparison at the end of text, so a pattern longer than what
      // remains never reads beyond it.
      if (p[i] == 0 || fold(static_cast<unsigned char>(p[i])) != fold(static_cast<unsigned char>(pattern[1 + i])))
        return false;
    }
    return true;
  };
  for (const char* p = text; *p; ++p) {
    if (fold(static_cast<unsigned char>(*p)) == first && restMatches(p + 1)) return p;
  }
  return nullptr;
}
