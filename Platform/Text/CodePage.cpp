#include "Platform/Text/CodePage.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Platform/Win32/Error.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';
constexpr const char* kUtf16Name = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

std::atomic<UINT> g_processCodePage{CP_UTF8};
thread_local UINT t_threadCodePage = 0;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

UINT ResolveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP: return Platform::GetThreadAnsiCodePage();
    case CP_MACCP: return 10000;
    default: return codePage;
  }
}

// iconv names of the code pages converted through iconv.
const char* IconvName(UINT codePage) {
  switch (codePage) {
    case 437: return "IBM437";
    case 737: return "CP737";
    case 775: return "CP775";
    case 850: return "IBM850";
    case 852: return "IBM852";
    case 855: return "IBM855";
    case 857: return "IBM857";
    case 858: return "IBM858";
    case 860: return "IBM860";
    case 861: return "IBM861";
    case 862: return "IBM862";
    case 863: return "IBM863";
    case 864: return "IBM864";
    case 865: return "IBM865";
    case 866: return "IBM866";
    case 869: return "IBM869";
    case 874: return "WINDOWS-874";
    case 932: return "WINDOWS-31J";
    case 936: return "GBK";
    case 949: return "UHC";
    case 950: return "BIG5";
    case 1250: return "WINDOWS-1250";
    case 1251: return "WINDOWS-1251";
    case 1252: return "WINDOWS-1252";
    case 1253: return "WINDOWS-1253";
    case 1254: return "WINDOWS-1254";
    case 1255: return "WINDOWS-1255";
    case 1256: return "WINDOWS-1256";
    case 1257: return "WINDOWS-1257";
    case 1258: return "WINDOWS-1258";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 20127: return "ANSI_X3.4-1968";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case CP_UTF7: return "UTF-7";
    default: return nullptr;
  }
}

// Windows-1252 leaves five bytes undefined and maps them to the C1 controls
// of the same value; glibc refuses them.
bool Is1252Passthrough(UINT codePage, std::uint32_t value) {
  return codePage == 1252 && (value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D);
}

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// An iconv descriptor in its initial state. Descriptors are cached per
// thread; once the thread's cache is gone (conversions from other
// thread-local destructors at thread or process exit) each lease opens and
// closes its own.
class IconvLease {
 public:
  IconvLease(iconv_t cd, bool owned) : cd_(cd), owned_(owned) {
    if (cd_ != kNoIconv) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  IconvLease(const IconvLease&) = delete;
  IconvLease& operator=(const IconvLease&) = delete;
  ~IconvLease() {
    if (owned_ && cd_ != kNoIconv) iconv_close(cd_);
  }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
  bool owned_;
};

iconv_t OpenIconv(UINT codePage, bool toWide) {
  const char* name = IconvName(codePage);
  if (!name) return kNoIconv;
  return toWide ? iconv_open(kUtf16Name, name) : iconv_open(name, kUtf16Name);
}

thread_local bool t_iconvCacheGone = false;

class ThreadIconv {
 public:
  ~ThreadIconv() {
    t_iconvCacheGone = true;
    for (auto& [cp, pair] : handles_) {
      if (pair.toWide != kNoIconv) iconv_close(pair.toWide);
      if (pair.fromWide != kNoIconv) iconv_close(pair.fromWide);
    }
  }
  iconv_t Get(UINT codePage, bool toWide) {
    auto it = handles_.find(codePage);
    if (it == handles_.end()) {
      Pair pair;
      pair.toWide = OpenIconv(codePage, true);
      pair.fromWide = OpenIconv(codePage, false);
      it = handles_.emplace(codePage, pair).first;
    }
    return toWide ? it->second.toWide : it->second.fromWide;
  }

 private:
  struct Pair {
    iconv_t toWide = kNoIconv;
    iconv_t fromWide = kNoIconv;
  };
  std::unordered_map<UINT, Pair> handles_;
};

IconvLease LeaseIconv(UINT codePage, bool toWide) {
  if (t_iconvCacheGone) return IconvLease(OpenIconv(codePage, toWide), true);
  thread_local ThreadIconv cache;
  if (t_iconvCacheGone) return IconvLease(OpenIconv(codePage, toWide), true);
  return IconvLease(cache.Get(codePage, toWide), false);
}

bool IconvAvailable(UINT codePage) {
  // Never destroyed: static destructors may still convert text.
  static auto* mutex = new std::mutex;
  static auto* known = new std::unordered_map<UINT, bool>;
  std::lock_guard lock(*mutex);
  auto it = known->find(codePage);
  if (it != known->end()) return it->second;
  iconv_t a = OpenIconv(codePage, true);
  iconv_t b = OpenIconv(codePage, false);
  const bool ok = a != kNoIconv && b != kNoIconv;
  if (a != kNoIconv) iconv_close(a);
  if (b != kNoIconv) iconv_close(b);
  known->emplace(codePage, ok);
  return ok;
}

void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// UTF-8 to UTF-16. Each maximal ill-formed subsequence (a stray byte, a
// truncated sequence, an overlong or surrogate form, a 5- or 6-byte form)
// becomes one U+FFFD, or fails the whole conversion when strict.
bool DecodeUtf8(const unsigned char* s, std::size_t n, bool strict, std::u16string& out) {
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    unsigned need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      if (strict) return false;
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    unsigned got = 0;
    for (; got < need && j < n; ++got, ++j) {
      const unsigned c = s[j];
      if (c < lo || c > hi) break;
      cp = (cp << 6) | (c & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    if (got < need) {
      if (strict) return false;
      out.push_back(kReplacement);
    } else {
      AppendCodePoint(out, cp);
    }
    i = j;
  }
  return true;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD unless strict.
bool EncodeUtf8(const char16_t* s, std::size_t n, bool strict, std::string& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = s[i];
    if (IsHighSurrogate(s[i]) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(s[i])) {
      if (strict) return false;
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// Bytes of a code page to UTF-16 through iconv. A byte iconv refuses, or an
// incomplete sequence at the end, becomes U+FFFD unless strict.
bool DecodeIconv(iconv_t cd, UINT codePage, const char* src, std::size_t n, bool strict, std::u16string& out) {
  char* in = const_cast<char*>(src);
  std::size_t inLeft = n;
  char16_t buffer[512];
  for (;;) {
    char* o = reinterpret_cast<char*>(buffer);
    std::size_t oLeft = sizeof buffer;
    const std::size_t r = inLeft ? iconv(cd, &in, &inLeft, &o, &oLeft) : iconv(cd, nullptr, nullptr, &o, &oLeft);
    const int err = errno;
    out.append(buffer, static_cast<std::size_t>(o - reinterpret_cast<char*>(buffer)) / sizeof(char16_t));
    if (r != static_cast<std::size_t>(-1)) {
      if (inLeft == 0) return true;
      continue;
    }
    if (err == E2BIG) continue;
    if (err == EILSEQ && inLeft > 0) {
      const auto byte = static_cast<unsigned char>(*in);
      if (Is1252Passthrough(codePage, byte)) {
        out.push_back(byte);
      } else {
        if (strict) return false;
        out.push_back(kReplacement);
      }
      ++in;
      --inLeft;
      continue;
    }
    if (err == EINVAL) {  // incomplete sequence at the end
      if (strict) return false;
      out.push_back(kReplacement);
      return true;
    }
    return false;
  }
}

struct EncodeOptions {
  bool strict = false;
  char defaultChar = kDefaultChar;
  bool usedDefault = false;
};

// Flushes the encoder's shift state (for the stateful encodings) into out.
void FlushIconv(iconv_t cd, std::string& out) {
  char buffer[64];
  char* o = buffer;
  std::size_t oLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buffer, static_cast<std::size_t>(o - buffer));
}

// UTF-16 to a code page through iconv. A character the code page lacks, or an
// unpaired surrogate, becomes the default character unless strict.
bool EncodeIconv(iconv_t cd, UINT codePage, const char16_t* src, std::size_t n, EncodeOptions& options,
                 std::string& out) {
  auto substitute = [&](std::uint32_t value) {
    if (Is1252Passthrough(codePage, value)) {
      out.push_back(static_cast<char>(value));
      return true;
    }
    if (options.strict) return false;
    FlushIconv(cd, out);
    out.push_back(options.defaultChar);
    options.usedDefault = true;
    return true;
  };
  char buffer[1024];
  std::size_t pos = 0;
  while (pos < n) {
    // The well-formed run from pos goes to iconv in one piece.
    std::size_t end = pos;
    while (end < n) {
      if (IsHighSurrogate(src[end]) && end + 1 < n && IsLowSurrogate(src[end + 1])) {
        end += 2;
      } else if (IsSurrogate(src[end])) {
        break;
      } else {
        ++end;
      }
    }
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(src + pos));
    std::size_t inLeft = (end - pos) * sizeof(char16_t);
    while (inLeft > 0) {
      char* o = buffer;
      std::size_t oLeft = sizeof buffer;
      const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
      const int err = errno;
      out.append(buffer, static_cast<std::size_t>(o - buffer));
      if (r != static_cast<std::size_t>(-1) || err == E2BIG) continue;
      if (err != EILSEQ) return false;
      const auto* at = reinterpret_cast<const char16_t*>(in);
      std::size_t units = IsHighSurrogate(*at) ? 2 : 1;
      std::uint32_t value = units == 2 ? 0x10000 + ((at[0] - 0xD800u) << 10) + (at[1] - 0xDC00u) : *at;
      if (!substitute(value)) return false;
      in += units * sizeof(char16_t);
      inLeft -= units * sizeof(char16_t);
    }
    pos = end;
    if (pos < n) {  // unpaired surrogate
      if (!substitute(src[pos])) return false;
      ++pos;
    }
  }
  FlushIconv(cd, out);
  return true;
}

bool CheckCommonArgs(const void* src, int srcLen, const void* dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) || (dst && dst == src)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

template <class Char>
int Deliver(const std::basic_string<Char>& out, Char* dst, int dstLen) {
  if (out.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int size = static_cast<int>(out.size());
  if (dstLen == 0) return size;
  if (size > dstLen) {
    std::memcpy(dst, out.data(), static_cast<std::size_t>(dstLen) * sizeof(Char));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), static_cast<std::size_t>(size) * sizeof(Char));
  return size;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if (!CheckCommonArgs(src, srcLen, dst, dstLen)) return 0;
  const UINT cp = ResolveCodePage(codePage);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  DWORD allowed = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if (cp == CP_UTF8 || cp == 54936) allowed = MB_ERR_INVALID_CHARS;
  if (cp == CP_UTF7) allowed = 0;
  if ((flags & ~allowed) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const std::size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLen);
  std::u16string out;
  bool ok;
  if (cp == CP_UTF8) {
    ok = DecodeUtf8(reinterpret_cast<const unsigned char*>(src), n, strict, out);
  } else {
    const IconvLease cd = LeaseIconv(cp, true);
    if (cd.get() == kNoIconv) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    ok = DecodeIconv(cd.get(), cp, src, n, strict, out);
  }
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(out, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!CheckCommonArgs(src, srcLen, dst, dstLen)) return 0;
  const UINT cp = ResolveCodePage(codePage);
  const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  if (cp == CP_UTF8 || cp == CP_UTF7) {
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  DWORD allowed = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS |
                  WC_ERR_INVALID_CHARS;
  if (cp == CP_UTF8 || cp == 54936) allowed = WC_ERR_INVALID_CHARS;
  if (cp == CP_UTF7) allowed = 0;
  if (flags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  std::size_t n = static_cast<std::size_t>(srcLen);
  if (srcLen == -1) {
    n = 0;
    while (src[n]) ++n;
    ++n;
  }
  std::string out;
  bool ok;
  if (cp == CP_UTF8) {
    ok = EncodeUtf8(src, n, strict, out);
  } else {
    const IconvLease cd = LeaseIconv(cp, false);
    if (cd.get() == kNoIconv) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    EncodeOptions options;
    options.strict = strict;
    if (defaultChar) options.defaultChar = *defaultChar;
    ok = EncodeIconv(cd.get(), cp, src, n, options, out);
    if (ok && usedDefaultChar) *usedDefaultChar = options.usedDefault ? TRUE : FALSE;
  }
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(out, dst, dstLen);
}

UINT GetACP() { return g_processCodePage.load(std::memory_order_relaxed); }

UINT GetOEMCP() { return g_processCodePage.load(std::memory_order_relaxed); }

BOOL IsValidCodePage(UINT codePage) {
  if (codePage == CP_UTF8) return TRUE;
  return IconvAvailable(codePage) ? TRUE : FALSE;
}

namespace Platform {

void SetProcessAnsiCodePage(UINT codePage) {
  if (!IsValidCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  g_processCodePage.store(codePage, std::memory_order_relaxed);
}

void SetThreadAnsiCodePage(UINT codePage) {
  if (codePage != 0 && !IsValidCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  t_threadCodePage = codePage;
}

UINT GetThreadAnsiCodePage() {
  return t_threadCodePage ? t_threadCodePage : g_processCodePage.load(std::memory_order_relaxed);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), false, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  EncodeUtf8(utf16.data(), utf16.size(), false, out);
  return out;
}

std::string Utf16ToUtf16LeBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::u16string Utf16LeBytesToUtf16(const void* bytes, std::size_t byteCount) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::u16string text;
  text.reserve(byteCount / 2);
  for (std::size_t i = 0; i + 1 < byteCount; i += 2) text += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
  return text;
}

std::u16string AnsiToUtf16(std::string_view text, UINT codePage) {
  const UINT cp = ResolveCodePage(codePage);
  if (cp == CP_UTF8) return Utf8ToUtf16(text);
  std::u16string out;
  const IconvLease cd = LeaseIconv(cp, true);
  if (cd.get() == kNoIconv) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return out;
  }
  if (!DecodeIconv(cd.get(), cp, text.data(), text.size(), false, out)) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text, UINT codePage) {
  const UINT cp = ResolveCodePage(codePage);
  if (cp == CP_UTF8) return Utf16ToUtf8(text);
  std::string out;
  const IconvLease cd = LeaseIconv(cp, false);
  if (cd.get() == kNoIconv) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return out;
  }
  EncodeOptions options;
  if (!EncodeIconv(cd.get(), cp, text.data(), text.size(), options, out)) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return out;
}

}  // namespace Platform
