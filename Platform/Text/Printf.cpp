/*
 * Formats printf-style text into a string of the format's own character type, taking arguments
 * either from a typed array or from a C argument list. Both entry paths wrap their arguments in a
 * source with the same Next call, so a single engine serves both. The engine parses a conversion
 * into a Spec, asks the source for width, precision and value in that order, and passes the value
 * to a routine that builds the text and pads it. Because a C list can only be read forwards and by
 * the right type, that order and the type requested must match the format exactly.
 */
#include "Platform/Text/Printf.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Text/CodePage.h"

namespace Platform::Text {
namespace {

enum class Size : std::uint8_t { None, hh, h, l, ll, L, I, I32, I64, z, j, t, w };

// StringArg fills this struct by position when it prints a pointer, so a change in the order of
// the fields must be made there too.
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::None;
  char conv = 0;
};

// What a conversion reads from a C argument list.
enum class Want : std::uint8_t { Int32, Int64, Double, NarrowString, WideString, Pointer };

// Arguments captured with their types; a missing one is null.
class TypedSource {
 public:
  TypedSource(const FormatArg* args, std::size_t count) : args_(args), count_(count) {}
  // The requested type is ignored: the argument comes back with the kind it was captured with, and
  // the conversion routines adapt to it. Once the array is used up, each further call returns
  // null.
  const FormatArg* Next(Want) { return next_ < count_ ? &args_[next_++] : nullptr; }

 private:
  const FormatArg* args_;
  std::size_t count_;
  std::size_t next_ = 0;
};

// A C argument list, read with the types the format names.
class VaSource {
 public:
  explicit VaSource(va_list* args) : args_(args) {}
  // Char and short arguments arrive promoted to int and float to double, so these six reads are
  // enough. The result points at the one value_ slot and is overwritten by the next call, so it
  // must be used before then.
  const FormatArg* Next(Want want) {
    switch (want) {
      case Want::Int32: value_ = FormatArg(va_arg(*args_, int)); break;
      case Want::Int64: value_ = FormatArg(va_arg(*args_, long long)); break;
      case Want::Double: value_ = FormatArg(va_arg(*args_, double)); break;
      case Want::NarrowString: value_ = FormatArg(va_arg(*args_, const char*)); break;
      case Want::WideString: value_ = FormatArg(va_arg(*args_, const char16_t*)); break;
      case Want::Pointer: value_ = FormatArg(va_arg(*args_, const void*)); break;
    }
    return &value_;
  }

 private:
  va_list* args_;
  FormatArg value_{0};
};

// Size::l is left out on purpose of width: %ld reads and prints 32 bits, which is the size of long
// on Windows, whatever the host's long is.
bool Is64(Size size) {
  return size == Size::ll || size == Size::I64 || size == Size::I || size == Size::z || size == Size::j ||
         size == Size::t;
}

// Whether a c/s conversion takes the wide form in a format of Char.
template <class Char>
bool WideConversion(const Spec& spec) {
  // An explicit size wins over the letter's case. Without one, lower case follows the format and
  // upper case means the opposite: in a char16_t format %s is wide and %S narrow, and in a char
  // format the reverse. For a C list this answer decides the pointer type that is read.
  if (spec.size == Size::h) return false;
  if (spec.size == Size::l || spec.size == Size::w) return true;
  const bool upper = spec.conv == 'C' || spec.conv == 'S';
  return std::is_same_v<Char, char16_t> ? !upper : upper;
}

std::uint64_t RawBits(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Signed: return static_cast<std::uint64_t>(a.i);
    case FormatArg::Kind::Unsigned: return a.u;
    case FormatArg::Kind::Double: {
      // Casting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
      // values at or beyond 2^63 in size are clamped first. The rest lose their fraction: -1.9
      // gives -1.
      if (!(a.d == a.d)) return 0;
      if (a.d >= 9.2233720368547758e18) return static_cast<std::uint64_t>(INT64_MAX);
      if (a.d <= -9.2233720368547758e18) return static_cast<std::uint64_t>(INT64_MIN);
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(a.d));
    }
    case FormatArg::Kind::NarrowString: return reinterpret_cast<std::uintptr_t>(a.s);
    case FormatArg::Kind::WideString: return reinterpret_cast<std::uintptr_t>(a.w);
    case FormatArg::Kind::Pointer: return reinterpret_cast<std::uintptr_t>(a.p);
  }
  return 0;
}

template <class Char>
class Engine {
 public:
  using String = std::basic_string<Char>;

  explicit Engine(String& out) : out_(out) {}

  template <class Source>
  void Run(const Char* format, Source& source) {
    // A null format yields an empty result and reads no arguments.
    if (!format) return;
    const Char* p = format;
    while (*p) {
      if (*p != '%') {
        const Char* start = p;
        while (*p && *p != '%') ++p;
        out_.append(start, static_cast<std::size_t>(p - start));
        continue;
      }
      // start stays on the percent sign so that an unfinished or unknown conversion can be copied
      // out exactly as written.
      const Char* start = p++;
      Spec spec;
      bool missing = false;
      // Flags may come in any order and may repeat. A leading 0 is taken here as a flag, so %08d
      // has the zero flag and width 8.
      for (;; ++p) {
        if (*p == '-') spec.left = true;
        else if (*p == '+') spec.plus = true;
        else if (*p == ' ') spec.space = true;
        else if (*p == '#') spec.alt = true;
        else if (*p == '0') spec.zero = true;
        else break;
      }
      if (*p == '*') {
        ++p;
        if (const FormatArg* a = source.Next(Want::Int32)) {
          int w = static_cast<int>(static_cast<std::int32_t>(RawBits(*a)));
          // A negative width argument means left alignment: -8 becomes left with width 8. INT_MIN
          // has no positive counterpart in int, so it is replaced by INT_MAX.
          if (w < 0) {
            spec.left = true;
            w = w == INT_MIN ? INT_MAX : -w;
          }
          spec.width = w;
        } else {
          missing = true;
        }
      } else {
        spec.width = ParseNumber(p);
      }
      if (*p == '.') {
        ++p;
        if (*p == '*') {
          ++p;
          if (const FormatArg* a = source.Next(Want::Int32)) {
            const int v = static_cast<int>(static_cast<std::int32_t>(RawBits(*a)));
            // A negative precision argument counts as no precision at all, which differs from an
            // explicit 0.
            spec.precision = v < 0 ? -1 : v;
          } else {
            missing = true;
          }
        } else {
          spec.precision = ParseNumber(p);
        }
      }
      spec.size = ParseSize(p);
      if (!*p) {  // the format ends inside a conversion
        out_.append(start, static_cast<std::size_t>(p - start));
        break;
      }
      // A unit outside ASCII must not be narrowed to its low byte, because U+0164 would then turn
      // into 'd' and consume an argument. The '?' leads to the default case, which keeps the text
      // as written.
      spec.conv = static_cast<char>(*p < 0x80 ? *p : '?');
      ++p;
      Convert(spec, source, missing, start, p);
    }
  }

 private:
  static int ParseNumber(const Char*& p) {
    // With no digits the result is 0, so "%.f" has precision 0. The value is capped at INT_MAX
    // after each digit, which keeps the next multiplication within long long however many digits
    // follow.
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p - '0');
      if (n > INT_MAX) n = INT_MAX;
      ++p;
    }
    return static_cast<int>(n);
  }

  static Size ParseSize(const Char*& p) {
    switch (*p) {
      case 'h':
        ++p;
        if (*p == 'h') {
          ++p;
          return Size::hh;
        }
        return Size::h;
      case 'l':
        ++p;
        if (*p == 'l') {
          ++p;
          return Size::ll;
        }
        return Size::l;
      case 'L': ++p; return Size::L;
      case 'w': ++p; return Size::w;
      case 'z': ++p; return Size::z;
      case 'j': ++p; return Size::j;
      case 't': ++p; return Size::t;
      case 'I':
        ++p;
        // The second character is looked at only if the first matched, so the test cannot run past
        // the format's terminator.
        if (p[0] == '6' && p[1] == '4') {
          p += 2;
          return Size::I64;
        }
        if (p[0] == '3' && p[1] == '2') {
          p += 2;
          return Size::I32;
        }
        return Size::I;
      default: return Size::None;
    }
  }

  template <class Source>
  void Convert(const Spec& spec, Source& source, bool missing, const Char* start, const Char* end) {
    // Each case that takes a value calls Next before it looks at missing, so the argument is
    // consumed even when nothing is printed. The %% case and the default case take no value, which
    // keeps later conversions lined up with their arguments.
    switch (spec.conv) {
      case '%': out_.push_back('%'); return;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (const FormatArg* a = source.Next(Is64(spec.size) ? Want::Int64 : Want::Int32); a && !missing)
          Integer(spec, *a);
        return;
      case 'p':
        if (const FormatArg* a = source.Next(Want::Pointer); a && !missing) Pointer(spec, RawBits(*a));
        return;
      case 'c':
      case 'C':
        if (const FormatArg* a = source.Next(Want::Int32); a && !missing) Character(spec, *a);
        return;
      case 's':
      case 'S':
        if (const FormatArg* a = source.Next(WideConversion<Char>(spec) ? Want::WideString : Want::NarrowString);
            a && !missing)
          StringArg(spec, *a);
        return;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (const FormatArg* a = source.Next(Want::Double); a && !missing) Floating(spec, *a);
        return;
      case 'n':
        source.Next(Want::Pointer);  // consumed, never written through
        return;
      default:  // not a conversion: kept as written
        out_.append(start, static_cast<std::size_t>(end - start));
        return;
    }
  }

  void AppendAscii(std::string_view text) {
    // Going through unsigned char stops a byte of 0x80 or more from being sign-extended into a
    // 0xFFxx unit where char is signed.
    for (char c : text) out_.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
  }

  // Writes prefix and body into the field; zeros go between them when asked.
  void Field(const Spec& spec, std::string_view prefix, const Char* body, std::size_t bodyLen, bool zeroPad) {
    // With width 6, prefix "-" and body "42" the length is 3 and the padding 3, giving "-42   "
    // when left, "-00042" with zeros and "   -42" otherwise. Left alignment wins over zeros, and
    // text longer than the width is never cut.
    const std::size_t len = prefix.size() + bodyLen;
    const std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > len
                                ? static_cast<std::size_t>(spec.width) - len
                                : 0;
    if (spec.left) {
      AppendAscii(prefix);
      out_.append(body, bodyLen);
      out_.append(pad, ' ');
    } else if (zeroPad) {
      AppendAscii(prefix);
      out_.append(pad, '0');
      out_.append(body, bodyLen);
    } else {
      out_.append(pad, ' ');
      AppendAscii(prefix);
      out_.append(body, bodyLen);
    }
  }

  void FieldAscii(const Spec& spec, std::string_view prefix, std::string_view body, bool zeroPad) {
    String wide;
    wide.reserve(body.size());
    for (char c : body) wide.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
    Field(spec, prefix, wide.data(), wide.size(), zeroPad);
  }

  void Integer(const Spec& spec, const FormatArg& arg) {
    std::uint64_t bits = RawBits(arg);
    const bool isSigned = spec.conv == 'd' || spec.conv == 'i';
    // The value is cut to the size the format names, even if the captured argument is wider:
    // 0x1FFFFFFFF under %d keeps its low 32 bits and prints -1.
    unsigned width = 32;
    if (spec.size == Size::hh) width = 8;
    else if (spec.size == Size::h) width = 16;
    else if (Is64(spec.size)) width = 64;
    bool negative = false;
    std::uint64_t magnitude;
    if (width < 64) {
      const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
      bits &= mask;
      // The top bit of the reduced width is the sign. For %hhd and 200 the bits are 0xC8, the
      // complement within the mask is 0x37, and adding 1 gives 56, so the output is -56.
      if (isSigned && (bits >> (width - 1))) {
        negative = true;
        magnitude = ((~bits) & mask) + 1;
      } else {
        magnitude = bits;
      }
    } else if (isSigned && static_cast<std::int64_t>(bits) < 0) {
      negative = true;
      magnitude = ~bits + 1;  // also right for INT64_MIN
    } else {
      magnitude = bits;
    }

    const unsigned base = spec.conv == 'o' ? 8 : (spec.conv == 'x' || spec.conv == 'X') ? 16 : 10;
    const char* digitSet = spec.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[72];
    int n = 0;
    // Digits come out lowest first and are reversed below. Zero produces none: the default
    // precision of 1 then supplies its "0", while %.0d of zero prints an empty body.
    for (std::uint64_t v = magnitude; v; v /= base) digits[n++] = digitSet[v % base];
    std::string body;
    const int precision = spec.precision < 0 ? 1 : spec.precision;
    if (n < precision) body.append(static_cast<std::size_t>(precision - n), '0');
    for (int k = n - 1; k >= 0; --k) body.push_back(digits[k]);
    // The octal mark is a leading zero, added only where precision has not already put one there:
    // 8 prints as 010 with both %#o and %#.3o.
    if (spec.conv == 'o' && spec.alt && (body.empty() || body[0] != '0')) body.insert(body.begin(), '0');

    std::string prefix;
    if (isSigned) {
      if (negative) prefix = "-";
      else if (spec.plus) prefix = "+";
      else if (spec.space) prefix = " ";
    }
    // The hex mark goes into the prefix, not the body, so that zero padding lands after it: %#06x
    // of 255 gives 0x00ff. Zero gets no mark.
    if (spec.alt && magnitude != 0 && base == 16) prefix += spec.conv == 'X' ? "0X" : "0x";
    // An explicit precision switches the zero flag off, so %05.3d of 7 is padded with spaces to "
    // 007".
    FieldAscii(spec, prefix, body, spec.zero && !spec.left && spec.precision < 0);
  }

  void Pointer(const Spec& spec, std::uint64_t value) {
    // Sixteen upper-case digits and the terminator. The form has a fixed length and no 0x, and
    // precision and the # flag have no effect on it.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(value));
    FieldAscii(spec, {}, digits, spec.zero && !spec.left);
  }

  void Character(const Spec& spec, const FormatArg& arg) {
    // A string, pointer or double captured for a character conversion prints nothing, not even its
    // padding.
    if (arg.kind != FormatArg::Kind::Signed && arg.kind != FormatArg::Kind::Unsigned) return;
    const std::uint64_t bits = RawBits(arg);
    String text;
    if (WideConversion<Char>(spec)) {
      const char16_t unit = static_cast<char16_t>(bits & 0xFFFF);
      if constexpr (std::is_same_v<Char, char16_t>) text.push_back(unit);
      else text = Utf16ToAnsi(std::u16string_view(&unit, 1));
    } else {
      const char byte = static_cast<char>(bits & 0xFF);
      if constexpr (std::is_same_v<Char, char>) text.push_back(byte);
      else text = AnsiToUtf16(std::string_view(&byte, 1));
    }
    // The length is passed along, so character 0 is written as a real NUL in the result. Precision
    // does not apply to characters.
    Field(spec, {}, text.data(), text.size(), spec.zero && !spec.left);
  }

  template <class Src>
  static std::size_t BoundedLength(const Src* s, std::size_t known, int limit) {
    // A known length is trusted over any NUL inside the text, so embedded zeros are kept. With an
    // unknown length the limit is tested before the unit is read, which lets a precision bound a
    // buffer that has no terminator.
    if (known != FormatArg::npos) return limit >= 0 ? std::min(known, static_cast<std::size_t>(limit)) : known;
    std::size_t n = 0;
    const std::size_t max = limit >= 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(-1);
    while (n < max && s[n]) ++n;
    return n;
  }

  void StringArg(const Spec& spec, const FormatArg& arg) {
    const bool zeroPad = spec.zero && !spec.left;
    // Typed arguments of any kind can be printed by %s, so the choice goes by what was captured
    // and not by what the format asked for. A null pointer leaves the switch and is printed as a
    // null string below.
    switch (arg.kind) {
      case FormatArg::Kind::NarrowString:
      case FormatArg::Kind::WideString: break;
      case FormatArg::Kind::Pointer:
        if (!arg.p) break;
        Pointer(Spec{spec.left, false, false, false, false, spec.width, -1, Size::None, 'p'}, RawBits(arg));
        return;
      case FormatArg::Kind::Signed:
      case FormatArg::Kind::Unsigned: {
        Spec number = spec;
        // For a string, precision is a cut-off, but for a number it would mean minimum digits, so
        // it is dropped: %.2s of 12345 prints 12345. The 64-bit size keeps large values whole.
        number.precision = -1;
        number.size = Size::I64;
        number.conv = arg.kind == FormatArg::Kind::Signed ? 'd' : 'u';
        Integer(number, arg);
        return;
      }
      case FormatArg::Kind::Double: {
        Spec number = spec;
        number.precision = -1;
        number.conv = 'g';
        Floating(number, arg);
        return;
      }
    }
    const bool isNull = arg.kind == FormatArg::Kind::Pointer || (arg.kind == FormatArg::Kind::NarrowString && !arg.s) ||
                        (arg.kind == FormatArg::Kind::WideString && !arg.w);
    if (isNull) {
      String text;
      for (char c : std::string_view("(null)")) text.push_back(static_cast<Char>(c));
      // Precision cuts this text like any other string: %.3s of null prints "(nu".
      if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) text.resize(spec.precision);
      Field(spec, {}, text.data(), text.size(), zeroPad);
      return;
    }
    const bool sourceWide = arg.kind == FormatArg::Kind::WideString;
    // Both branches of the cast are compiled for both character types, but this test ensures that
    // the pointer picked really has units of type Char.
    if (sourceWide == std::is_same_v<Char, char16_t>) {
      // Same width: precision counts units of the string.
      const Char* s = reinterpret_cast<const Char*>(sourceWide ? static_cast<const void*>(arg.w)
                                                                : static_cast<const void*>(arg.s));
      Field(spec, {}, s, BoundedLength(s, arg.length, spec.precision), zeroPad);
      return;
    }
    String text;
    if constexpr (std::is_same_v<Char, char16_t>) {
      // Narrow text into a wide result: precision counts wide units, and a
      // surrogate pair is never split.
      text = AnsiToUtf16(std::string_view(arg.s, BoundedLength(arg.s, arg.length, -1)));
      if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) {
        std::size_t keep = static_cast<std::size_t>(spec.precision);
        // If the last unit kept is the first half of a pair, it goes too. "a" followed by U+1F600
        // is three units; precision 2 would end on the high surrogate, so only "a" remains.
        if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
        text.resize(keep);
      }
    } else {
      // Wide text into a narrow result: precision counts bytes, and no
      // character is written in part.
      const std::size_t n = BoundedLength(arg.w, arg.length, spec.precision);
      if (spec.precision < 0) {
        text = Utf16ToAnsi(std::u16string_view(arg.w, n));
      } else {
        const std::size_t limit = static_cast<std::size_t>(spec.precision);
        for (std::size_t i = 0; i < n;) {
          std::size_t units = 1;
          if (arg.w[i] >= 0xD800 && arg.w[i] <= 0xDBFF && i + 1 < n && arg.w[i + 1] >= 0xDC00 && arg.w[i + 1] <= 0xDFFF)
            units = 2;
          // Converting one character at a time gives its byte count before it is added. In UTF-8
          // with precision 3, the first of two "é" takes 2 bytes and the second would make 4, so
          // the loop stops after one.
          const std::string one = Utf16ToAnsi(std::u16string_view(arg.w + i, units));
          if (text.size() + one.size() > limit) break;
          text += one;
          i += units;
        }
      }
    }
    Field(spec, {}, text.data(), text.size(), zeroPad);
  }

  void Floating(const Spec& spec, const FormatArg& arg) {
    double value;
    switch (arg.kind) {
      case FormatArg::Kind::Double: value = arg.d; break;
      case FormatArg::Kind::Signed: value = static_cast<double>(arg.i); break;
      case FormatArg::Kind::Unsigned: value = static_cast<double>(arg.u); break;
      // Strings and pointers have no floating value and print nothing.
      default: return;
    }
    // The flags are rebuilt into a format for the C library, which does the rounding, signs and
    // padding itself, so Field is not used here. The size prefix is left out because the value
    // passed is a plain double.
    std::string format = "%";
    if (spec.left) format += '-';
    if (spec.plus) format += '+';
    if (spec.space) format += ' ';
    if (spec.alt) format += '#';
    if (spec.zero) format += '0';
    format += "*.*";
    format += spec.conv;
    const int precision = spec.precision;  // -1 means the default precision
    char small[128];
    // A negative precision passed through '*' counts as omitted, so -1 needs no separate format.
    // The return value is the full length without the terminator; from 128 upwards the text was
    // cut and is printed again into a buffer of exactly that length plus one.
    int n = std::snprintf(small, sizeof small, format.c_str(), spec.width, precision, value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
      AppendAscii(std::string_view(small, static_cast<std::size_t>(n)));
      return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format.c_str(), spec.width, precision, value);
    big.resize(static_cast<std::size_t>(n));
    AppendAscii(big);
  }

  String& out_;
};

template <class Char>
std::basic_string<Char> FormatTyped(const Char* format, const FormatArg* args, std::size_t count) {
  std::basic_string<Char> out;
  // A null array counts as empty whatever count says, so conversions that need a value print
  // nothing.
  TypedSource source(args, args ? count : 0);
  Engine<Char>(out).Run(format, source);
  return out;
}

template <class Char>
std::basic_string<Char> FormatVa(const Char* format, va_list args) {
  std::basic_string<Char> out;
  va_list copy;
  // The copy leaves the caller's list where it was. It is also needed for its address: on
  // platforms where va_list is an array, the parameter is really a pointer, and &args would have
  // the wrong type for VaSource.
  va_copy(copy, args);
  VaSource source(&copy);
  Engine<Char>(out).Run(format, source);
  va_end(copy);
  return out;
}

}  // namespace

std::u16string FormatPrintf(const char16_t* format, const FormatArg* args, std::size_t count) {
  return FormatTyped(format, args, count);
}

std::string FormatPrintf(const char* format, const FormatArg* args, std::size_t count) {
  return FormatTyped(format, args, count);
}

std::u16string FormatPrintfV(const char16_t* format, va_list args) { return FormatVa(format, args); }

std::string FormatPrintfV(const char* format, va_list args) { return FormatVa(format, args); }

}  // namespace Platform::Text
