/*
 * Checks path splitting, string helpers and the functions that locate the running program. Most
 * tests walk a table of literal inputs and expected texts. The module test has no fixed answer to
 * compare with, so it asks the system for the program's path and builds its expectations from
 * that.
 */
#include <gtest/gtest.h>

#include <regex>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/PathUtil.h"
#include "Platform/Win32/Module.h"

using OrbCommon::GetPathPart;

namespace {
// Used for failure messages only, since the conversion to narrow text can lose characters.
std::string Narrow(const CString& s) { return std::string(CStringA(s).GetString()); }
}  // namespace

TEST(PathParts, LiteralExamples) {
  struct Case {
    const char16_t* path;
    int part;
    const char16_t* expected;
  };
  // Part 3 is the folder with its trailing backslash, 5 the extension without its dot, 6 the full
  // file name. For "C:\dir\sub\" parts 4 to 6 are empty because nothing follows the last
  // separator, yet part 8 skips that separator and gives "sub", and part 3 gives the folder above
  // it. A "\\?\" prefix stays in part 3 but is left out of the drive, and a dot in a folder name
  // starts no extension.
  const Case cases[] = {
      {u"C:\\dir\\file.txt", 1, u"C:"},
      {u"C:\\dir\\file.txt", 2, u""},
      {u"C:\\dir\\file.txt", 3, u"C:\\dir\\"},
      {u"C:\\dir\\file.txt", 4, u"file"},
      {u"C:\\dir\\file.txt", 5, u"txt"},
      {u"C:\\dir\\file.txt", 6, u"file.txt"},
      {u"C:\\dir\\file.txt", 7, u""},
      {u"C:\\dir\\file.txt", 8, u"file.txt"},
      {u"C:\\dir\\sub\\", 3, u"C:\\dir\\"},
      {u"C:\\dir\\sub\\", 4, u""},
      {u"C:\\dir\\sub\\", 5, u""},
      {u"C:\\dir\\sub\\", 6, u""},
      {u"C:\\dir\\sub\\", 8, u"sub"},
      {u"\\\\?\\UNC\\server\\share\\a.b", 3, u"\\\\?\\UNC\\server\\share\\"},
      {u"\\\\?\\UNC\\server\\share\\a.b", 6, u"a.b"},
      {u"\\\\?\\C:\\x\\y.z", 3, u"\\\\?\\C:\\x\\"},
      {u"\\\\?\\C:\\x\\y.z", 1, u"C:"},
      {u"C:file.txt", 3, u""},
      {u"C:file.txt", 1, u"C:"},
      {u"C:\\a.b\\c", 4, u"c"},
      {u"C:\\a.b\\c", 5, u""},
      {u"C:/dir/file.txt", 3, u"C:\\dir\\"},
      {u"C:\\", 8, u"C:"},
      {u"bare", 6, u"bare"},
      {u"", 8, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetPathPart(c.path, c.part), CString(c.expected)) << Narrow(c.path) << " part " << c.part;
}

TEST(PathParts, SplitPath) {
  struct Case {
    const char16_t *path, *drive, *folder, *name, *extension;
  };
  // Unlike GetPathPart, this keeps slashes as written and the dot with the extension, so in each
  // row the four pieces joined give the input again.
  const Case cases[] = {
      {u"C:\\dir\\file.txt", u"C:", u"\\dir\\", u"file", u".txt"},
      {u"C:file", u"C:", u"", u"file", u""},
      {u"dir/sub\\name.tar.gz", u"", u"dir/sub\\", u"name.tar", u".gz"},
      {u"a.b\\c", u"", u"a.b\\", u"c", u""},
      {u".profile", u"", u"", u"", u".profile"},
      {u"x\\y:z", u"", u"x\\", u"y:z", u""},  // a ":" after a separator is no drive
  };
  for (const Case& c : cases) {
    // Filled with junk to prove that all four outputs are overwritten, even where a piece is
    // empty.
    CString drive = u"stale", folder = u"stale", name = u"stale", extension = u"stale";
    OrbCommon::SplitPath(c.path, drive, folder, name, extension);
    EXPECT_EQ(drive, CString(c.drive)) << Narrow(c.path);
    EXPECT_EQ(folder, CString(c.folder)) << Narrow(c.path);
    EXPECT_EQ(name, CString(c.name)) << Narrow(c.path);
    EXPECT_EQ(extension, CString(c.extension)) << Narrow(c.path);
  }
}

TEST(CStringHelpers, ReplaceFirst) {
  struct Case {
    const char16_t *text, *search, *replacement;
    bool caseSensitive;
    const char16_t* expected;
  };
  // An empty search text matches at the start, so the replacement is put in front.
  const Case cases[] = {
      {u"Hello World", u"WORLD", u"There", false, u"Hello There"},
      {u"Hello World", u"WORLD", u"There", true, u"Hello World"},
      {u"Hello World", u"", u">", true, u">Hello World"},
      {u"aXa XA", u"xa", u"-", false, u"a- XA"},  // only the first; the rest keeps its case
      {u"abc", u"zz", u"-", false, u"abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrbCommon::ReplaceFirst(c.text, c.search, c.replacement, c.caseSensitive), CString(c.expected))
        << Narrow(c.text) << " / " << Narrow(c.search);
}

TEST(CStringHelpers, RegexMatchesTheWholeText) {
  // The eight characters before the dot fit {7,8}. The pattern has no "$", so the rejected ".bak"
  // name below shows that the whole text must match.
  EXPECT_TRUE(OrbCommon::RegexMatch(u"AB12CD34.tmp", u"^[A-Z0-9]{7,8}[.]tmp"));
  EXPECT_FALSE(OrbCommon::RegexMatch(u"ab12cd34.tmp", u"^[A-Z0-9]{7,8}[.]tmp"));  // case-sensitive
  EXPECT_FALSE(OrbCommon::RegexMatch(u"AB12CD34.tmp.bak", u"^[A-Z0-9]{7,8}[.]tmp"));  // a part is not enough
  EXPECT_TRUE(OrbCommon::RegexMatch(u"~WRL0001.tmp", u"^~WRL[0-9]{4}[.]tmp"));
  // The emoji takes two UTF-16 units, so "." has to match a code point and not a single unit.
  EXPECT_TRUE(OrbCommon::RegexMatch(u"\U0001F600x", u"^.x$"));  // one code point outside the BMP
  EXPECT_THROW(OrbCommon::RegexMatch(u"x", u"[unclosed"), std::regex_error);
}

TEST(CStringHelpers, Conversions) {
  // The literal is split before "e" because a hex escape would otherwise take that letter as
  // another digit.
  EXPECT_EQ(OrbCommon::WideToUtf8(u"Grüße"), CStringA("Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_EQ(OrbCommon::Utf8ToWide("Gr\xC3\xBC\xC3\x9F" "e"), CString(u"Grüße"));
  EXPECT_EQ(OrbCommon::WideToAnsi(u"plain"), CStringA("plain"));
  // Outer spaces and a grouping comma are accepted, but one stray letter makes the result 0, not
  // 12.
  EXPECT_EQ(OrbCommon::StringToInt(u" -1,234 "), -1234);
  EXPECT_EQ(OrbCommon::StringToInt(u"12x"), 0);
}

TEST(CStringHelpers, DoubleNullTerminatedListGrows) {
  CDoubleNullTerminatedString list;
  ASSERT_NE(list.buffer, nullptr);
  EXPECT_EQ(list.capacity, 8192);
  EXPECT_EQ(list.length, 0);
  list.Append(u"C:\\a.txt");
  const CString longEntry(u'x', 20000);  // more than twice the free space
  list.Append(longEntry);
  list.Append(u"C:\\b");
  // Lengths count UTF-16 units including each entry's terminator: 8 + 1, 20000 + 1 and 4 + 1 make
  // 20015.
  EXPECT_EQ(list.length, 9 + 20001 + 5);
  EXPECT_GT(list.capacity, list.length);
  // The long entry needs 9 + 20001 = 20010 units. Doubling 8192 once gives only 16384, so the
  // buffer has to reach 32768.
  EXPECT_EQ(list.capacity, 32768);
  // Append ends each entry but not the list, and length does not count this closing null. The
  // write needs the spare unit checked above.
  list.buffer[list.length] = 0;  // the owner closes the list
  EXPECT_EQ(std::u16string(list.buffer), u"C:\\a.txt");
  EXPECT_EQ(std::u16string(list.buffer + 9).size(), 20000u);
  EXPECT_EQ(std::u16string(list.buffer + 9 + 20001), u"C:\\b");
  EXPECT_EQ(list.buffer[list.length - 1], 0);
  EXPECT_EQ(list.buffer[list.length], 0);
}

TEST(ModuleLocations, ProgramAndLibraryPaths) {
  WCHAR raw[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, raw, MAX_PATH);
  const CString program = OrbCommon::GetModuleFilePath();
  EXPECT_EQ(program, CString(raw));
  ASSERT_TRUE(program.Left(3) == u"C:\\");
  // The + 1 keeps the trailing backslash, so names can be appended to folder directly.
  const CString folder = program.Left(program.ReverseFind(u'\\') + 1);

  EXPECT_EQ(OrbCommon::GetModuleDirPath(u"/Sub/x.ini"), folder + u"Sub\\x.ini");
  EXPECT_EQ(OrbCommon::GetModuleDirPath(u"Sub\\x.ini"), folder + u"Sub\\x.ini");
  EXPECT_EQ(OrbCommon::GetModuleDirPath(u"..\\up"), folder + u"..\\up");  // nothing made canonical
  EXPECT_EQ(OrbCommon::GetModuleDirPath(u""), folder);

  // The library is linked into this test program, so its module is the program.
  EXPECT_EQ(OrbCommon::GetThisModulePath(), program);
  // The leading slash is dropped and the trailing one kept, as a backslash.
  EXPECT_EQ(OrbCommon::GetThisModuleDirPath(u"/Logs/"), folder + u"Logs\\");
}
