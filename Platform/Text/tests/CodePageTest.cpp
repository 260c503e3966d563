/*
 * Checks MultiByteToWideChar, WideCharToMultiByte and the Platform conversion helpers against
 * tables of bytes and UTF-16 text. ToWide and ToNarrow make a size query, then the real call, and
 * return the result with the last error, so a table row holds just input and expected output. The
 * malformed-input tables run leniently, where bad input is replaced, and strictly, where it fails
 * the call. Tests that change an ANSI code page do so in a thread of their own, and the
 * process-wide setting is put back to UTF-8 because the closing check expects it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace {

// The count n matters as much as the character: the malformed-input cases pin down how many U+FFFD
// a bad sequence yields.
const std::u16string R(std::size_t n) { return std::u16string(n, u'\xFFFD'); }

// Converts through the call's own size query, as callers do.
struct WideResult {
  int size;
  DWORD error;
  std::u16string text;
};
// The length is passed explicitly, so embedded NULs are converted and no terminator is added. The
// last error is cleared first, so a nonzero value afterwards comes from this conversion and not
// from an earlier test.
WideResult ToWide(UINT cp, DWORD flags, const std::string& bytes) {
  SetLastError(0);
  const int need = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // Zero means failure, and the error has to be read before another call can replace it. A strict
  // conversion of bad input ends here, before a buffer is made.
  if (need == 0) return {0, GetLastError(), {}};
  std::u16string out(static_cast<std::size_t>(need), u'\0');
  const int got = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), need);
  EXPECT_EQ(got, need);
  return {got, GetLastError(), out};
}

struct NarrowResult {
  int size;
  DWORD error;
  std::string bytes;
  BOOL usedDefault;
};
NarrowResult ToNarrow(UINT cp, DWORD flags, const std::u16string& text, const char* defaultChar = nullptr,
                      bool askUsed = false) {
  SetLastError(0);
  // Starts as neither TRUE nor FALSE, so comparing it with either one fails if the call never
  // wrote it. Without askUsed it stays 7.
  BOOL used = 7;
  // UTF-8 conversions refuse a non-null pointer here with ERROR_INVALID_PARAMETER, so it is passed
  // on request only.
  BOOL* usedPtr = askUsed ? &used : nullptr;
  const int need = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       defaultChar, usedPtr);
  if (need == 0) return {0, GetLastError(), {}, used};
  std::string out(static_cast<std::size_t>(need), '\0');
  const int got = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), need,
                                      defaultChar, usedPtr);
  EXPECT_EQ(got, need);
  return {got, GetLastError(), out, used};
}

}  // namespace

TEST(Utf8ToWide, ValidAndInvalidSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string lenient;  // flags 0
    bool valid;              // MB_ERR_INVALID_CHARS accepts it
  };
  // A sequence cut short after a good start gives one U+FFFD: E2 82 before "b" becomes R(1). Where
  // the second byte already rules the sequence out, each byte is replaced by itself: in E0 80 AF,
  // 80 may not follow E0, so the result is R(3). The same rule gives R(3) for ED A0 80 and R(4)
  // for F4 90 80 80. Noncharacters such as U+FFFF are well-formed and pass.
  const Case cases[] = {
      {"ascii", "abc", u"abc", true},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9", true},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"noncharacter U+FFFF", "\xEF\xBF\xBF", u"\uFFFF", true},
      {"noncharacter U+FDD0", "\xEF\xB7\x90", u"\uFDD0", true},
      {"byte order mark kept", "\xEF\xBB\xBF" "a", u"\uFEFF" "a", true},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"truncated at end", "a\xE2\x82", u"a" + R(1), false},
      {"truncated before ascii", "\xE2\x82" "b", R(1) + u"b", false},
      {"truncated four-byte", "\xF0\x9F\x98" "x", R(1) + u"x", false},
      {"stray continuation bytes", "\x80\xBF", R(2), false},
      {"overlong two-byte slash", "\xC0\xAF", R(2), false},
      {"overlong C1", "\xC1\xBF", R(2), false},
      {"overlong three-byte", "\xE0\x80\xAF", R(3), false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", R(4), false},
      {"encoded high surrogate", "\xED\xA0\x80", R(3), false},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", R(6), false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R(4), false},
      {"F5 lead byte", "\xF5\x80\x80\x80", R(4), false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", R(5), false},
      {"six-byte form", "\xFC\x84\x80\x80\x80\x80", R(6), false},
      {"FE and FF", "\xFE\xFF", R(2), false},
      {"lead byte before lead byte", "\xC3\xC3\xA9", R(1) + u"\u00E9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WideResult lenient = ToWide(CP_UTF8, 0, c.bytes);
    EXPECT_EQ(lenient.text, c.lenient);
    const WideResult strict = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes);
    if (c.valid) {
      EXPECT_EQ(strict.text, c.lenient);
    } else {
      // One bad sequence fails the whole strict call; no partial text is returned, even for a row
      // that starts with valid bytes.
      EXPECT_EQ(strict.size, 0);
      EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
}

TEST(WideToUtf8, SurrogatesWithAndWithoutErrorFlag) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string lenient;
    bool valid;
  };
  // U+FFFD in UTF-8, so one unpaired surrogate (one unit) grows to three bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  // A high surrogate pairs only with a low one right after it. In D83D D83D DE00 the first unit
  // stands alone and becomes U+FFFD, while the second and third form U+1F600. In the reversed pair
  // neither unit has a partner, so two replacements come out.
  const Case cases[] = {
      {"ascii", u"abc", "abc", true},
      {"bmp", u"\u00E9\u20AC\uFFFF", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", true},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", true},
      {"lone high at end", u"a\xD83D", "a" + fffd, false},
      {"lone high before ascii", u"\xD83D" "b", fffd + "b", false},
      {"lone low", u"\xDE00", fffd, false},
      {"reversed pair", u"\xDE00\xD83D", fffd + fffd, false},
      {"two highs then low", u"\xD83D\xD83D\xDE00", fffd + "\xF0\x9F\x98\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToNarrow(CP_UTF8, 0, c.text).bytes, c.lenient);
    const NarrowResult strict = ToNarrow(CP_UTF8, WC_ERR_INVALID_CHARS, c.text);
    if (c.valid) {
      EXPECT_EQ(strict.bytes, c.lenient);
    } else {
      EXPECT_EQ(strict.size, 0);
      EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
}

TEST(Conversions, BufferSizingAndTerminator) {
  // srcLen -1 converts the terminator too.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  // Filled with a visible character so that the string comparison below depends on the terminator
  // written by the call: the three bytes give two units, and the terminator is the third.
  WCHAR wide[8] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 3), 3);
  EXPECT_EQ(std::u16string(wide), u"h\u00E9");
  // An explicit length without the terminator writes none.
  wide[2] = u'x';
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", 3, wide, 8), 2);
  EXPECT_EQ(wide[2], u'x');

  SetLastError(0);
  // Two units would hold the text but not the terminator that a length of -1 includes, so the call
  // fails instead of truncating.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // One byte for "h", two for U+00E9 and one for the terminator make 4, which is why a buffer of 3
  // fails below and one of 4 succeeds.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
  char narrow[8] = {};
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, narrow, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, narrow, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "h\xC3\xA9");
}

TEST(Conversions, BadArgumentsAndFlags) {
  // The buffers have room for the three characters of "abc", so a failure in the table comes from
  // the argument under test and not from lack of space.
  WCHAR wide[4];
  char narrow[4];
  BOOL used = FALSE;
  struct Case {
    const char* name;
    int result;
    DWORD error;
  };
  // Runs the call while the table is being built and saves the last error at once, since the next
  // row's call resets it. The name stays empty because the outer row carries it.
  auto mb = [&](UINT cp, DWORD flags, const char* src, int srcLen, LPWSTR dst, int dstLen) {
    SetLastError(0);
    const int r = MultiByteToWideChar(cp, flags, src, srcLen, dst, dstLen);
    return Case{"", r, GetLastError()};
  };
  auto wc = [&](UINT cp, DWORD flags, const WCHAR* src, int srcLen, LPSTR dst, int dstLen, LPCSTR def,
                LPBOOL usedDef) {
    SetLastError(0);
    const int r = WideCharToMultiByte(cp, flags, src, srcLen, dst, dstLen, def, usedDef);
    return Case{"", r, GetLastError()};
  };
  // Two kinds of refusal are kept apart: bad lengths, pointers and code pages give
  // ERROR_INVALID_PARAMETER, and flags the code page does not take give ERROR_INVALID_FLAGS. For
  // UTF-8, a default char or a used-default pointer counts as a bad parameter, not a bad flag.
  const struct {
    const char* name;
    Case got;
    DWORD error;
  } cases[] = {
      {"mb empty source", mb(CP_UTF8, 0, "abc", 0, wide, 4), ERROR_INVALID_PARAMETER},
      {"mb null source", mb(CP_UTF8, 0, nullptr, 3, wide, 4), ERROR_INVALID_PARAMETER},
      {"mb length below -1", mb(CP_UTF8, 0, "abc", -2, wide, 4), ERROR_INVALID_PARAMETER},
      {"mb negative buffer", mb(CP_UTF8, 0, "abc", 3, wide, -1), ERROR_INVALID_PARAMETER},
      {"mb null buffer with size", mb(CP_UTF8, 0, "abc", 3, nullptr, 4), ERROR_INVALID_PARAMETER},
      {"mb unknown code page", mb(12345, 0, "abc", 3, wide, 4), ERROR_INVALID_PARAMETER},
      {"mb UTF-16 code page", mb(1200, 0, "abc", 3, wide, 4), ERROR_INVALID_PARAMETER},
      {"mb UTF-8 with MB_PRECOMPOSED", mb(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 4), ERROR_INVALID_FLAGS},
      {"mb precomposed and composite", mb(1252, MB_PRECOMPOSED | MB_COMPOSITE, "abc", 3, wide, 4),
       ERROR_INVALID_FLAGS},
      {"mb unknown flag", mb(1252, 0x1000, "abc", 3, wide, 4), ERROR_INVALID_FLAGS},
      {"wc empty source", wc(CP_UTF8, 0, u"abc", 0, narrow, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"wc null source", wc(CP_UTF8, 0, nullptr, 3, narrow, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"wc UTF-8 with default char", wc(CP_UTF8, 0, u"abc", 3, narrow, 4, "?", nullptr), ERROR_INVALID_PARAMETER},
      {"wc UTF-8 asking used default", wc(CP_UTF8, 0, u"abc", 3, narrow, 4, nullptr, &used),
       ERROR_INVALID_PARAMETER},
      {"wc UTF-8 with best-fit flag", wc(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"abc", 3, narrow, 4, nullptr, nullptr),
       ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.result, 0);
    EXPECT_EQ(c.got.error, c.error);
  }
}

TEST(AnsiCodePage, ThreadSettingOverridesProcessSetting) {
  // The test relies on UTF-8 being the process setting when it starts.
  EXPECT_EQ(GetACP(), CP_UTF8);
  EXPECT_EQ(Platform::GetThreadAnsiCodePage(), CP_UTF8);
  // Tells the two settings apart: E9 is U+00E9 in 1252, but in UTF-8 it is a lead byte with
  // nothing after it and becomes one U+FFFD.
  const std::string eAcute1252 = "\xE9";

  // The setting belongs to the thread, so a short-lived thread keeps it away from the tests that
  // run after this one.
  std::thread([&] {
    Platform::SetThreadAnsiCodePage(1252);
    EXPECT_EQ(Platform::GetThreadAnsiCodePage(), 1252u);
    for (UINT cp : {CP_ACP, CP_THREAD_ACP, CP_OEMCP}) EXPECT_EQ(ToWide(cp, 0, eAcute1252).text, u"\u00E9") << cp;
    // Another thread keeps the process setting.
    std::thread([&] { EXPECT_EQ(ToWide(CP_ACP, 0, eAcute1252).text, R(1)); }).join();
    // An unknown code page is refused and the setting stays.
    SetLastError(0);
    Platform::SetThreadAnsiCodePage(12345);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Platform::GetThreadAnsiCodePage(), 1252u);
    // Zero removes the thread's own setting, and the process setting shows through again.
    Platform::SetThreadAnsiCodePage(0);
    EXPECT_EQ(Platform::GetThreadAnsiCodePage(), CP_UTF8);
  }).join();

  std::thread([&] {
    // This one reaches beyond the current thread, so it must be restored before the thread ends.
    Platform::SetProcessAnsiCodePage(932);
    EXPECT_EQ(GetACP(), 932u);
    // Called without a code page, the helper follows the current ANSI setting: first the process's
    // 932, then the thread's 1252 once that is set.
    EXPECT_EQ(Platform::AnsiToUtf16("\x93\xFA"), u"\u65E5");
    Platform::SetThreadAnsiCodePage(1252);
    EXPECT_EQ(Platform::AnsiToUtf16("\xE9"), u"\u00E9");
    Platform::SetProcessAnsiCodePage(CP_UTF8);
  }).join();
  EXPECT_EQ(GetACP(), CP_UTF8);
}

TEST(CodePage1252, RoundTripAndUnmappable) {
  // Every byte decodes (the five undefined ones to the C1 control of the same
  // value) and encodes back to itself.
  std::string all;
  // Starts at 1, so byte b sits at index b - 1; the checks below subtract 1 for that reason.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const WideResult wide = ToWide(1252, MB_ERR_INVALID_CHARS, all);
  // Stops the test on a wrong size, because the lines below index into the text.
  ASSERT_EQ(wide.text.size(), all.size());
  EXPECT_EQ(wide.text[0x80 - 1], u'\u20AC');
  EXPECT_EQ(wide.text[0x81 - 1], u'\u0081');
  EXPECT_EQ(wide.text[0x9F - 1], u'\u0178');
  EXPECT_EQ(ToNarrow(1252, WC_ERR_INVALID_CHARS, wide.text).bytes, all);

  struct Case {
    const char* name;
    std::u16string text;
    const char* defaultChar;
    std::string bytes;
    BOOL used;
  };
  // Replacement works by code point, not by unit: the surrogate pair of U+1F600 gives a single
  // "?", so with "!" the result is two bytes.
  const Case cases[] = {
      {"all mappable", u"caf\u00E9 \u20AC", nullptr, "caf\xE9 \x80", FALSE},
      {"unmappable ideograph", u"a\u65E5b", nullptr, "a?b", TRUE},
      {"given default char", u"a\u65E5b", "*", "a*b", TRUE},
      {"supplementary is one char", u"\U0001F600!", nullptr, "?!", TRUE},
      {"lone surrogate", u"x\xD800y", nullptr, "x?y", TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NarrowResult r = ToNarrow(1252, WC_NO_BEST_FIT_CHARS, c.text, c.defaultChar, true);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.usedDefault, c.used);
    // Passes neither a default char nor a used-default pointer. The used column also predicts this
    // outcome: a row that needed the default char must fail here.
    const NarrowResult strict = ToNarrow(1252, WC_ERR_INVALID_CHARS, c.text);
    if (c.used) {
      EXPECT_EQ(strict.size, 0);
      EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    } else {
      EXPECT_EQ(strict.bytes, c.bytes);
    }
  }
}

TEST(CodePage932, DoubleByteTextAndInvalidBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    bool valid;
  };
  // In 93 20 the second byte cannot be a trail byte, so just the lead byte is replaced and the
  // space survives as itself.
  const Case cases[] = {
      {"kanji", "\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E", true},
      {"mixed with ascii", "a\x82\xA0" "b", u"a\u3042b", true},
      {"half-width katakana", "\xB1", u"\uFF71", true},
      {"vendor extension", "\x87\x40", u"\u2460", true},
      {"lead byte at end", "a\x93", u"a" + R(1), false},
      {"lead byte before bad trail", "\x93\x20", R(1) + u" ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWide(932, 0, c.bytes).text, c.text);
    const WideResult strict = ToWide(932, MB_ERR_INVALID_CHARS, c.bytes);
    if (c.valid) {
      EXPECT_EQ(strict.text, c.text);
      // Only valid rows are encoded back; in the others U+FFFD has taken the place of the original
      // bytes.
      EXPECT_EQ(ToNarrow(932, 0, c.text).bytes, c.bytes);
    } else {
      EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
  EXPECT_EQ(ToNarrow(932, 0, u"\u00E9\u65E5").bytes, "?\x93\xFA");
}

TEST(StatefulCodePage, DefaultCharLeavesTheShiftedState) {
  // ISO-2022-JP: the default char must be written in ASCII mode, between
  // the escape sequences.
  const NarrowResult r = ToNarrow(50220, 0, u"\u65E5\u20AC\u672C", nullptr, true);
  // ESC $ B enters the two-byte set, where U+65E5 is "F|" and U+672C is "K\". ESC ( B returns to
  // ASCII before the "?"; without it, that byte would be read as half of a two-byte character.
  EXPECT_EQ(r.bytes, "\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B");
  EXPECT_TRUE(r.usedDefault);
  EXPECT_EQ(ToWide(50220, 0, r.bytes).text, u"\u65E5?\u672C");
}

TEST(CodePages, Validity) {
  for (UINT cp : {65001u, 65000u, 1252u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1253u, 1254u, 1255u, 1256u, 1257u,
                  1258u, 874u, 437u, 850u, 866u, 20127u, 20866u, 28591u, 28605u, 54936u})
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  for (UINT cp : {0u, 1u, 3u, 1200u, 1201u, 12345u, 65002u}) EXPECT_FALSE(IsValidCodePage(cp)) << cp;
  // A few double-byte and four-byte round trips.
  const std::u16string text = u"\u4E2D\u6587 \uD55C\uAD6D\uC5B4 \u7E41\u9AD4";
  for (UINT cp : {936u, 949u, 950u, 54936u}) {
    // Picks text that the code page can encode: Korean for 949, Traditional Chinese for 950,
    // Simplified for the other two. A "?" from a missing mapping would break the round trip.
    const std::u16string part = cp == 949 ? u"\uD55C\uAD6D\uC5B4" : cp == 950 ? u"\u7E41\u9AD4" : u"\u4E2D\u6587";
    const NarrowResult bytes = ToNarrow(cp, 0, part);
    EXPECT_EQ(ToWide(cp, MB_ERR_INVALID_CHARS, bytes.bytes).text, part) << cp;
  }
  const NarrowResult emoji = ToNarrow(54936, 0, u"\U0001F600");
  EXPECT_EQ(emoji.bytes.size(), 4u);
  EXPECT_EQ(ToWide(54936, 0, emoji.bytes).text, u"\U0001F600");
}

TEST(ConvenienceForms, ReplaceInsteadOfFailing) {
  // The cut-off E2 82 at the end becomes one U+FFFD, as in the lenient mode of the underlying
  // call.
  EXPECT_EQ(Platform::Utf8ToUtf16("a\xFF" "b\xE2\x82"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(Platform::Utf16ToUtf8(u"a\xDC00" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Platform::Utf8ToUtf16(""), u"");
  EXPECT_EQ(Platform::AnsiToUtf16("caf\xE9", 1252), u"caf\u00E9");
  EXPECT_EQ(Platform::Utf16ToAnsi(u"caf\u00E9\u65E5", 1252), "caf\xE9?");
  EXPECT_EQ(Platform::Utf16ToAnsi(u"", 932), "");
  // Text longer than one internal buffer.
  const std::u16string longText(5000, u'\u65E5');
  // 5000 ideographs take 10000 bytes in 932, so lost or split characters at a buffer boundary
  // would change the text in either direction.
  EXPECT_EQ(Platform::AnsiToUtf16(Platform::Utf16ToAnsi(longText, 932), 932), longText);
}

namespace {
// Converts while its thread is being torn down. The string behind out must outlive the thread;
// with out still null the destructor does nothing.
struct ConvertsAtThreadExit {
  std::string* out = nullptr;
  ~ConvertsAtThreadExit() {
    if (out) *out = Platform::Utf16ToAnsi(u"caf\u00E9", 1252);
  }
};
}  // namespace

TEST(ConvenienceForms, WorkInThreadLocalDestructors) {
  // Made before the thread's converter cache, so destroyed after it.
  std::string result;
  std::thread([&] {
    thread_local ConvertsAtThreadExit atExit;
    atExit.out = &result;
    // Must stay below the declaration of atExit, since thread-local objects are destroyed in the
    // reverse order of their construction.
    EXPECT_EQ(Platform::Utf16ToAnsi(u"x", 1252), "x");
  }).join();
  // Reading result is sound only after join, which returns once the thread's destructors have
  // finished.
  EXPECT_EQ(result, "caf\xE9");
}
