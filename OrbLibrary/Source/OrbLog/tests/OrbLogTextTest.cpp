/*
 * Checks the text side of the logging library: conversions between string types, exceptions whose
 * message carries a source location, and the text of a stack trace. The ToString tests share one
 * capture sink in the process-wide registry, so each starts by emptying it, and a failed
 * conversion is judged by the empty result and the two records it leaves. The converter tests use
 * no such state, because a failure there reaches the caller as an exception.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogText.h"
#include "Platform/Text/CodePage.h"
#include "Capture.h"

// Exported, so that its frame is named.
__attribute__((noinline)) OrbLog::Stacktrace CaptureHere() {
  auto trace = OrbLog::Stacktrace::Current();
  // Keeps the capture from becoming a tail call, which would drop this function's own frame. The
  // OneLinePerFrame test looks for that frame by name.
  asm volatile("");
  return trace;
}

namespace {

// gtest here cannot print std::u8string: compare the bytes.
std::string B(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// ToString reports to the process-wide registry: one capture sink for the
// whole program, emptied by each test.
std::vector<CapturedRecord>& GlobalRecords() {
  // Initialised on the first call alone, so the sink is appended once however many tests ask for
  // the records. The vector is never deleted, which keeps the sink's pointer to it valid until the
  // process ends.
  static std::vector<CapturedRecord>* records = [] {
    auto* r = new std::vector<CapturedRecord>;
    g_orbLogSinks.Append(new CaptureSink(r));
    return r;
  }();
  return *records;
}

class ToStringTest : public ::testing::Test {
 protected:
  void SetUp() override { GlobalRecords().clear(); }
  // The code page belongs to the thread, not to the test. Without this reset, a test that picks
  // 1252 would change the narrow conversions of the tests after it.
  void TearDown() override { Platform::SetThreadAnsiCodePage(0); }
  std::vector<CapturedRecord>& records() { return GlobalRecords(); }

  // The two failure records: the ERROR line, then the stack at WARN.
  void ExpectFailureRecords(const std::string& errorStart) {
    // A wrong count leaves this helper at once, so the indexing below stays in range.
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(records()[0].level, 4);
    EXPECT_EQ(records()[0].tag, u"OrbLibrary");
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(U8(records()[0].message).rfind(errorStart, 0), 0u) << U8(records()[0].message);
    EXPECT_EQ(records()[1].level, 3);
    EXPECT_EQ(records()[1].tag, u"OrbLibrary");
    EXPECT_EQ(U8(records()[1].message).rfind("-= Stacktrace =-\nln ", 0), 0u) << U8(records()[1].message);
  }
};

TEST_F(ToStringTest, ValidConversionsWriteNothing) {
  EXPECT_EQ(ToString<std::u16string>(std::string()), u"");
  EXPECT_EQ(ToString<std::u16string>(std::string("abc")), u"abc");
  // C3 A9 is the UTF-8 form of U+00E9: a narrow string is read as UTF-8 unless the thread has
  // another code page.
  EXPECT_EQ(ToString<std::u16string>("lit\xC3\xA9"), u"lit\u00E9");
  EXPECT_EQ(ToString<std::u16string>(std::u8string(u8"\u00E9t\u00E9")), u"\u00E9t\u00E9");
  EXPECT_EQ(ToString<std::u16string>(U"\U0001F600"), u"\U0001F600");
  EXPECT_EQ(ToString<std::u16string>(42), u"42");
  EXPECT_EQ(B(ToString<std::u8string>(std::u16string(u"\u00E9"))), B(u8"\u00E9"));
  EXPECT_EQ(B(ToString<std::u8string>(std::string("x"))), "x");
  EXPECT_EQ(ToString<std::u16string>(std::u8string(u8"a\u00E9")), u"a\u00E9");
  EXPECT_EQ(ToString<std::u32string>(std::u16string(u"a\U0001F600")), U"a\U0001F600");
  EXPECT_EQ(ToString<std::string>(std::u32string(U"\u00E9")), "\xC3\xA9");
  EXPECT_EQ(ToString<std::string>(std::u8string(u8"z")), "z");
  EXPECT_EQ(ToString<std::string>(std::string("same")), "same");
  EXPECT_EQ(ToString<std::u16string>(std::error_code(2, std::generic_category())), u"No such file or directory(2)");
  EXPECT_TRUE(records().empty());
}

TEST_F(ToStringTest, InvalidUtf8LogsTheSystemErrorAndTheStack) {
  // C3 opens a two-byte sequence and needs a byte from 80 to BF next, but 28 is a plain "(". The
  // valid 'a' before it is not kept either: the whole result is empty.
  const std::u8string bad = {u8'a', static_cast<char8_t>(0xC3), static_cast<char8_t>(0x28)};
  EXPECT_EQ(ToString<std::u16string>(bad), u"");
  // The message names the target type as libstdc++ spells it, so this text is tied to that
  // library. The rest of the type is left unchecked.
  ExpectFailureRecords("ToString<std::__cxx11::basic_string<char16_t");
  const std::string message = U8(records()[0].message);
  EXPECT_NE(message.find(") std::system_error: "), std::string::npos) << message;
  EXPECT_EQ(message.substr(message.size() - 6), "(1113)") << message;
  // The stack starts inside the library and names real frames.
  EXPECT_NE(U8(records()[1].message).find("!"), std::string::npos);
}

TEST_F(ToStringTest, LoneHighSurrogateBecomesTheReplacementCharacter) {
  const std::u16string text = {u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_EQ(B(ToString<std::u8string>(text)), B(u8"a\uFFFDb"));
  EXPECT_TRUE(records().empty());
}

TEST_F(ToStringTest, CharacterMissingFromTheAnsiCodePage) {
  if (!IsValidCodePage(1252)) GTEST_SKIP() << "no iconv module for code page 1252";
  Platform::SetThreadAnsiCodePage(1252);
  // U+4E2D has no byte in this code page. The result is empty and the failure is logged; no "?" is
  // put in its place.
  EXPECT_EQ(ToString<std::string>(std::u32string(U"\u4E2D")), "");
  ExpectFailureRecords("ToString<std::__cxx11::basic_string<char");
  EXPECT_NE(U8(records()[0].message).find("(1113)"), std::string::npos);
  // ExpectFailureRecords wants exactly two records, so those of the previous conversion must go
  // first.
  records().clear();
  // UTF-8 to std::string also goes through the code page; a plain copy of the bytes would give a
  // non-empty result here.
  EXPECT_EQ(ToString<std::string>(std::u8string(u8"\u4E2D")), "");
  ExpectFailureRecords("ToString<");
  records().clear();
  // What the code page holds converts.
  EXPECT_EQ(ToString<std::string>(std::u32string(U"\u00E9")), "\xE9");
  EXPECT_TRUE(records().empty());
}

TEST(Conversion, Utf16ToUtf32) {
  EXPECT_EQ(ConvertWideToUtf32(u"a\U0001F600"), U"a\U0001F600");
  // The pair decodes as 10000 + (3D << 10) + 200 = 1F600, all in hex.
  const std::u16string pair = {static_cast<char16_t>(0xD83D), static_cast<char16_t>(0xDE00)};
  EXPECT_EQ(ConvertWideToUtf32(pair), std::u32string(1, 0x1F600));
  // A low surrogate with no high one before it, a high one at the end of the text, and a high one
  // followed by an ordinary character.
  const std::u16string bad[] = {
      {static_cast<char16_t>(0xDC00)},
      {u'a', static_cast<char16_t>(0xD800)},
      {static_cast<char16_t>(0xD800), u'a'},
  };
  for (const auto& text : bad) {
    try {
      ConvertWideToUtf32(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::invalid_argument));
    }
  }
}

TEST(Conversion, Utf32ToUtf16) {
  EXPECT_EQ(ConvertUtf32ToWide(std::u32string(1, 0x1F600)).size(), 2u);
  EXPECT_EQ(ConvertUtf32ToWide(std::u32string(1, 0x1F600)), u"\U0001F600");
  EXPECT_EQ(ConvertUtf32ToWide(std::u32string(1, 0xFFFF)), std::u16string(1, 0xFFFF));
  // The first value is one past the last code point, 10FFFF; the other two are the ends of the
  // surrogate range, which UTF-32 may not contain.
  for (char32_t cp : {char32_t(0x110000), char32_t(0xD800), char32_t(0xDFFF)}) {
    EXPECT_THROW(ConvertUtf32ToWide(std::u32string(1, cp)), std::system_error) << static_cast<unsigned>(cp);
  }
}

TEST(Conversion, NarrowToWideRefusesInvalidBytes) {
  EXPECT_EQ(ConvertNarrowToWide(CodePage::Utf8, std::string_view()), u"");
  try {
    ConvertNarrowToWide(CodePage::Utf8, std::string_view("\xFF"));
    ADD_FAILURE() << "no exception";
  } catch (const OrbException::OrbExtendedStdException<std::system_error>& e) {
    EXPECT_EQ(e.code().value(), 1113);
    EXPECT_EQ(&e.code().category(), &std::system_category());
  }
}

TEST(Conversion, WideToNarrowForms) {
  EXPECT_EQ(B(ConvertWideToNarrow<std::u8string>(CodePage::Utf8, u"\u00E9")), B(u8"\u00E9"));
  EXPECT_EQ(ConvertWideToNarrow(CodePage::Ansi, u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(ConvertWideToNarrow(CodePage::Ansi, u""), "");
  // The zero fill supplies the terminator that EXPECT_STREQ needs: the converter's count of 2
  // covers the letters alone.
  char buffer[8] = {};
  // A null buffer of size 0 asks for the length needed and writes nothing.
  EXPECT_EQ(OrbLog::Details::ConvertWideToNarrowImpl(CodePage::Utf8, u"ab", 2, nullptr, 0), 2);
  EXPECT_EQ(OrbLog::Details::ConvertWideToNarrowImpl(CodePage::Utf8, u"ab", 2, buffer, 8), 2);
  EXPECT_STREQ(buffer, "ab");
}

TEST(ExtendedException, MessageCarriesTheThrowingSite) {
  // Taken once and passed on, so that the expected text can be built from the same file and line.
  const auto here = std::source_location::current();
  const OrbException::OrbExtendedStdException<std::runtime_error> e(here, std::string("M"));
  EXPECT_EQ(std::string(e.what()), "M(" + std::string(here.file_name()) + ":" + std::to_string(here.line()) + ")");
  const OrbException::OrbExtendedStdException<std::runtime_error> empty(here, std::string());
  EXPECT_EQ(std::string(empty.what()).rfind("Unknown exception(", 0), 0u);
  try {
    throw OrbException::OrbExtendedStdException<std::system_error>(here, std::make_error_code(std::errc::invalid_argument));
  } catch (const std::system_error& caught) {
    EXPECT_EQ(caught.code(), std::errc::invalid_argument);
    EXPECT_EQ(std::string(caught.what()).rfind("Invalid argument(", 0), 0u) << caught.what();
  }
}

TEST(WideToUtf8, StopsAtTheFirstNul) {
  EXPECT_EQ(OrbLog::WideToUtf8StdString(u"abc\u00E9"), "abc\xC3\xA9");
  // The explicit length 5 puts the NUL and "cd" inside the view, yet the result ends at the NUL.
  // ToUtf8Text, tested below, keeps such text whole.
  EXPECT_EQ(OrbLog::WideToUtf8StdString(std::u16string_view(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(OrbLog::WideToUtf8StdString(u""), "");
}

TEST(Stacktrace, OneLinePerFrame) {
  const OrbLog::Stacktrace trace = CaptureHere();
  ASSERT_GE(trace.frames.size(), 2u);
  const std::string text = U8(OrbLog::StacktraceToString(trace));
  // The first line begins with the module name, so this text must follow the name of the test
  // program.
  EXPECT_EQ(text.rfind("ln OrbLibrary_OrbLog_tests!", 0), 0u) << text;
  EXPECT_NE(text.find("CaptureHere"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  // Starts at 1 because the last frame has no newline after it: three frames give two newlines and
  // three lines.
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, trace.frames.size());
  EXPECT_EQ(OrbLog::StacktraceToString(OrbLog::Stacktrace{}), u"");
}

}  // namespace

TEST(ToUtf8Text, ConvertsAndNeverThrows) {
  // Text with a NUL inside is built with an explicit length, since a bare literal would end at the
  // NUL. EF BF BD are the UTF-8 bytes of U+FFFD.
  const struct {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"abc\u00E9", "abc\xC3\xA9"},
      {u"", ""},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // the whole text, NULs too
      {std::u16string(u"x") + char16_t(0xD800) + u"y", "x\xEF\xBF\xBDy"},  // an unpaired surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8Text(c.text), c.utf8);
}
