// Free names in a real folder: the name, then "(2)", "(3)" before the
// extension; trailing backslashes of the folder dropped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "OrbCommon/UniquePath.h"
#include "testsupport/TempDir.h"

namespace {

// The folder's local path in the program's form: "/tmp/x" is "C:\tmp\x".
CString WindowsForm(const std::string& native) {
  std::u16string text = u"C:";
  for (char c : native) text.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return CString(text.c_str());
}

TEST(UniquePath, FirstFreeNameInTheFolder) {
  // The number is 0 when the name is free as given; otherwise counting starts at 2 and takes the
  // first gap, even if 3 exists.
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    const char16_t* wanted;
    const char16_t* made;
    int number;
  } cases[] = {
      {"free", {}, u"새 폴더", u"새 폴더", 0},
      {"taken once", {"새 폴더"}, u"새 폴더", u"새 폴더 (2)", 2},
      {"taken twice", {"새 폴더", "새 폴더 (2)"}, u"새 폴더", u"새 폴더 (3)", 3},
      {"a gap is used", {"새 폴더", "새 폴더 (3)"}, u"새 폴더", u"새 폴더 (2)", 2},
      {"number before the extension", {"a.txt"}, u"a.txt", u"a (2).txt", 2},
      {"a leading dot is no extension", {".cfg"}, u".cfg", u".cfg (2)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so names made for one case do not count as taken in the next.
    testsupport::TempDir dir("kd-unique");
    // Even "a.txt" is made as a folder: a name is taken whatever kind of entry holds it.
    for (const std::string& e : c.existing) ASSERT_EQ(::mkdir(dir.File(e).c_str(), 0700), 0);
    const CString folder = WindowsForm(dir.Path());
    // Both spellings must give the same result. The second call also shows that the first created
    // nothing, or it would get a higher number.
    for (const CString& given : {folder, folder + u"\\\\"}) {
      const OrbCommon::UniquePath made = OrbCommon::MakeUniquePath(given, c.wanted);
      EXPECT_EQ(made.name, CString(c.made));
      EXPECT_EQ(made.path, folder + u"\\" + c.made);
      EXPECT_EQ(made.number, c.number);
    }
  }
}

}  // namespace
