// The start-up's small rules: the legacy tag filter's lines, the language
// resources, the masked command line and the installed program names.
#include <gtest/gtest.h>

#include <vector>

#include "NuExplorer/Vesper/CommandLineMask.h"
#include "NuExplorer/Vesper/VesperLanguage.h"
#include "NuExplorer/Vesper/VesperLogging.h"
#include "OrbCommon/ProgramNames.h"

namespace {

// A line holding // anywhere is dropped whole: "Error // not this" does not leave "Error" behind.
// Blanks around a tag are trimmed, empty lines are skipped, and a last line without a line end
// still counts.
TEST(VesperTextsTest, LegacyTagLines) {
  EXPECT_EQ(Vesper::ParseLegacyLogTags(u"UI\r\n//Sync\r\nError // not this\r\n  Mount \t\r\n\r\nLast"),
            (std::vector<CString>{u"UI", u"Mount", u"Last"}));
  EXPECT_TRUE(Vesper::ParseLegacyLogTags(u"").empty());
}

// Index 0 is Korean and 1 English, each with the other as second choice. Indexes 2 to 4 fall back
// to the English file but give no preferred languages at all.
TEST(VesperTextsTest, LanguageResources) {
  struct Case {
    int index;
    const char16_t* path;
    std::vector<CString> preferred;
  };
  const std::vector<Case> cases{
      {0, u"C:\\opt\\kd\\KelmoDriveResourceKorea_x64_MT.dll", {u"ko-KR", u"en-US"}},
      {1, u"C:\\opt\\kd\\KelmoDriveResourceEnglish_x64_MT.dll", {u"en-US", u"ko-KR"}},
      {2, u"C:\\opt\\kd\\KelmoDriveResourceEnglish_x64_MT.dll", {}},
      {3, u"C:\\opt\\kd\\KelmoDriveResourceEnglish_x64_MT.dll", {}},
      {4, u"C:\\opt\\kd\\KelmoDriveResourceEnglish_x64_MT.dll", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(Vesper::LanguageResourcePath(u"C:\\opt\\kd\\", c.index), c.path);
    EXPECT_EQ(Vesper::PreferredUILanguages(c.index), c.preferred);
  }
}

// Each value after the ? is masked up to the next &, a closing quote or the end, while the names
// stay readable. A ? behind a # opens no query, and a name without a value or with an empty one
// stays as it is.
TEST(VesperTextsTest, CommandLineQueryValuesAreMasked) {
  struct Case {
    const char16_t* line;
    const char16_t* logged;
  };
  const Case cases[] = {
      {u"--uri-scheme kelmodrive://login?key=S3cr3t&state=ab", u"--uri-scheme kelmodrive://login?key=***&state=***"},
      {u"--uri-scheme \"kelmodrive://login?key=S3cr3t\" --autorun",
       u"--uri-scheme \"kelmodrive://login?key=***\" --autorun"},
      {u"--uri-scheme kelmodrive://open#frag?key=x", u"--uri-scheme kelmodrive://open#frag?key=x"},
      {u"--autorun", u"--autorun"},
      {u"a://h?flag&k=", u"a://h?flag&k="},
  };
  for (const Case& c : cases) EXPECT_EQ(Vesper::MaskCommandLineForLog(c.line), c.logged) << CStringA(c.line);
}

// The match ignores case and gives the fixed spelling; an unknown name comes back unchanged,
// extension included.
TEST(VesperTextsTest, InstalledProgramNames) {
  EXPECT_EQ(OrbCommon::InstalledProgramName(u"KelmoDriveLauncher_x64_MT.exe"), u"KelmoDriveLauncher");
  EXPECT_EQ(OrbCommon::InstalledProgramName(u"kelmodrivelauncher_X64_MT.EXE"), u"KelmoDriveLauncher");
  EXPECT_EQ(OrbCommon::InstalledProgramName(u"Other.exe"), u"Other.exe");
}

}  // namespace
