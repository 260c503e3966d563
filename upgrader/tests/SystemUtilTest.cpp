/*
 * Checks version comparison, UUID text, MD5 digests, file sizes and the two families of text
 * conversion. The file tests create their input under the fixture's temporary folder and pass its
 * path in Windows form. Failures are reported through return values: an empty digest or a size of
 * -1. The other tests need no files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "Platform/Win32/PathMap.h"
#include "TestRoot.h"
#include "upgrader/SystemUtil.h"

namespace {

// Missing, empty and non-numeric parts count as 0, so "1.2" equals "1.2.0" and "1.a" equals "1.0".
// Parts compare as numbers, which puts 1.10 above 1.9, and a negative part sorts below 0.
TEST(CompareVersionStrings, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"1.2", "1.2.0", 0},   {"1.2", "1.2.1", -1}, {"1.10", "1.9", 1},      {"", "0", 0},
      {"1.a", "1.0", 0},     {"2.0.0.1", "2.0.0.0", 1}, {" 3.-1", "3.0", -1}, {"1..2", "1.0.2", 0},
      {"1.99999999999", "1.2147483647", 0},  // beyond the int range: held at its end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersionStrings(c.a, c.b), c.result) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row also tests the opposite order.
    EXPECT_EQ(CompareVersionStrings(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
}

TEST(NewUuidText, IsATimeBasedUuidInLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const std::string text = NewUuidText(false);
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[dash], '-');
    EXPECT_EQ(text[14], '1');  // the version digit begins the third group
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
    // The set drops duplicates, so a size of 3 after the loop proves that the three texts differ.
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 3u);
  const std::string bare = NewUuidText(true);
  ASSERT_EQ(bare.size(), 32u);
  EXPECT_EQ(bare.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Without the two dashes before it, the version digit moves from index 14 to 12.
  EXPECT_EQ(bare[12], '1');
}

class FileUtilTest : public UpgraderTestRoot {
 protected:
  std::u16string Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the path is returned.
    std::ofstream(m_root / "tmp" / name, std::ios::binary) << content;
    return Platform::FromNativePath((m_root / "tmp" / name).string());
  }
};

TEST_F(FileUtilTest, Md5DigestsAreLowerCaseHex) {
  EXPECT_EQ(Md5HexOfText(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5HexOfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The 0 byte must count towards the digest of both text and file; stopping at it would give the
  // digest of the empty text.
  EXPECT_EQ(Md5HexOfText(std::string("\0\xFF", 2)), Md5HexOfFile(Write("two", std::string("\0\xFF", 2))));
  // More than one read of 4096 bytes.
  std::string big(10000, 'x');
  // 10000 bytes take two full reads of 4096 and one of 1808, so the digest must carry on across
  // reads and use only the bytes of the short last one.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  EXPECT_EQ(Md5HexOfFile(Write("big", big)), Md5HexOfText(big));
  EXPECT_EQ(Md5HexOfFile(Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5HexOfFile(Platform::FromNativePath((m_root / "tmp" / "missing").string())), "");
  EXPECT_EQ(Md5HexOfFile(Platform::FromNativePath((m_root / "tmp").string())), "");  // a folder
}

TEST_F(FileUtilTest, FileSizeOrMinusOne) {
  EXPECT_EQ(GetFileSize64(Write("five", "12345")), 5);
  EXPECT_EQ(GetFileSize64(Write("none", "")), 0);
  // The missing file also makes the function write a message to stderr. Capturing starts just
  // before that call, so the text checked below comes from it alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetFileSize64(Platform::FromNativePath((m_root / "tmp" / "missing").string())), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Problem getting information", 0), 0u) << err;
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
}

TEST(TextConversions, SystemAndPocoFormsAgreeOnGoodTextAndReplaceBadText) {
  // Covers characters of one, two, three and four UTF-8 bytes; the last takes two units in UTF-16.
  const std::u16string wide = u"a\u00E9\u20AC" + std::u16string{0xD83D, 0xDE00};
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf16ToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWideSys(utf8), wide);
  EXPECT_EQ(Utf8ToUtf16(utf8), wide);
  // The system forms stop at the first 0 unit.
  EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0c", 4)), "ab");
  EXPECT_EQ(Utf8ToWideSys(std::string("ab\0c", 4)), u"ab");
  // Malformed input never fails.
  EXPECT_EQ(Utf8ToWideSys("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_FALSE(Utf8ToUtf16("a\xFF" "b").empty());
  EXPECT_EQ(WideToUtf8(u""), "");
}

}  // namespace
